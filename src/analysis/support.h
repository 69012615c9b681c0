// The support onto which the stiffness of a model without a six-dof reference node is condensed:
// six equations, three translations of a node A, two of a node B and one of a node C, held so
// that the body cannot move without moving them (statically determinate), chosen by the user or
// from the node coordinates.
#pragma once

#include "analysis/geometric.h"
#include "model/dof_map.h"

#include <array>
#include <string>

struct SupportSet {
    std::array<long long, 6> equation{}; // the model's equations, 0-based
    double D[6][6] = {};                 // D[j][m]: equation j's displacement in rigid mode m
    double condition = 0.0;              // of D, its rotation columns scaled by the model's size
    std::string text;                    // as --support writes it: "17:123,87:23,327:1"
};

// Reads the listed support, "12:123,40:23,77:3": nodes and their components (1 to 3), six in
// all. Refused (Error) when a node or component is not in the model or has no coordinates,
// or when the set cannot hold the body (its condition beyond 1e8).
SupportSet given_support(const std::string& listed, const DofMap& map, const NodeCoordinates& xyz,
                         const double p[3]);

// Three nodes far apart and not in a line (A farthest from the centroid, B farthest from A, C
// farthest from the line AB), with the components of B and C that give the best-conditioned D.
SupportSet choose_support(const DofMap& map, const NodeCoordinates& xyz, const double p[3]);

// The rigid-body motions from the condensation onto a support set: column m of T D (T n x 6,
// column-major, column j the motion for a unit displacement of the set's equation j), the
// support's share of rigid motion m.
big_vector<double> support_motions(const big_vector<double>& T, size_t n, const double D[6][6]);
