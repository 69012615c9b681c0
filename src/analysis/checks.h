// The model checks of quorvel-batch: figures computed from the matrices, the transformation and
// the rigid-body mass matrix, each with the limit past which it is a warning.
#pragma once

#include "analysis/geometric.h"
#include "analysis/properties.h"
#include "engines/reduction.h"
#include "model/dof_map.h"
#include "model/sym_matrix.h"

#include <string>
#include <utility>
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

// What stands out among the nodes of a model with a dof map or coordinates. A label carried by
// more than one node belongs to nodes a solver generates (expanding beams and shells) that carry
// their original's label but sit elsewhere; an internal node (a label below 1) or a node without
// coordinates has no position. The equations of both have no true row of the geometric
// rigid-body motion D.
struct NodeSurvey {
    bool with_coordinates = false;
    std::vector<char> true_row; // per equation: a node with coordinates and a label of its own
    long long repeated_labels = 0;
    std::vector<std::pair<long long, long long>> first_repeated; // (label, nodes carrying it)
    long long equations_without_position = 0, nodes_without_position = 0;
    std::vector<std::string> first_without_position; // names of the first such equations
    bool unusual() const { return repeated_labels > 0 || equations_without_position > 0; }
};

// The survey of a dof map; `xyz` null when the model has no coordinates (only internal nodes
// then lack a position, and no row of D is true).
NodeSurvey survey_nodes(const DofMap& map, const NodeCoordinates* xyz);

// What the checks compare with the geometry: rows of D from the coordinates about the reference
// point p, for the equations the survey found true.
struct ModelGeometry {
    const DofMap& map;
    const NodeCoordinates& xyz;
    const double* p;
    const NodeSurvey& survey;
};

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

struct Grounding {
    bool done = false;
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
};

// K and M as the engine saw them (their symmetric parts); r the reduction; p the properties as
// they are reported (M2 after its small elements are printed as zero), which the checks of M2
// and of the derived figures use.
// `components` gives each equation's component (1..6) for a model with a dof map; without it
// equation k is component k % 6 + 1. With the geometry (T then about its reference point), T is
// compared with D (check_rigid_motion) in place of the unit translations, and the grounding is
// checked with T's rows standing in for the equations without a true row of D.
ModelChecks run_checks(const SymMatrix& K, const SymMatrix& M, const Reduction& r,
                       const RigidBodyProperties& p, const std::vector<int>* components = nullptr,
                       const ModelGeometry* geometry = nullptr);

// Grounding, node by node: R = K D, D the rigid-body motions about the reference point, vanishes
// on a free model up to round-off; a dof tied to the ground (a spring, a penalty, a wrong rigid
// element) leaves a force there. Each column is scaled by max|K| max|D column|; a node's figure is
// the largest over its equations and the six motions. Equations without a true row of D take
// T's row when `r` is given (T about the same point), so that their coupling shows no force; they
// are not listed themselves (with T's rows their force vanishes by the condensation). Without T
// their rows are zero and the nodes whose stiffness reaches them are marked and kept out of the
// figure.
void check_grounding(const SymMatrix& K, const ModelGeometry& g, const Reduction* r,
                     ModelChecks& checks);

// The grounding check in two steps, for a K that no process holds whole (the distributed program
// forms K D from its parts): the motions D (n x 6, column-major) that K is multiplied by, with
// T's rows for the equations without a true row of D when `r` is given, else zeros there.
big_vector<double> grounding_motions(const ModelGeometry& g, const Reduction* r);
// Then the check from R = K D and max|K|. `beside` is null when D holds T's rows; otherwise it
// marks the equations whose stiffness reaches an equation without a true row of D.
struct GroundingProduct {
    const big_vector<double>& D;
    const big_vector<double>& KD;
    const std::vector<char>* beside = nullptr;
};
void check_grounding(const GroundingProduct& product, double k_max_abs, const ModelGeometry& g,
                     ModelChecks& checks);

// T against D: all six columns on the equations with a true row of D, the translation columns
// on the other equations of labelled nodes (a unit translation moves every node alike). A
// rotation's displacement is scaled by the largest distance from the reference point and a
// rotation in a translation by the extent of the model, so that the figure has no unit.
void check_rigid_motion(const Reduction& r, const ModelGeometry& g, ModelChecks& checks);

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

// With both methods: their difference, max |M2_ij - G_ij| / sqrt(|G_ii G_jj|), which beyond
// round-off points to a missing connection, a grounded dof or a wrong rigid element. Returns it.
double check_methods_agree(const double M2[6][6], const double G[6][6], ModelChecks& checks);
