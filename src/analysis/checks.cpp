// The model checks: each figure from the matrices, T and the geometry, against its limit.
#include "analysis/checks.h"

#include "model/dof_naming.h"
#include "model/error.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

Check make_check(const char* key, const char* title, double limit, bool lower_bound) {
    Check c;
    c.key = key;
    c.title = title;
    c.limit = limit;
    c.lower_bound = lower_bound;
    return c;
}

namespace {

const char* const motion_names[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};

// How many nodes of each kind the report names.
constexpr size_t first_few = 5;
constexpr size_t listed_nodes = 10;

// The coordinates of each equation's node, looked up once for a run of equations of one node.
class Positions {
  public:
    Positions(const DofMap& map, const NodeCoordinates& xyz) : map_(map), xyz_(xyz) {}
    const double* of(size_t k) {
        const long long label = map_.dofs[k].node;
        if (!looked_ || label != label_) {
            looked_ = true;
            label_ = label;
            at_ = xyz_.find(label);
        }
        return at_;
    }

  private:
    const DofMap& map_;
    const NodeCoordinates& xyz_;
    bool looked_ = false;
    long long label_ = 0;
    const double* at_ = nullptr;
};

// A figure for ordering, NaN above everything.
double rank(double v) {
    return std::isnan(v) ? std::numeric_limits<double>::infinity() : v;
}

void add(ModelChecks& checks, Check c) {
    c.warning = c.lower_bound ? !(c.value >= c.limit) : !(c.value <= c.limit);
    if (c.warning) ++checks.warnings;
    checks.list.push_back(std::move(c));
}

Check symmetry(const char* key, const char* title, const MatrixFigures& A) {
    Check c = make_check(key, title, 1e-6);
    c.value = A.max_abs > 0.0 ? A.max_asym / A.max_abs : 0.0;
    if (A.one_triangle && A.max_asym == 0.0)
        c.detail = "stored as one triangle";
    else if (A.max_asym > 0.0)
        c.detail = "largest between " + dof_name(A.asym_row) + " and " + dof_name(A.asym_col);
    return c;
}

// The largest figure(j, k) over the first `columns` motions j and the n dofs k, and where it is.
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
                   motion_names[at_column] + " motion";
}

// The grounding check's rows of D against the stiffness it multiplies.
void require_rows(const ModelGeometry& g, long long stiffness) {
    const size_t n = g.survey.true_row.size();
    if (n != static_cast<size_t>(stiffness) || g.map.dofs.size() != n)
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a stiffness of " + std::to_string(stiffness) +
             " equations");
}

} // namespace

MatrixFigures matrix_figures(const SymMatrix& A) {
    return {A.max_abs, A.max_asym, A.asym_row, A.asym_col, A.one_triangle};
}

