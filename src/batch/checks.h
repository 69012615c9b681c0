// The model checks of quorvel-batch: figures computed from the matrices, the transformation and
// the rigid-body mass matrix, each with the limit past which it is a warning.
#pragma once

#include "batch/engines.h"
#include "batch/properties.h"
#include "batch/sym_matrix.h"

#include <string>
#include <vector>

struct Check {
    std::string key;    // short name, also the JSON key
    std::string title;  // what is checked, for the text report
    double value = 0.0; // the figure
    double limit = 0.0; // a warning when value > limit (or < limit for a lower bound)
    bool lower_bound = false;
    bool warning = false;
    std::string detail; // where the figure comes from, when it helps
};

Check make_check(const char* key, const char* title, double limit, bool lower_bound = false);

struct ModelChecks {
    std::vector<Check> list;
    double TKT[6][6] = {}; // rigid-body strain energy matrix T^T K T
    int warnings = 0;
};

// K and M as the engine saw them (their symmetric parts); r the reduction; p the properties as
// they are reported (M2 after its small elements are printed as zero), which the checks of M2
// and of the derived figures use.
// `components` gives each equation's component (1..6) for a model with a dof map; without it
// equation k is component k % 6 + 1.
ModelChecks run_checks(const SymMatrix& K, const SymMatrix& M, const Reduction& r,
                       const RigidBodyProperties& p, const std::vector<int>* components = nullptr);

// What the checks take from K and M, for a model that no process holds whole (the distributed
// program gathers them from its parts): the symmetry figures of each matrix as SymMatrix holds
// them, K's penalty diagonals, and K T (n x 6, column-major) for the T of r.
struct MatrixFigures {
    double max_abs = 0.0, max_asym = 0.0;
    long long asym_row = -1, asym_col = -1;
    bool one_triangle = false;
};
MatrixFigures matrix_figures(const SymMatrix& A);
struct PenaltyDiagonals {
    long long count = 0; // stiffness diagonals of 1e30 or more
    long long first = -1;
};
PenaltyDiagonals penalty_diagonals(const SymMatrix& K);
ModelChecks run_checks(const MatrixFigures& K, const MatrixFigures& M,
                       const PenaltyDiagonals& penalty, const big_vector<double>& KT,
                       const Reduction& r, const RigidBodyProperties& p,
                       const std::vector<int>* components);

// The checks of the reported M2 alone: semi-definiteness and coupling of the translational
// masses.
void check_rigid_mass(const double M2[6][6], ModelChecks& checks);

// The checks of the derived figures: positive translational masses (a model without mass fails
// it), principal moments of inertia that are not negative, and the digits of the inertia about
// the centre of gravity lost when the reference point lies far from the body.
void check_properties(const RigidBodyProperties& p, ModelChecks& checks);

// With both methods: their difference, max |M2_ij - G_ij| / sqrt(|G_ii G_jj|), which beyond
// round-off points to a missing connection, a grounded dof or a wrong rigid element. Returns it.
double check_methods_agree(const double M2[6][6], const double G[6][6], ModelChecks& checks);
