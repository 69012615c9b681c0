// The model checks: each figure from the matrices, T and M2, against its limit.
#include "analysis/checks.h"

#include "analysis/geometry_checks.h"
#include "model/dof_naming.h"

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

void add_check(ModelChecks& checks, Check c) {
    c.warning = c.lower_bound ? !(c.value >= c.limit) : !(c.value <= c.limit);
    if (c.warning) ++checks.warnings;
    checks.list.push_back(std::move(c));
}

std::string allow_single_precision(ModelChecks& checks) {
    const double u = 0x1p-24;
    checks.warnings = 0;
    for (Check& c : checks.list) {
        const bool motion = c.key == "grounding" || c.key == "rigid_body_stiffness" ||
                            c.key == "rigid_body_strain_energy";
        const double floor = motion ? 100.0 * u : c.key == "methods_agree" ? 1000.0 * u : 0.0;
        if (!c.lower_bound && floor > c.limit) {
            c.limit = floor;
            c.warning = !(c.value <= c.limit);
        }
        if (c.warning) ++checks.warnings;
    }
    return "M or K holds values of single precision (about 7 significant digits), computed on in "
           "double: the checks whose limits round-off sets (grounding, rigid-body stiffness and "
           "strain energy, the methods' agreement) take single precision's";
}

namespace {

Check symmetry(const char* key, const char* title, const MatrixFigures& A) {
    Check c = make_check(key, title, 1e-6);
    c.value = A.max_abs > 0.0 ? A.max_asym / A.max_abs : 0.0;
    if (A.one_triangle && A.max_asym == 0.0)
        c.detail = "stored as one triangle";
    else if (A.max_asym > 0.0)
        c.detail = "largest between " + dof_name(A.asym_row) + " and " + dof_name(A.asym_col);
    return c;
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
    const GroundingMotions motions = grounding_motions(K, *geometry, &r);
    const GroundingProduct grounding{motions.D, motions.KD};
    return run_checks(matrix_figures(K), matrix_figures(M), penalty_diagonals(K, components), KT, r,
                      p, components, geometry, &grounding);
}

ModelChecks run_checks(const MatrixFigures& K, const MatrixFigures& M,
                       const PenaltyDiagonals& penalty_found, const big_vector<double>& KT,
                       const Reduction& r, const RigidBodyProperties& p,
                       const std::vector<int>* components, const ModelGeometry* geometry,
                       const GroundingProduct* grounding) {
    ModelChecks checks;
    add_check(checks, symmetry("mass_symmetry", "mass matrix symmetry", M));
    add_check(checks, symmetry("stiffness_symmetry", "stiffness matrix symmetry", K));

    Check penalty =
        make_check("penalty_diagonals", "stiffness diagonals >= 1e12 x their median", 0.0);
    penalty.value = static_cast<double>(penalty_found.count);
    if (penalty_found.first >= 0)
        penalty.detail =
            "constrained dofs held by a penalty, the first at " + dof_name(penalty_found.first);
    add_check(checks, penalty);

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
    add_check(checks, rigid);

    Check energy = make_check("rigid_body_strain_energy", "rigid-body strain energy T^T K T", 1e-6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) sum += r.T[i * n + k] * KT[j * n + k];
            checks.TKT[i][j] = sum;
            const double v = std::fabs(sum) / (kmax * t[i] * t[j]);
            if (v > energy.value || std::isnan(v)) energy.value = v;
        }
    add_check(checks, energy);

    if (geometry) {
        check_rigid_motion(r, *geometry, checks);
        if (grounding) check_grounding(*grounding, K.max_abs, *geometry, checks);
    } else {
        check_unit_motions(r, components, checks);
    }

    // The refinement's last correction estimates the error of T: a refinement that does not
    // converge (a K22 too ill-conditioned for it) leaves it large. It is no proof of accuracy: on
    // a nearly singular K22 the refinement may settle on a T far from the rigid motions, which
    // the motion checks find.
    if (!(r.solution_error < 0.0)) {
        Check accuracy = make_check("solution_accuracy", "solution accuracy", 1e-6);
        accuracy.value = r.solution_error;
        accuracy.detail = "estimated error of T relative to its largest element, from the last "
                          "correction of the refinement or the bound of what it left";
        add_check(checks, accuracy);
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
    add_check(checks, definite);

    Check coupling = make_check("translational_mass_coupling", "translational mass coupling", 1e-3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (i == j || M2[i][j] == 0.0) continue;
            const double d = M2[i][i] * M2[j][j];
            const double v = d > 0.0 ? std::fabs(M2[i][j]) / std::sqrt(d)
                                     : std::numeric_limits<double>::infinity();
            if (v > coupling.value || std::isnan(v)) {
                coupling.value = v;
                coupling.detail = std::string("largest between ") + motion_short_names[i] +
                                  " and " + motion_short_names[j];
            }
        }
    add_check(checks, coupling);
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
    add_check(checks, mass);

    Check inertia = make_check("inertia_not_negative", "principal moments of inertia not negative",
                               -1e-9, true);
    inertia.detail = "smallest principal moment over the largest in magnitude";
    double top = 0.0;
    for (double m : p.principal) top = std::fmax(top, std::fabs(m));
    inertia.value = top > 0.0 ? p.principal[0] / top : p.principal[0];
    add_check(checks, inertia);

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
    add_check(checks, digits);
}

const char* rigid_motion_name(int motion) {
    static const char* const names[6] = {"translation along x", "translation along y",
                                         "translation along z", "rotation about x",
                                         "rotation about y",    "rotation about z"};
    return names[motion];
}
