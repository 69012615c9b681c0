// Inverse iteration on the shifted K22 for the motions that make it singular or indefinite.
#include "engines/mechanism_search.h"

#include "model/dof_map.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

namespace {

// ---- a breakdown explained: a mechanism named by its nodes, or a negative stiffness ----
//
// The search works on K22 scaled to a unit diagonal, S = D^-1/2 K22 D^-1/2 with D the diagonal
// of K22 (positive: the engines refuse any other before they factorise): S is free of units and its
// eigenvalues lie between its smallest and the largest sum of a row's magnitudes, a few dozen for
// solids and beams. A mechanism, a motion without strain, is an eigenvalue of S that is zero but
// for round-off; the factorisation's backward error, and so the room round-off leaves around zero,
// is a few units of 1e-16 times the row sums: about 1e-14. Hence:
//   the shift: S + 1e-10 I is factorised. Far above round-off, it is positive definite whenever
//     no eigenvalue of S lies below -1e-10, and a factorisation that breaks down proves a
//     negative stiffness. It is small against the stiffness of the models the condensation
//     serves well (an eigenvalue of S of 1e-10 costs the solution about six of its sixteen
//     digits), and the inverse iteration gains each step the ratio of the next eigenvalue plus
//     the shift to the shift: softer models take more steps, not a wrong answer.
//   the zero level: a Ritz value within 1e-12 of zero, its residual below that, is a mechanism:
//     a hundred times round-off, and a motion that soft would leave the solution four digits.
//     A Ritz value below -1e-12 is a negative stiffness (a Ritz value is never below the
//     smallest eigenvalue, so this one is certain).
//   the motion level: a dof moves when its share of the mechanisms' motion, in S's scale, is
//     above 1e-5 of the largest one's. A dof that stays carries the solution's error only; a
//     node of a part that turns about a line carries its distance to the line over the part's
//     size. Measured: still dofs at 4e-14 of the largest on solid blocks and at 7e-8 on a line
//     of 300 beams (whose softest motion, 6e-11, lies near the shift), moving ones at 1e-3 and
//     above.
// The search settles in two or three steps on those models; 40 are allowed.
static_assert(breakdown_shift == 1e-10, "the shift the levels are chosen for");
constexpr double zero_level = 1e-12;
constexpr double motion_level = 1e-5;
constexpr int search_steps = 40;
constexpr int block = 6; // the solver's six right-hand sides

// Start values for column j of the block: spread, no structure of the model's, none at the
// retained dofs. `round` gives another set.
void start_column(double* y, size_t n, const std::vector<char>& free, int round) {
    uint64_t state = 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(round + 1);
    for (size_t k = 0; k < n; ++k) {
        // splitmix64
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        y[k] = free[k] ? static_cast<double>(z >> 11) * 0x1p-53 - 0.5 : 0.0;
    }
}

double dot(const double* a, const double* b, size_t n) {
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// The inverse iteration on K22 scaled to a unit diagonal: a block of up to six orthonormal
// vectors Y, S Y beside it, Ritz values ascending and their residuals.
struct BreakdownSearch {
    const PinnedOperator& K; // the retained rows and columns are the identity
    size_t n;
    std::vector<double> root; // square roots of K's diagonal
    std::vector<char> free;   // not retained
    int p = 0;                // vectors in the block
    big_vector<double> Y, W, X;
    double theta[block] = {}, residual[block] = {};

    BreakdownSearch(const std::vector<double>& diagonal, const std::array<long long, 6>& retained,
                    const PinnedOperator& k)
        : K(k), n(diagonal.size()), root(n), free(n, 1), Y(n * block, 0.0), W(n * block, 0.0) {
        for (long long d : retained) free[static_cast<size_t>(d)] = 0;
        for (size_t c = 0; c < n; ++c) root[c] = std::sqrt(diagonal[c]);
        p = static_cast<int>(std::min<long long>(block, static_cast<long long>(n) - 6));
        for (int j = 0; j < p; ++j) start_column(&Y[static_cast<size_t>(j) * n], n, free, j);
    }

    // Y <- (S + shift I)^-1 Y = D^1/2 (K + shift D)^-1 D^1/2 Y; false when the solution failed.
    bool invert() {
        for (int j = 0; j < p; ++j)
            for (size_t k = 0; k < n; ++k) Y[j * n + k] *= root[k];
        if (!K.solve(Y, X)) return false;
        for (int j = 0; j < p; ++j)
            for (size_t k = 0; k < n; ++k) Y[j * n + k] = X[j * n + k] * root[k];
        return true;
    }

    // Orthonormal columns spanning Y, two passes of modified Gram-Schmidt; a column that
    // vanishes against the others is started anew.
    void orthonormalise() {
        for (int j = 0; j < p; ++j) {
            double* y = &Y[static_cast<size_t>(j) * n];
            for (int attempt = 0;; ++attempt) {
                const double before = std::sqrt(dot(y, y, n));
                for (int pass = 0; pass < 2; ++pass)
                    for (int i = 0; i < j; ++i) {
                        const double* q = &Y[static_cast<size_t>(i) * n];
                        const double a = dot(q, y, n);
                        for (size_t k = 0; k < n; ++k) y[k] -= a * q[k];
                    }
                const double norm = std::sqrt(dot(y, y, n));
                if (norm > 1e-8 * before && norm > 0.0) {
                    for (size_t k = 0; k < n; ++k) y[k] /= norm;
                    break;
                }
                if (attempt == 2) { // no room left: fewer vectors
                    p = j;
                    return;
                }
                start_column(y, n, free, block + 7 * j + attempt);
            }
        }
    }

    // W = S Y, then the Ritz pairs of S on the block: Y <- Y Q, W <- W Q, with Q the
    // eigenvectors of Y^T S Y.
    void ritz() {
        for (int j = 0; j < p; ++j)
            for (size_t k = 0; k < n; ++k) X[j * n + k] = Y[j * n + k] / root[k];
        K.multiply(X.data(), W.data(), p);
        for (int j = 0; j < p; ++j)
            for (size_t k = 0; k < n; ++k) W[j * n + k] /= root[k];
        Eigen::MatrixXd H(p, p);
        for (int i = 0; i < p; ++i)
            for (int j = 0; j <= i; ++j)
                H(i, j) = H(j, i) =
                    dot(&Y[static_cast<size_t>(i) * n], &W[static_cast<size_t>(j) * n], n);
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(H);
        const Eigen::MatrixXd& Q = eig.eigenvectors();
        double y[block], w[block];
        for (size_t k = 0; k < n; ++k) {
            for (int j = 0; j < p; ++j) {
                y[j] = w[j] = 0.0;
                for (int i = 0; i < p; ++i) {
                    y[j] += Y[i * n + k] * Q(i, j);
                    w[j] += W[i * n + k] * Q(i, j);
                }
            }
            for (int j = 0; j < p; ++j) Y[j * n + k] = y[j], W[j * n + k] = w[j];
        }
        for (int j = 0; j < p; ++j) {
            theta[j] = eig.eigenvalues()(j);
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) {
                const double r = W[j * n + k] - theta[j] * Y[j * n + k];
                sum += r * r;
            }
            residual[j] = std::sqrt(sum);
        }
    }
};

// The nodes that columns [first, last) of the block move, how and where most.
struct Motion {
    long long nodes = 0;
    std::string components; // "Tx and Tz", "Rx, Ry and Rz (rotations only)"
    std::vector<long long> largest;
};

Motion motion(const BreakdownSearch& s, int first, int last) {
    const size_t n = s.n;
    // Each dof's share of the motion, the same for any orthonormal basis of the columns.
    std::vector<double> share(n, 0.0);
    double most = 0.0;
    for (size_t k = 0; k < n; ++k) {
        for (int j = first; j < last; ++j) share[k] += s.Y[j * n + k] * s.Y[j * n + k];
        most = std::max(most, share[k]);
    }
    // Per node: the squared translation and rotation of its moving dofs, in their own units.
    std::map<long long, std::array<double, 2>> nodes;
    bool moves[7] = {}; // by component: 0 a scalar point, 1..6 Tx .. Rz
    for (size_t k = 0; k < n; ++k) {
        if (!(share[k] > motion_level * motion_level * most)) continue;
        const DofLabel d = dof_label(static_cast<long long>(k));
        moves[d.component] = true;
        nodes[d.node][d.component > 3 ? 1 : 0] += share[k] / (s.root[k] * s.root[k]);
    }
    double top[2] = {};
    for (const auto& [label, m] : nodes)
        for (int t = 0; t < 2; ++t) top[t] = std::max(top[t], m[t]);
    // Largest first: translation and rotation each against its largest, summed.
    std::vector<std::pair<double, long long>> order;
    for (const auto& [label, m] : nodes) {
        double key = 0.0;
        for (int t = 0; t < 2; ++t)
            if (top[t] > 0.0) key += std::sqrt(m[t] / top[t]);
        order.push_back({-key, label});
    }
    const size_t named = std::min<size_t>(order.size(), 5);
    std::partial_sort(order.begin(), order.begin() + static_cast<long>(named), order.end());
    Motion out;
    out.nodes = static_cast<long long>(nodes.size());
    for (size_t k = 0; k < named; ++k) out.largest.push_back(order[k].second);
    static const char* const names[7] = {"scalar points", "Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};
    std::vector<std::string> listed;
    for (int c = 1; c <= 7; ++c)
        if (moves[c % 7]) listed.push_back(names[c % 7]); // scalar points last
    for (size_t k = 0; k < listed.size(); ++k)
        out.components += (k == 0 ? "" : k + 1 == listed.size() ? " and " : ", ") + listed[k];
    if (!moves[0] && !moves[1] && !moves[2] && !moves[3]) out.components += " (rotations only)";
    return out;
}

// "node 5", "nodes 5 and 4", "nodes 5, 4, 7, 9 and 12".
std::string node_list(const std::vector<long long>& labels) {
    std::string s = labels.size() == 1 ? "node " : "nodes ";
    for (size_t k = 0; k < labels.size(); ++k)
        s += (k == 0 ? "" : k + 1 == labels.size() ? " and " : ", ") + std::to_string(labels[k]);
    return s;
}

std::string negative_stiffness(const std::string& where) {
    return "K22 is not positive definite, and not for a mechanism: the model has a negative "
           "stiffness, " +
           where;
}

} // namespace

std::string negative_beyond_shift(const std::string& how) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "too large to be round-off: with %g of its diagonal added, K22 still ",
                  breakdown_shift);
    return negative_stiffness(text + how);
}