// A solver writes a huge diagonal for a dof it holds by a penalty (1e30 in its own units, and
// so 1e27 once K is in kN/mm): such a model is not free, and its rigid-body motions are not those
// of the body. A fixed figure would depend on the units, so a diagonal is compared with the
// median diagonal of its kind: translations and rotations have different units (N/m against
// N m/rad), and their ratio changes with the unit of length. The median is the lower one of the
// positive diagonals of the kind, found by bisection on the counts of diagonals at most a value,
// so that a model whose diagonals are spread over processes gets it exactly as one process does
// (`total` sums a count over them).
PenaltyDiagonals penalty_diagonals(const SymMatrix& K, const std::vector<int>* components,
                                   const std::function<long long(long long)>& total) {
    std::vector<double> kind[2]; // the positive diagonals, sorted
    std::vector<std::pair<long long, double>> diagonal;
    for (long long c = 0; c < K.n; ++c) {
        const int64_t last = K.colptr[static_cast<size_t>(c) + 1] - 1;
        if (last < K.colptr[static_cast<size_t>(c)] || K.row[static_cast<size_t>(last)] != c)
            continue;
        const double d = std::fabs(K.val[static_cast<size_t>(last)]);
        diagonal.push_back({c, d});
        const int component =
            components ? (*components)[static_cast<size_t>(c)] : static_cast<int>(c % 6) + 1;
        if (d > 0.0 && std::isfinite(d)) kind[component > 3 ? 1 : 0].push_back(d);
    }
    PenaltyDiagonals p;
    for (int k = 0; k < 2; ++k) {
        std::sort(kind[k].begin(), kind[k].end());
        auto at_most = [&](double v) {
            return total(static_cast<long long>(
                std::upper_bound(kind[k].begin(), kind[k].end(), v) - kind[k].begin()));
        };
        const long long count = total(static_cast<long long>(kind[k].size()));
        if (count == 0) continue;
        // The smallest positive double v with at least (count + 1) / 2 diagonals at most v: the
        // bit patterns of positive doubles are in their order.
        uint64_t lo = 0, hi = 0x7ff0000000000000ULL; // 0 and infinity
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            double v;
            std::memcpy(&v, &mid, sizeof v);
            (at_most(v) >= (count + 1) / 2 ? hi : lo) = mid;
        }
        std::memcpy(&p.typical[k], &hi, sizeof hi);
    }
    for (const auto& [c, d] : diagonal) {
        const int component =
            components ? (*components)[static_cast<size_t>(c)] : static_cast<int>(c % 6) + 1;
        const double typical = p.typical[component > 3 ? 1 : 0];
        if (typical > 0.0 && d >= penalty_ratio * typical) {
            if (p.first < 0) p.first = c;
            ++p.count;
        }
    }
    return p;
}

ModelChecks run_checks(const SymMatrix& K, const SymMatrix& M, const Reduction& r,
                       const RigidBodyProperties& p, const std::vector<int>* components,
                       const ModelGeometry* geometry) {
    big_vector<double> KT(static_cast<size_t>(r.n) * 6);
    sym_multiply(K, r.T.data(), KT.data(), 6);
    if (!geometry)
        return run_checks(matrix_figures(K), matrix_figures(M), penalty_diagonals(K, components),
                          KT, r, p, components);
    require_rows(*geometry, K.n);
    const big_vector<double> D = grounding_motions(*geometry, &r);
    big_vector<double> KD(D.size());
    sym_multiply(K, D.data(), KD.data(), 6);
    const GroundingProduct grounding{D, KD};
    return run_checks(matrix_figures(K), matrix_figures(M), penalty_diagonals(K, components), KT, r,
                      p, components, geometry, &grounding);
}

