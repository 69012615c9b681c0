// The mass properties of parts of a model: groups of nodes, each with its share of the rigid-body
// mass matrix, so that the parts add up to the whole.
#pragma once

#include "formats/groups_file.h"
#include "model/dof_map.h"
#include "model/sym_matrix.h"

#include <string>
#include <vector>

struct GroupFigures {
    std::string name;
    long long equations = 0; // its nodes' equations, a shared node's in each group sharing it
    double M2[6][6] = {}; // the group's share of the rigid-body mass matrix about the reference
    double mass = 0.0;    // the average of its translational masses
    double share = 0.0;   // of the model's average mass
    double cg[3] = {};    // relative to the reference; NaN for a group without mass
    double inertia_own_cg[3][3] = {};   // about its own centre of gravity
    double inertia_model_cg[3][3] = {}; // about the model's centre of gravity
    long long shared_nodes = 0;         // nodes it holds in part
    double shared_mass = 0.0;           // its part of their mass, in `mass`
    double mass_on_shared_nodes = 0.0;  // their whole mass
};

struct GroupReport {
    bool done = false;
    std::string motions;                 // which rigid-body motions shared the mass out
    std::vector<GroupFigures> groups;    // as the file lists them, then the rest when any
    double sum_difference = 0.0;         // max |sum of the groups' M2 - M2| / sqrt(M2_ii M2_jj)
    long long shared_nodes = 0;          // nodes held in part by several groups
    double mass_on_shared_nodes = 0.0;   // their mass
    double model_mass = 0.0;             // the model's average mass
};

// Each group's share of M2 = X^T M X, X (n x 6, column-major) the rigid-body motions of the
// equations about the reference point: M2_G = (X_G^T M X + X^T M X_G) / 2, X_G the rows of X on
// the group's nodes and zeros elsewhere, a node held in part (NodeGroup::Part) weighted by the
// group's share of it. The mass coupling two groups (a consistent mass) is so shared half and
// half, and, the weights of each node adding up to one, the shares add up to M2 to round-off
// whatever the mass. What no group holds of the equations forms a last group "(in no group)".
// The mass of a set of nodes is the average of the translational diagonal of their share. `model_cg` is the model's centre of
// gravity relative to the reference point.
GroupReport group_figures(const SymMatrix& M, const double* X, const DofMap& map,
                          const std::vector<NodeGroup>& groups, const double M2[6][6],
                          const double model_cg[3], const std::string& motions);