BreakdownCause find_breakdown_cause(const std::vector<double>& diagonal,
                                    const std::array<long long, 6>& retained,
                                    const PinnedOperator& K) {
    BreakdownSearch s(diagonal, retained, K);
    int mechanisms = 0;
    for (int step = 0; step < search_steps && s.p > 0; ++step) {
        if (!s.invert()) return {};
        s.orthonormalise();
        if (s.p == 0) break;
        s.ritz();
        if (s.theta[0] < -zero_level) {
            const Motion m = motion(s, 0, 1);
            char text[300];
            std::snprintf(text, sizeof text,
                          "a motion of %lld node%s in %s whose strain energy is negative (an "
                          "eigenvalue of %.2g of K22 scaled to a unit diagonal); the most at ",
                          m.nodes, m.nodes == 1 ? "" : "s", m.components.c_str(), s.theta[0]);
            return {negative_stiffness(text + node_list(m.largest)), 0, {}};
        }
        int count = 0;
        bool converged = true;
        while (count < s.p && s.theta[count] <= zero_level) {
            converged = converged && s.residual[count] <= zero_level;
            ++count;
        }
        const bool settled = count > 0 && converged && count == mechanisms;
        mechanisms = count;
        if (settled) break;
    }
    if (mechanisms == 0) return {};
    const Motion m = motion(s, 0, mechanisms);
    const bool more = mechanisms == block; // the block may not hold them all
    std::string text = "K22 is singular: ";
    text += mechanisms == 1
                ? "a mechanism moves "
                : std::to_string(mechanisms) + (more ? " or more" : "") + " mechanisms move ";
    text += std::to_string(m.nodes) + (m.nodes == 1 ? " node" : " nodes") +
            (more ? " or more" : "") + " without strain while the retained dofs stay, in " +
            m.components + "; the most at " + node_list(m.largest);
    // The motions in the model's units: x = D^-1/2 y for each column y of the block.
    const size_t n = s.n;
    std::vector<double> motions(static_cast<size_t>(mechanisms) * n);
    for (size_t j = 0; j < static_cast<size_t>(mechanisms); ++j)
        for (size_t k = 0; k < n; ++k) motions[j * n + k] = s.Y[j * n + k] / s.root[k];
    return {text, mechanisms, std::move(motions)};
}