ModelChecks run_checks(const MatrixFigures& K, const MatrixFigures& M,
                       const PenaltyDiagonals& penalty_found, const big_vector<double>& KT,
                       const Reduction& r, const RigidBodyProperties& p,
                       const std::vector<int>* components, const ModelGeometry* geometry,
                       const GroundingProduct* grounding) {
    ModelChecks checks;
    add(checks, symmetry("mass_symmetry", "mass matrix symmetry", M));
    add(checks, symmetry("stiffness_symmetry", "stiffness matrix symmetry", K));

    Check penalty =
        make_check("penalty_diagonals", "stiffness diagonals >= 1e12 x their median", 0.0);
    penalty.value = static_cast<double>(penalty_found.count);
    if (penalty_found.first >= 0)
        penalty.detail =
            "constrained dofs held by a penalty, the first at " + dof_name(penalty_found.first);
    add(checks, penalty);

    const size_t n = static_cast<size_t>(r.n);
    const double kmax = K.max_abs > 0.0 ? K.max_abs : 1.0;
    double t[6];
    for (int j = 0; j < 6; ++j) {
        t[j] = 0.0;
        for (size_t k = 0; k < n; ++k) t[j] = std::fmax(t[j], std::fabs(r.T[j * n + k]));
    }
    Check rigid = make_check("rigid_body_stiffness", "rigid-body stiffness max|K T|", 1e-6);
    largest_entry(rigid, 6, n,
                  [&](int j, size_t k) { return std::fabs(KT[j * n + k]) / (kmax * t[j]); });
    add(checks, rigid);

    Check energy = make_check("rigid_body_strain_energy", "rigid-body strain energy T^T K T", 1e-6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) sum += r.T[i * n + k] * KT[j * n + k];
            checks.TKT[i][j] = sum;
            const double v = std::fabs(sum) / (kmax * t[i] * t[j]);
            if (v > energy.value || std::isnan(v)) energy.value = v;
        }
    add(checks, energy);

    if (geometry) {
        check_rigid_motion(r, *geometry, checks);
        if (grounding) check_grounding(*grounding, K.max_abs, *geometry, checks);
    } else {
        Check motion = make_check("translational_motion", "translational rigid-body motion", 1e-3);
        largest_entry(motion, 3, n, [&](int j, size_t k) {
            const int component = components ? (*components)[k] : static_cast<int>(k % 6) + 1;
            return std::fabs(r.T[j * n + k] - (component == j + 1 ? 1.0 : 0.0));
        });
        add(checks, motion);
        // The rotation columns carry the inertia: a unit rotation turns every node's rotation
        // dofs alike, whatever the coordinates, so their rows are compared with it (the
        // translation rows of a rotation column need the coordinates).
        Check turning = make_check("rotational_motion", "rotational rigid-body motion", 1e-3);
        bool rotations = false;
        largest_entry(turning, 6, n, [&](int j, size_t k) {
            const int component = components ? (*components)[k] : static_cast<int>(k % 6) + 1;
            if (j < 3 || component < 4) return 0.0;
            rotations = true;
            return std::fabs(r.T[j * n + k] - (component == j + 1 ? 1.0 : 0.0));
        });
        if (rotations) add(checks, turning);
    }

    // The refinement's last correction estimates the error of T: a refinement that does not
    // converge (a K22 too ill-conditioned for it) leaves it large. It is no proof of accuracy: on
    // a nearly singular K22 the refinement may settle on a T far from the rigid motions, which
    // the motion checks find.
    if (!(r.solution_error < 0.0)) {
        Check accuracy = make_check("solution_accuracy", "solution accuracy", 1e-6);
        accuracy.value = r.solution_error;
        accuracy.detail = "estimated error of T relative to its largest element, from the last "
                          "correction of the refinement";
        add(checks, accuracy);
    }

    check_rigid_mass(p.M2, checks);
    check_properties(p, checks);
    return checks;
}

void check_rigid_mass(const double M2[6][6], ModelChecks& checks) {
    Eigen::Matrix<double, 6, 6> S;
    double scale[6];
    for (int i = 0; i < 6; ++i) scale[i] = M2[i][i] > 0.0 ? 1.0 / std::sqrt(M2[i][i]) : 1.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) S(i, j) = scale[i] * 0.5 * (M2[i][j] + M2[j][i]) * scale[j];
    Check definite =
        make_check("mass_semi_definite", "rigid-body mass matrix semi-definite", -1e-9, true);
    definite.detail = "smallest eigenvalue of M2 scaled to a unit diagonal";
    if (S.allFinite()) {
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eig(S, Eigen::EigenvaluesOnly);
        definite.value = eig.eigenvalues()(0);
    } else {
        definite.value = std::numeric_limits<double>::quiet_NaN();
    }
    add(checks, definite);

    Check coupling = make_check("translational_mass_coupling", "translational mass coupling", 1e-3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == j || M2[i][j] == 0.0) continue;
            const double d = M2[i][i] * M2[j][j];
            const double v = d > 0.0 ? std::fabs(M2[i][j]) / std::sqrt(d)
                                     : std::numeric_limits<double>::infinity();
            if (v > coupling.value || std::isnan(v)) {
                coupling.value = v;
                coupling.detail =
                    std::string("largest between ") + motion_names[i] + " and " + motion_names[j];
            }
        }
    add(checks, coupling);
}

