// The model checks of quorvel-batch: figures computed from the matrices, the transformation and
// the rigid-body mass matrix, each with the limit past which it is a warning. Those that compare
// with the geometry and with the rigid-body motions are in analysis/geometry_checks.h.
#pragma once

#include "analysis/properties.h"
#include "engines/reduction.h"
#include "model/dof_naming.h"
#include "model/sym_matrix.h"

#include <cmath>
#include <cstddef>
#include <functional>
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

// The short names of the six rigid-body motions, as of a node's six components.
inline constexpr const char* motion_short_names[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};

// The force a rigid-body motion leaves at a node, K D scaled (see check_grounding).
struct NodeForce {
    long long node = 0;
    std::string equation; // where it is largest, "node 12 Ty (equation 35)"
    double value = 0.0;
    int motion = 0; // 0..5: translation along x, y, z, rotation about x, y, z
    // Its stiffness reaches an equation without a row of D (without T to stand in for it), so
    // the figure may show that coupling rather than a tie to the ground; not in the check's figure.
    bool beside_left_out = false;
};

// A node's figure in one of the checks against the geometry, for a picture of the model.
struct NodeFigure {
    long long node = 0;
    double value = 0.0;
};

struct Grounding {
    bool done = false;
    std::vector<NodeFigure> figures; // every node's figure, by label ascending
    std::vector<NodeForce> largest; // at most ten nodes, those in the check's figure first
    long long left_out = 0;         // equations without a true row of D
    long long left_out_nodes = 0;
    bool rows_from_T = false;      // their rows taken from the stiffness method's T
    long long beside_left_out = 0; // nodes marked beside_left_out
};

// "translation along x" ... "rotation about z".
const char* rigid_motion_name(int motion);

struct ModelChecks {
    std::vector<Check> list;
    double TKT[6][6] = {}; // rigid-body strain energy matrix T^T K T
    int warnings = 0;
    Grounding grounding;
    // The rigid-motion check's figure at each node it compares (T against D), by label ascending.
    std::vector<NodeFigure> rigid_motion_by_node;
};

// Adds c to the checks: a warning when its value lies past its limit, or is not a number.
void add_check(ModelChecks& checks, Check c);

// For a model whose values carry single precision's digits only (unit round-off 2^-24): the
// checks whose limits round-off sets in double take single precision's instead, 100 u for the
// grounding and the rigid-body stiffness and strain energy, 1000 u for the agreement of the two
// methods (T carries the data's error times the conditioning of K22); the warnings recounted.
// Returns a note that says so.
std::string allow_single_precision(ModelChecks& checks);

// The largest figure(j, k) over the first `columns` motions j and the n dofs k into c (NaN above
// everything), and where it is.
template <typename Figure> void largest_entry(Check& c, int columns, size_t n, Figure figure) {
    long long at = -1;
    int at_column = 0;
    for (int j = 0; j < columns; ++j)
        for (size_t k = 0; k < n; ++k) {
            const double v = figure(j, k);
            if (v > c.value || std::isnan(v)) {
                c.value = v;
                at = static_cast<long long>(k);
                at_column = j;
            }
        }
    if (at >= 0)
        c.detail = std::string("largest at ") + dof_name(at) + " in the " +
                   motion_short_names[at_column] + " motion";
}

// The geometry the checks compare with and K D for it: analysis/geometry_checks.h.
struct ModelGeometry;
struct GroundingProduct;

// K and M as the engine saw them (their symmetric parts); r the reduction; p the properties as
// they are reported (M2 after its small elements are printed as zero), which the checks of M2
// and of the derived figures use.
// `components` gives each equation's component (1..6, or 0 for a dof without rigid-body motion:
// motion_components in geometric.h) for a model with a dof map; without it equation k is
// component k % 6 + 1. With the geometry (T then about its reference point), T is
// compared with D (check_rigid_motion) in place of the unit translations, and the grounding is
// checked with T's rows standing in for the equations without a true row of D.
ModelChecks run_checks(const SymMatrix& K, const SymMatrix& M, const Reduction& r,
                       const RigidBodyProperties& p, const std::vector<int>* components = nullptr,
                       const ModelGeometry* geometry = nullptr);

// What the checks take from K and M, for a model that no process holds whole (the distributed
// program gathers them from its parts): the symmetry figures of each matrix as SymMatrix holds
// them, K's penalty diagonals, and K T (n x 6, column-major) for the T of r.
struct MatrixFigures {
    double max_abs = 0.0, max_asym = 0.0;
    long long asym_row = -1, asym_col = -1;
    bool one_triangle = false;
};
MatrixFigures matrix_figures(const SymMatrix& A);
// A stiffness diagonal penalty_ratio times the median diagonal of its kind (translations,
// rotations) or more holds its dof by a penalty: no sound stiffness spreads that far, while a
// solver's penalty (1e30 against 1e3 to 1e12) does, whatever the units.
inline constexpr double penalty_ratio = 1e12;
struct PenaltyDiagonals {
    long long count = 0; // stiffness diagonals penalty_ratio times their kind's median or more
    long long first = -1;
    double typical[2] = {}; // the median positive diagonal of the translations, the rotations
};
// `components` as for run_checks; `total` sums a count over the processes that hold parts of K
// (the columns of each), so that the medians are those of the whole model.
PenaltyDiagonals penalty_diagonals(
    const SymMatrix& K, const std::vector<int>* components = nullptr,
    const std::function<long long(long long)>& total = [](long long v) { return v; });
// With the geometry, T is compared with D; with K D for the motions of
// grounding_motions(geometry, &r) as well, the grounding is checked.
ModelChecks run_checks(const MatrixFigures& K, const MatrixFigures& M,
                       const PenaltyDiagonals& penalty, const big_vector<double>& KT,
                       const Reduction& r, const RigidBodyProperties& p,
                       const std::vector<int>* components, const ModelGeometry* geometry = nullptr,
                       const GroundingProduct* grounding = nullptr);

// The checks of the reported M2 alone: semi-definiteness and coupling of the translational
// masses.
void check_rigid_mass(const double M2[6][6], ModelChecks& checks);

// The checks of the derived figures: positive translational masses (a model without mass fails
// it), principal moments of inertia that are not negative, and the digits of the inertia about
// the centre of gravity lost when the reference point lies far from the body.
void check_properties(const RigidBodyProperties& p, ModelChecks& checks);
