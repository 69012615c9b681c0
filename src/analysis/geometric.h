// The rigid-body mass matrix that a model's geometry gives, D^T M D, with D the six rigid-body
// motions of every equation about a point. It needs no factorisation, one pass over the mass.
#pragma once

#include "model/coordinates.h"
#include "model/sym_matrix.h"

#include <cstddef>
#include <string>
#include <vector>

// The rigid-body mass matrix D^T M D about the point p. D has one row for equation k, the dof
// (node[k], component[k]), component 1..6 = Tx Ty Tz Rx Ry Rz. Its columns are the unit motions of
// the body: columns 0..2 the translations along x, y, z; column 3 + a the unit rotation about axis
// a through p, which moves a point at x by e_a x (x - p) and turns every rotation dof about axis a
// by one. So a translation component c of a node at x has D row (e_c, (e_a x (x - p))_c for a =
// 0..2), and a rotation component c has the unit vector on column c - 1. This is the convention of
// the stiffness method's T. An equation whose node has no coordinates has a zero row.
struct GeometricMass {
    double M2[6][6] = {};
    long long rows = 0;                            // equations, M.n
    long long rows_without_coordinates = 0;        // equations whose node has no coordinates
    long long first_label_without_coordinates = 0; // the node of the first of them, 0 if none
};

// Refused (Error) when node or component do not have M.n elements, or a component lies
// outside 1..6. The cost is one pass over the stored entries of M, one coordinate look-up per
// equation (a binary search, skipped when an equation has the node of the one before) and 4 bytes
// an equation. Coordinates of more than 2^31 - 1 nodes are not taken (read_coordinates refuses
// them).
GeometricMass geometric_rigid_mass(const SymMatrix& M, const std::vector<long long>& node,
                                   const std::vector<int>& component, const NodeCoordinates& xyz,
                                   const double p[3]);

// The row of D for one equation: a component (1..6) of a node at x (null: no coordinates, a zero
// row), about the point p, in the convention above.
void rigid_row(int component, const double* x, const double p[3], double d[6]);