void check_properties(const RigidBodyProperties& p, ModelChecks& checks) {
    Check mass = make_check("mass_positive", "translational masses positive", 1e-12, true);
    mass.detail = "smallest of mx, my, mz over the largest in magnitude";
    double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
    for (double m : p.mass) {
        largest = std::fmax(largest, std::fabs(m));
        smallest = std::isnan(m) ? m : std::fmin(smallest, m);
    }
    // No mass at all is a failed check too: the figure is then 0.
    mass.value = largest > 0.0 ? smallest / largest : std::isnan(smallest) ? smallest : 0.0;
    add(checks, mass);

    Check inertia = make_check("inertia_not_negative", "principal moments of inertia not negative",
                               -1e-9, true);
    inertia.detail = "smallest principal moment over the largest in magnitude";
    double top = 0.0;
    for (double m : p.principal) top = std::fmax(top, std::fabs(m));
    inertia.value = top > 0.0 ? p.principal[0] / top : p.principal[0];
    add(checks, inertia);

    // The inertia about the centre of gravity is what is left of the inertia about the reference
    // node once the mass's own share, mbar (yg^2 + zg^2) and so on, is taken away: far from the
    // body the two are nearly equal and the difference keeps few of their digits.
    Check digits = make_check("inertia_digits_lost",
                              "digits of the inertia about the CG lost to the distance", 6.0);
    // Carried from a point in the body, the inertia about the CG has lost only the digits that
    // the distance of that point costs.
    const char* const about =
        p.carried ? "the centre of the nodes, where M2 was computed," : "the reference node";
    digits.detail = std::string("log10 of the inertia about ") + about + " over that about the CG";
    for (int k = 0; k < 3; ++k) {
        const double about_node = std::fabs(p.inertia_from[k]);
        const double about_cg = std::fabs(p.p.I[k][k]);
        if (about_node == 0.0) continue;
        const double lost = about_cg > 0.0 ? std::log10(about_node / about_cg)
                                           : std::numeric_limits<double>::infinity();
        if (lost > digits.value || std::isnan(lost)) {
            digits.value = lost;
            digits.detail = std::string("largest about the ") + "xyz"[k] +
                            " axis: log10 of the inertia about " + about +
                            " over that about the CG";
        }
    }
    add(checks, digits);
}

double check_methods_agree(const double M2[6][6], const double G[6][6], ModelChecks& checks) {
    Check c = make_check("methods_agree", "stiffness and geometric methods agree", 1e-6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double scale = std::sqrt(std::fabs(G[i][i] * G[j][j]));
            const double d = std::fabs(M2[i][j] - G[i][j]);
            const double v = scale > 0.0 ? d / scale
                             : d > 0.0   ? std::numeric_limits<double>::infinity()
                                         : 0.0;
            if (v > c.value || std::isnan(v)) c.value = v;
        }
    c.detail = "max |M2_ij - G_ij| / sqrt(G_ii G_jj), G = D^T M D from the coordinates";
    add(checks, c);
    return c.value;
}

std::vector<double> diagonal_of(const SymMatrix& A) {
    std::vector<double> d(static_cast<size_t>(A.n), 0.0);
    for (size_t c = 0; c < d.size(); ++c) {
        // Rows are sorted in a column: the diagonal, when stored, is the column's last entry.
        const int64_t last = A.colptr[c + 1] - 1;
        if (last >= A.colptr[c] && A.row[static_cast<size_t>(last)] == static_cast<int64_t>(c))
            d[c] = A.val[static_cast<size_t>(last)];
    }
    return d;
}

