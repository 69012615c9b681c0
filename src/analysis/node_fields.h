// Figures of a model node by node, for a picture of it (quorvel-batch --vtk): the nodes that have
// coordinates, each with the mass it carries, its figures in the checks against the geometry and,
// when K22 is singular for a mechanism, how the mechanism moves it.
#pragma once

#include "analysis/checks.h"
#include "engines/mechanism_search.h"
#include "model/coordinates.h"
#include "model/dof_map.h"
#include "model/sym_matrix.h"

#include <array>
#include <string>
#include <vector>

// One value (or one 3-vector) a node, in the order of NodeFields::labels.
struct NodeField {
    std::string name;
    int components = 1;
    std::vector<double> values;
};

// An element of the deck the coordinates come from, drawn as a cell: its type as the deck names
// it and its nodes in the deck's order.
struct NodeElement {
    std::string type;
    std::vector<long long> nodes;
};

struct NodeFields {
    bool done = false;
    std::vector<long long> labels; // the model's nodes with coordinates, ascending
    std::vector<std::array<double, 3>> points;
    std::vector<NodeField> fields;
    std::vector<NodeElement> elements; // the solver input deck's elements, when there is one
};

// A figure written for a node that a check leaves out (below every figure, which is never
// negative).
inline constexpr double not_checked = -1.0;

// The nodes of `map` that have coordinates, without fields.
NodeFields model_nodes(const DofMap& map, const NodeCoordinates& xyz);

// "mass": each node's share of the rigid-body mass by the rule of the groups (groups.h), M2_G =
// (X_G^T M X + X^T M X_G) / 2 with G the node alone, the average of its three translational
// diagonal terms: sum over the node's equations k of X_ak (M X)_ak, a = 0..2, over 3. X (n x 6,
// column-major) holds the rigid-body motions of the equations; the nodes' masses add up to the
// average translational mass of X^T M X.
void add_node_masses(NodeFields& f, const SymMatrix& M, const double* X, const DofMap& map);

// A check's figures by node (`figures` by label ascending); not_checked where it has none.
void add_node_figures(NodeFields& f, const std::string& name,
                      const std::vector<NodeFigure>& figures);

// "mechanism" (and "mechanism_2", ... when there are several): each mechanism's translation of
// every node as a vector in the basic frame, scaled so that the node that moves most moves by 1
// and turned so that its largest component is positive.
void add_mechanisms(NodeFields& f, const MechanismFound& m, const DofMap& map,
                    const NodeCoordinates& xyz);
