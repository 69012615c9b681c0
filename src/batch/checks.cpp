#include "batch/checks.h"

#include "batch/batch_error.h"

#include <Eigen/Dense>

#include <cmath>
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

} // namespace

MatrixFigures matrix_figures(const SymMatrix& A) {
    return {A.max_abs, A.max_asym, A.asym_row, A.asym_col, A.one_triangle};
}

// A solver writes a huge diagonal (1e30 or more) for a dof it holds by a penalty: such a model is
// not free, and its rigid-body motions are not those of the body.
PenaltyDiagonals penalty_diagonals(const SymMatrix& K) {
    PenaltyDiagonals p;
    for (long long c = 0; c < K.n; ++c) {
        const int64_t last = K.colptr[static_cast<size_t>(c) + 1] - 1;
        if (last >= K.colptr[static_cast<size_t>(c)] && K.row[static_cast<size_t>(last)] == c &&
            std::fabs(K.val[static_cast<size_t>(last)]) >= 1e30) {
            if (p.first < 0) p.first = c;
            ++p.count;
        }
    }
    return p;
}

ModelChecks run_checks(const SymMatrix& K, const SymMatrix& M, const Reduction& r,
                       const RigidBodyProperties& p, const std::vector<int>* components) {
    big_vector<double> KT(static_cast<size_t>(r.n) * 6);
    sym_multiply(K, r.T.data(), KT.data(), 6);
    return run_checks(matrix_figures(K), matrix_figures(M), penalty_diagonals(K), KT, r, p,
                      components);
}

ModelChecks run_checks(const MatrixFigures& K, const MatrixFigures& M,
                       const PenaltyDiagonals& penalty_found, const big_vector<double>& KT,
                       const Reduction& r, const RigidBodyProperties& p,
                       const std::vector<int>* components) {
    ModelChecks checks;
    add(checks, symmetry("mass_symmetry", "mass matrix symmetry", M));
    add(checks, symmetry("stiffness_symmetry", "stiffness matrix symmetry", K));

    Check penalty = make_check("penalty_diagonals", "stiffness diagonals of 1e30 or more", 0.0);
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

    Check motion = make_check("translational_motion", "translational rigid-body motion", 1e-3);
    largest_entry(motion, 3, n, [&](int j, size_t k) {
        const int component = components ? (*components)[k] : static_cast<int>(k % 6) + 1;
        return std::fabs(r.T[j * n + k] - (component == j + 1 ? 1.0 : 0.0));
    });
    add(checks, motion);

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
    digits.detail = "log10 of the inertia about the reference node over that about the CG";
    for (int k = 0; k < 3; ++k) {
        const double about_node = std::fabs(p.M2[3 + k][3 + k]);
        const double about_cg = std::fabs(p.p.I[k][k]);
        if (about_node == 0.0) continue;
        const double lost = about_cg > 0.0 ? std::log10(about_node / about_cg)
                                           : std::numeric_limits<double>::infinity();
        if (lost > digits.value || std::isnan(lost)) {
            digits.value = lost;
            digits.detail = std::string("largest about the ") + "xyz"[k] +
                            " axis: log10 of the inertia about the reference node over that "
                            "about the CG";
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