void check_mass_without_position(const std::vector<double>& diagonal, const DofMap& map,
                                 const NodeSurvey& survey, ModelChecks& checks) {
    const size_t n = diagonal.size();
    if (map.dofs.size() != n || survey.true_row.size() != n)
        fail("the check of the mass without a position has " + std::to_string(n) +
             " diagonal terms for a dof map of " + std::to_string(map.dofs.size()) +
             " equations and a survey of " + std::to_string(survey.true_row.size()));
    Check c = make_check("mass_without_position",
                         "mass on equations without a position", 1e-12);
    // [0] translations, [1] rotations: all their mass, and that without a position.
    double total[2] = {0.0, 0.0}, unplaced[2] = {0.0, 0.0};
    long long equations = 0;
    std::vector<long long> nodes; // the labels carrying it, in the order of the equations
    for (size_t k = 0; k < n; ++k) {
        const int kind = map.dofs[k].component > 3 ? 1 : 0;
        const double m = std::fabs(diagonal[k]);
        total[kind] += m;
        if (survey.true_row[k] || m == 0.0) continue;
        unplaced[kind] += m;
        ++equations;
        const long long label = map.dofs[k].node;
        if (std::find(nodes.begin(), nodes.end(), label) == nodes.end()) nodes.push_back(label);
    }
    int worst = 0;
    for (int kind = 0; kind < 2; ++kind) {
        const double share = total[kind] > 0.0 ? unplaced[kind] / total[kind] : 0.0;
        if (share > c.value || std::isnan(share)) {
            c.value = share;
            worst = kind;
        }
    }
    if (equations > 0) {
        c.detail = std::string("largest among the ") +
                   (worst == 0 ? "translations" : "rotations") + "; mass on " +
                   std::to_string(equations) + (equations == 1 ? " equation" : " equations") +
                   " of " + std::to_string(nodes.size()) +
                   (nodes.size() == 1 ? " node" : " nodes") +
                   " internal, without coordinates or of a repeated label:";
        for (size_t i = 0; i < nodes.size() && i < first_few; ++i)
            c.detail += std::string(i ? ", " : " ") + (nodes[i] < 0 ? "internal node " : "node ") +
                        std::to_string(nodes[i]);
        if (nodes.size() > first_few) c.detail += ", ...";
    } else {
        c.detail = "share of the diagonal of M on equations the geometry cannot place";
    }
    add(checks, c);
}

const char* rigid_motion_name(int motion) {
    static const char* const names[6] = {"translation along x", "translation along y",
                                         "translation along z", "rotation about x",
                                         "rotation about y",    "rotation about z"};
    return names[motion];
}

NodeSurvey survey_nodes(const DofMap& map, const NodeCoordinates* xyz) {
    NodeSurvey s;
    s.with_coordinates = xyz != nullptr;
    const size_t n = map.dofs.size();

    // Labels carried by more than one node: as many nodes as the most equations one of their
    // components has.
    std::vector<std::pair<long long, int>> repeated;
    for (size_t k = 0; k < n; ++k)
        if (map.repeated[k]) repeated.push_back({map.dofs[k].node, map.dofs[k].component});
    std::sort(repeated.begin(), repeated.end());
    std::vector<long long> repeated_labels;
    for (size_t a = 0; a < repeated.size();) {
        size_t b = a;
        while (b < repeated.size() && repeated[b] == repeated[a]) ++b;
        const long long nodes = static_cast<long long>(b - a) + 1;
        const long long label = repeated[a].first;
        if (repeated_labels.empty() || repeated_labels.back() != label) {
            repeated_labels.push_back(label);
            if (s.first_repeated.size() < first_few) s.first_repeated.push_back({label, nodes});
        } else if (s.first_repeated.back().first == label) {
            s.first_repeated.back().second = std::max(s.first_repeated.back().second, nodes);
        }
        a = b;
    }
    s.repeated_labels = static_cast<long long>(repeated_labels.size());

    s.true_row.assign(n, 0);
    std::vector<long long> without;
    const NodeCoordinates none;
    Positions at(map, xyz ? *xyz : none);
    for (size_t k = 0; k < n; ++k) {
        const long long label = map.dofs[k].node;
        const bool placed = label >= 1 && xyz && at.of(k);
        if (label < 1 || (xyz && !placed)) {
            if (s.equations_without_position++ < static_cast<long long>(first_few))
                s.first_without_position.push_back(dof_name(static_cast<long long>(k)));
            if (without.empty() || without.back() != label) without.push_back(label);
        }
        s.true_row[k] =
            placed && !std::binary_search(repeated_labels.begin(), repeated_labels.end(), label);
    }
    std::sort(without.begin(), without.end());
    s.nodes_without_position = std::unique(without.begin(), without.end()) - without.begin();
    return s;
}

