// The geometry of a model: node coordinates read from a file, and the rigid-body mass matrix the
// geometry gives, D^T M D, with D the six rigid-body motions of every equation about a point. It
// needs no factorisation, only one pass over the mass matrix.
#pragma once

#include "batch/sym_matrix.h"

#include <cstddef>
#include <string>
#include <vector>

struct NodePoint {
    long long label = 0;
    double x[3] = {0.0, 0.0, 0.0};
};

// Coordinates by node label, held for the nodes given only (any label, however large).
struct NodeCoordinates {
    std::vector<NodePoint> points; // ascending labels, each once

    // Sorts `points` by label. A label given twice must carry the same coordinates both times
    // (kept once); otherwise false, `points` left as given and `conflict` the index of the later
    // of two that differ.
    bool arrange(size_t& conflict);
    // The coordinates of `label`, or nullptr; its place in `points`, or -1.
    const double* find(long long label) const;
    long long index(long long label) const;
    size_t size() const { return points.size(); }
    size_t bytes() const { return points.capacity() * sizeof(NodePoint); } // memory held
};

// Reads node coordinates from either
// - plain text: lines `node x y z`, fields separated by blanks or commas, `#` starting a comment;
// - a solver input deck (the first line that is neither blank nor a `#` comment starts with `*`):
//   the data lines `label, x, y, z` of its *NODE blocks (keywords case-insensitive, parameters
//   allowed; missing or empty coordinates are 0, fields beyond the third coordinate ignored up
//   to seven fields); `**` lines are comments, every other keyword ends a block and everything
//   outside the blocks is skipped. `*INCLUDE, INPUT=FILE` puts the lines of FILE where it stands
//   (a block goes on into it and out of it), FILE relative to the folder of the deck that names
//   it, quoted or not; includes may nest, and one that cannot be opened or that goes round to a
//   deck being read is refused with the including deck's line. Node blocks in another coordinate
//   system or from another file (*NODE, INPUT=), and the keywords that generate or move nodes
//   (*NGEN, *NFILL, *NCOPY, *NMAP), are refused.
// Labels are whole numbers from 1. Refused as "path:line: expected ..., found '...'" (BatchError):
// a malformed line, a label repeated with other coordinates, a file without nodes ("path: ..."),
// a last line without its line end (the file cut short).
NodeCoordinates read_coordinates(const std::string& path);

// The decks that the coordinates deck at `path` includes, at any depth, each once in the order
// first met, as read_coordinates names them; none for plain text. Refused as read_coordinates
// refuses an include it cannot follow.
std::vector<std::string> deck_files(const std::string& path);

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

// Refused (BatchError) when node or component do not have M.n elements, or a component lies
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