big_vector<double> grounding_motions(const ModelGeometry& g, const Reduction* r) {
    const std::vector<char>& truth = g.survey.true_row;
    const size_t n = truth.size();
    if (g.map.dofs.size() != n || (r && r->T.size() != 6 * n))
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a transformation of " +
             std::to_string(r ? r->T.size() / 6 : 0) + " rows");
    big_vector<double> D(n * 6, 0.0);
    Positions at(g.map, g.xyz);
    for (size_t k = 0; k < n; ++k) {
        if (truth[k]) {
            double d[6];
            rigid_row(g.map.dofs[k].component, at.of(k), g.p, d);
            for (size_t j = 0; j < 6; ++j) D[j * n + k] = d[j];
        } else if (r) {
            for (size_t j = 0; j < 6; ++j) D[j * n + k] = r->T[j * n + k];
        }
    }
    return D;
}

void check_grounding(const SymMatrix& K, const ModelGeometry& g, const Reduction* r,
                     ModelChecks& checks) {
    const size_t n = static_cast<size_t>(K.n);
    const std::vector<char>& truth = g.survey.true_row;
    require_rows(g, K.n);
    const big_vector<double> D = grounding_motions(g, r);
    big_vector<double> R(n * 6);
    sym_multiply(K, D.data(), R.data(), 6);
    // Without T, a row that reaches an equation without a row of D misses that coupling.
    std::vector<char> beside;
    if (!r) {
        beside.assign(n, 0);
        for (size_t j = 0; j < n; ++j)
            for (int64_t e = K.colptr[j]; e < K.colptr[j + 1]; ++e) {
                const size_t i = static_cast<size_t>(K.row[static_cast<size_t>(e)]);
                if (!truth[j]) beside[i] = 1;
                if (!truth[i]) beside[j] = 1;
            }
    }
    check_grounding({D, R, r ? nullptr : &beside}, K.max_abs, g, checks);
}

void check_grounding(const GroundingProduct& product, double k_max_abs, const ModelGeometry& g,
                     ModelChecks& checks) {
    const std::vector<char>& truth = g.survey.true_row;
    const size_t n = truth.size();
    if (product.D.size() != 6 * n || product.KD.size() != 6 * n ||
        (product.beside && product.beside->size() != n))
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a product of " +
             std::to_string(product.KD.size() / 6) + " rows");
    const big_vector<double>& D = product.D;
    const big_vector<double>& R = product.KD;
    Grounding& out = checks.grounding;
    out = Grounding();
    out.done = true;
    out.rows_from_T = product.beside == nullptr;

    std::vector<long long> left_out_labels;
    for (size_t k = 0; k < n; ++k)
        if (!truth[k]) {
            ++out.left_out;
            left_out_labels.push_back(g.map.dofs[k].node);
        }
    std::sort(left_out_labels.begin(), left_out_labels.end());
    out.left_out_nodes =
        std::unique(left_out_labels.begin(), left_out_labels.end()) - left_out_labels.begin();
    double dmax[6];
    for (size_t j = 0; j < 6; ++j) {
        dmax[j] = 0.0;
        for (size_t k = 0; k < n; ++k) dmax[j] = std::fmax(dmax[j], std::fabs(D[j * n + k]));
    }
    const double kmax = k_max_abs > 0.0 ? k_max_abs : 1.0;
    const std::vector<char> none(product.beside ? 0 : n, 0);
    const std::vector<char>& beside = product.beside ? *product.beside : none;

    // Node by node: the equations of each label (true rows have a label of their own).
    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k)
        if (truth[k]) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return g.map.dofs[a].node < g.map.dofs[b].node; });
    std::vector<NodeForce> nodes;
    std::vector<size_t> where; // per node, the equation of its figure
    for (size_t a = 0; a < order.size();) {
        const long long label = g.map.dofs[order[a]].node;
        NodeForce f;
        f.node = label;
        size_t worst = order[a];
        for (; a < order.size() && g.map.dofs[order[a]].node == label; ++a) {
            const size_t k = order[a];
            if (beside[k]) f.beside_left_out = true;
            for (size_t j = 0; j < 6; ++j) {
                if (dmax[j] == 0.0) continue;
                const double v = std::fabs(R[j * n + k]) / (kmax * dmax[j]);
                if (v > f.value || (std::isnan(v) && !std::isnan(f.value))) {
                    f.value = v;
                    f.motion = static_cast<int>(j);
                    worst = k;
                }
            }
        }
        nodes.push_back(f);
        where.push_back(worst);
    }

    Check c = make_check("grounding", "grounding: rigid-body forces K D by node", 1e-8);
    long long top = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].beside_left_out) {
            ++out.beside_left_out;
            continue;
        }
        if (top < 0 || rank(nodes[i].value) > rank(c.value)) {
            c.value = nodes[i].value;
            top = static_cast<long long>(i);
        }
    }
    // The nodes in the figure first, the largest first; ties by label.
    std::vector<size_t> listed(nodes.size());
    for (size_t i = 0; i < listed.size(); ++i) listed[i] = i;
    const size_t keep = std::min(listed_nodes, listed.size());
    std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(keep),
                      listed.end(), [&](size_t a, size_t b) {
                          const NodeForce &x = nodes[a], &y = nodes[b];
                          if (x.beside_left_out != y.beside_left_out) return !x.beside_left_out;
                          if (rank(x.value) != rank(y.value)) return rank(x.value) > rank(y.value);
                          return x.node < y.node;
                      });
    for (size_t i = 0; i < keep; ++i) {
        NodeForce f = nodes[listed[i]];
        f.equation = dof_name(static_cast<long long>(where[listed[i]]));
        out.largest.push_back(f);
    }
    if (top >= 0)
        c.detail = "largest at " +
                   dof_name(static_cast<long long>(where[static_cast<size_t>(top)])) + " in the " +
                   rigid_motion_name(nodes[static_cast<size_t>(top)].motion);
    else
        c.detail = "no node with coordinates and a label of its own to check";
    add(checks, c);
}

void check_rigid_motion(const Reduction& r, const ModelGeometry& g, ModelChecks& checks) {
    const size_t n = static_cast<size_t>(r.n);
    const std::vector<char>& truth = g.survey.true_row;
    if (truth.size() != n || r.T.size() != 6 * n || g.map.dofs.size() != n)
        fail("the rigid-motion check has " + std::to_string(truth.size()) +
             " rows of the rigid-body motion for a transformation of " + std::to_string(n) +
             " equations");
    // The lengths that make the figure free of units: the largest distance from the reference
    // point (a unit rotation's largest displacement) and the extent of the model (over which a
    // rotation error moves the nodes apart).
    Positions at(g.map, g.xyz);
    double lo[3], hi[3], far = 0.0;
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
        if (!truth[k]) continue;
        const double* x = at.of(k);
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            lo[i] = any ? std::fmin(lo[i], x[i]) : x[i];
            hi[i] = any ? std::fmax(hi[i], x[i]) : x[i];
            d2 += (x[i] - g.p[i]) * (x[i] - g.p[i]);
        }
        any = true;
        far = std::fmax(far, std::sqrt(d2));
    }
    double extent = 0.0;
    if (any)
        extent = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double reach = far > 0.0 ? std::fmax(far, extent) : extent > 0.0 ? extent : 1.0;
    if (extent == 0.0) extent = reach;

    Check c = make_check("rigid_motion", "rigid-body motion against the geometry", 1e-3);
    long long worst = -1;
    int worst_motion = 0;
    for (size_t k = 0; k < n; ++k) {
        const DofLabel& label = g.map.dofs[k];
        if (!truth[k] && label.node < 1) continue; // an internal dof: nothing known of it
        double d[6];
        // A unit translation moves every node alike: its column of D needs no position.
        rigid_row(label.component, truth[k] ? at.of(k) : g.p, g.p, d);
        const bool rotation = label.component > 3;
        for (size_t j = 0; j < (truth[k] ? 6u : 3u); ++j) {
            const double deviation = std::fabs(r.T[j * n + k] - d[j]);
            const double v = j < 3 ? (rotation ? deviation * extent : deviation)
                                   : (rotation ? deviation : deviation / reach);
            if (v > c.value || (std::isnan(v) && !std::isnan(c.value))) {
                c.value = v;
                worst = static_cast<long long>(k);
                worst_motion = static_cast<int>(j);
            }
        }
    }
    if (worst >= 0)
        c.detail = "largest at " + dof_name(worst) + " in the " + rigid_motion_name(worst_motion);
    add(checks, c);
}
