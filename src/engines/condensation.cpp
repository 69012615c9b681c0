// K condensed onto six retained dofs on the sparse solver, and the rules of the condensation that
// every engine shares: the diagonal check, the right-hand sides, an unconnected part named, a
// breakdown explained.
#include "engines/condensation.h"

#include "engines/cholmod.h"
#include "engines/mechanism_search.h"
#include "engines/memory_room.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool is_retained(const std::array<long long, 6>& retained, long long d) {
    return std::find(retained.begin(), retained.end(), d) != retained.end();
}

// The place of a dof among the retained ones, 0..5, or -1.
long long slot(const std::array<long long, 6>& retained, long long d) {
    const auto at = std::find(retained.begin(), retained.end(), d);
    return at == retained.end() ? -1 : static_cast<long long>(at - retained.begin());
}

} // namespace

DiagonalFaults nonpositive_diagonals(const SymMatrix& K, const std::array<long long, 6>& retained,
                                     long long first, long long end) {
    DiagonalFaults faults;
    for (long long c = first; c < end; ++c) {
        if (is_retained(retained, c)) continue;
        // Rows are sorted in a column: the diagonal, when stored, is the column's last entry.
        const int64_t last = K.colptr[static_cast<size_t>(c) + 1] - 1;
        const double d =
            last >= K.colptr[static_cast<size_t>(c)] && K.row[static_cast<size_t>(last)] == c
                ? K.val[static_cast<size_t>(last)]
                : 0.0;
        if (!(d > 0.0) && faults.count++ == 0) faults.first = c, faults.value = d;
    }
    return faults;
}

void fail_nonpositive_diagonal(const DiagonalFaults& faults, const char* whose) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", faults.value);
    fail(ErrorKind::model, "K22 is not positive definite: " + dof_name(faults.first) +
                               " has a diagonal stiffness of " + value +
                               (faults.count > 1 ? " (and " + std::to_string(faults.count - 1) +
                                                       " more dofs have no positive diagonal)"
                                                 : std::string()) +
                               "; every dof but the " + whose + " needs stiffness");
}

big_vector<double> right_hand_sides(long long n, const std::array<long long, 6>& retained,
                                    const big_vector<Triplet>& coupling) {
    big_vector<double> B(static_cast<size_t>(n) * 6, 0.0);
    for (int j = 0; j < 6; ++j)
        B[static_cast<size_t>(j * n + retained[static_cast<size_t>(j)])] = 1.0;
    for (const Triplet& t : coupling) {
        const long long sr = slot(retained, t.row), sc = slot(retained, t.col);
        if (sc >= 0 && sr < 0) B[static_cast<size_t>(sc * n + t.row)] = -t.value;
        if (sr >= 0 && sc < 0) B[static_cast<size_t>(sr * n + t.col)] = -t.value;
    }
    return B;
}

void fail_if_loose(const SymMatrix& K, const big_vector<double>& B,
                   const std::array<long long, 6>& retained, long long failed) {
    const size_t n = static_cast<size_t>(K.n);
    std::vector<size_t> parent(n);
    for (size_t k = 0; k < n; ++k) parent[k] = k;
    auto root = [&](size_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    };
    for (size_t c = 0; c < n; ++c)
        for (int64_t p = K.colptr[c]; p < K.colptr[c + 1]; ++p) {
            const size_t row = static_cast<size_t>(K.row[static_cast<size_t>(p)]);
            if (row != c && K.val[static_cast<size_t>(p)] != 0.0) parent[root(row)] = root(c);
        }
    if (failed < 0 || failed >= K.n || is_retained(retained, failed)) return;
    const size_t part = root(static_cast<size_t>(failed));
    std::vector<long long> members;
    for (size_t k = 0; k < n; ++k) {
        if (root(k) != part) continue;
        for (size_t j = 0; j < 6; ++j)
            if (B[j * n + k] != 0.0) return; // held through the retained dofs: a mechanism
        members.push_back(static_cast<long long>(k));
    }
    std::string names;
    for (size_t k = 0; k < members.size() && k < 3; ++k)
        names += (k ? ", " : "") + dof_name(members[k]);
    fail(ErrorKind::model, "K22 is singular: an unconnected part of " +
                               std::to_string(members.size()) +
                               " dofs is joined to nothing the retained dofs hold (" + names +
                               (members.size() > 3 ? ", ..." : "") + ")");
}

std::string unexplained_breakdown(const std::string& how) {
    return "K22 is not positive definite: the factorisation " + how +
           " (the model has a mechanism, an unconnected part or a negative stiffness)";
}

namespace {

// The retained dofs pinned in K for the factorisation: their rows and columns hold the identity
// until the values saved here go back.
struct Pinned {
    SymMatrix& K;
    std::vector<std::pair<size_t, double>> saved; // position in K.val, value as read
    explicit Pinned(SymMatrix& matrix) : K(matrix) {}
    ~Pinned() {
        for (const auto& [p, v] : saved) K.val[p] = v;
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
};

// Pins the six retained dofs in K and returns the right-hand sides: K with the retained rows and
// columns replaced by the identity then gives T = [I; -K22^-1 K21] in the files' own numbering
// from one solve.
big_vector<double> pin_retained(Pinned& pinned, const std::array<long long, 6>& retained) {
    SymMatrix& K = pinned.K;
    big_vector<Triplet> coupling;
    for (long long c = 0; c < K.n; ++c)
        for (int64_t p = K.colptr[static_cast<size_t>(c)]; p < K.colptr[static_cast<size_t>(c) + 1];
             ++p) {
            const long long row = K.row[static_cast<size_t>(p)];
            if (!is_retained(retained, row) && !is_retained(retained, c)) continue;
            double& v = K.val[static_cast<size_t>(p)];
            coupling.push_back({static_cast<int32_t>(row), static_cast<int32_t>(c), v});
            pinned.saved.push_back({static_cast<size_t>(p), v});
            v = row == c ? 1.0 : 0.0;
        }
    return right_hand_sides(K.n, retained, coupling);
}

[[noreturn]] void fail_breakdown_at(long long dof) {
    fail(ErrorKind::model, unexplained_breakdown("broke down at " + dof_name(dof)));
}

// After the factorisation of K22 broke down (and no unconnected part explains it): factorises K22
// with the shift on its diagonal and finds by inverse iteration what broke it down, to name the
// nodes of a mechanism or tell a negative stiffness. K is pinned; its values are as they were on
// return. Runs only on a failure, at the cost of about one more factorisation.
//
// A breakdown at a pivot zero to round-off rather than negative may be no mechanism at all but a
// very soft model: when the search finds nothing there, this returns, and the caller factorises
// again accepting the pivot, leaving the figure to the checks of the solution.
void explain_breakdown(SymMatrix& K, const std::array<long long, 6>& retained,
                       SparseCondenser& solver) {
    const long long failed = solver.failed_dof();
    const bool zero_pivot = solver.zero_pivot();
    if (K.n <= 6) fail_breakdown_at(failed);
    const size_t n = static_cast<size_t>(K.n);
    std::vector<double> diagonal(n);
    for (size_t c = 0; c < n; ++c) diagonal[c] = K.val[static_cast<size_t>(K.colptr[c + 1] - 1)];
    {
        // The shift added to the diagonal for the factorisation only.
        std::vector<std::pair<size_t, double>> saved;
        for (size_t c = 0; c < n; ++c) {
            const size_t at = static_cast<size_t>(K.colptr[c + 1] - 1);
            saved.push_back({at, K.val[at]});
            K.val[at] += breakdown_shift * K.val[at];
        }
        struct Restore {
            SymMatrix& K;
            std::vector<std::pair<size_t, double>>& saved;
            ~Restore() {
                for (const auto& [at, v] : saved) K.val[at] = v;
            }
        } restore{K, saved};
        solver.clear_breakdown();
        solver.factorise(K);
    }
    if (solver.info() == SparseStatus::not_positive_definite)
        fail(ErrorKind::model,
             negative_beyond_shift("breaks down, at " + dof_name(solver.failed_dof())));
    if (solver.info() != SparseStatus::ok) fail_breakdown_at(failed);
    PinnedOperator pinned;
    pinned.solve = [&](const big_vector<double>& B, big_vector<double>& X) {
        solver.solve(B, X);
        return solver.info() == SparseStatus::ok;
    };
    pinned.multiply = [&](const double* X, double* W, int cols) { sym_multiply(K, X, W, cols); };
    BreakdownCause found = find_breakdown_cause(diagonal, retained, pinned);
    if (found.mechanisms > 0) {
        MechanismFound m;
        m.kind = ErrorKind::model;
        m.message = found.message;
        m.mechanisms = found.mechanisms;
        m.motions = std::move(found.motions);
        throw m;
    }
    if (!found.message.empty()) fail(ErrorKind::model, found.message);
    if (!zero_pivot) fail_breakdown_at(failed);
}

// The message of a condensation of K22 that failed for want of memory or in CHOLMOD.
[[noreturn]] void fail_condensation(const SparseCondenser& solver) {
    const std::string step = solver.failed_step();
    if (solver.info() == SparseStatus::out_of_memory)
        fail(ErrorKind::memory, "not enough memory for the sparse " + step + " of K22");
    fail(ErrorKind::engine, "the sparse " + step + " of K22 failed: " + solver.message());
}

} // namespace

void sparse_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                     Reduction& r, double share) {
    const long long n = K.n;
    const DiagonalFaults faults = nonpositive_diagonals(K, retained, 0, n);
    if (faults.count > 0)
        fail_nonpositive_diagonal(faults, six_per_node ? "reference node's" : "retained ones");
    Pinned pinned(K);
    const big_vector<double> B = pin_retained(pinned, retained);

    SparseCondenser solver;
    solver.analyse(K, six_per_node);
    // A condensation that cannot fit is refused with the figures, not left to the system's
    // out-of-memory killer: what it adds at its peak against what the run may still take.
    MemoryPeak peak;
    peak.factor = solver.factor_bytes();
    peak.workspace = solver.workspace_bytes();
    peak.solution = solution_bytes(n);
    const MemoryRoom room = memory_room();
    if (solver.info() == SparseStatus::ok && peak.added() > room.bytes)
        fail(ErrorKind::memory, factor_beyond_memory(peak, n, room));
    if (solver.info() == SparseStatus::ok && peak.added() > share * room.bytes)
        fail(ErrorKind::memory, factor_without_room(peak, room, share));
    solver.factorise(K);
    solver.solve(B, r.T);
    solver.refine(K, B, r.T);
    if (solver.info() == SparseStatus::not_positive_definite) {
        fail_if_loose(K, B, retained, solver.failed_dof());
        explain_breakdown(K, retained, solver);
        // A pivot zero to round-off that no mechanism explains: the factorisation as it comes.
        solver.clear_breakdown();
        solver.accept_small_pivots();
        solver.factorise(K);
        solver.solve(B, r.T);
        solver.refine(K, B, r.T);
    }
    if (solver.info() != SparseStatus::ok) fail_condensation(solver);
    char memory[160];
    std::snprintf(memory, sizeof memory,
                  "; memory estimated: factor %s, workspace %s, solution %s, %s free before",
                  readable_bytes(peak.factor).c_str(), readable_bytes(peak.workspace).c_str(),
                  readable_bytes(peak.solution).c_str(), readable_bytes(room.bytes).c_str());
    r.details = solver.details() + memory;
    r.solution_error = solver.estimated_error();
    r.n = n;
    r.engine = "sparse";
    // The retained rows are exactly the identity.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            r.T[static_cast<size_t>(j * n + retained[static_cast<size_t>(i)])] = i == j ? 1.0 : 0.0;
}

void project_sparse_mass(const SymMatrix& M, Reduction& r) {
    const size_t n = static_cast<size_t>(r.n);
    big_vector<double> MT(n * 6);
    sym_multiply(M, r.T.data(), MT.data(), 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) sum += r.T[i * n + k] * MT[j * n + k];
            r.M2[i][j] = sum;
        }
}

void write_transformation(const Reduction& r, FILE* f, const std::string& path) {
    std::fprintf(f, "%%%%MatrixMarket matrix array real general\n");
    std::fprintf(f, "%% rigid-body transformation T about node %lld, %s engine\n", r.node,
                 r.engine.c_str());
    std::fprintf(f, "%lld 6\n", r.n);
    for (double v : r.T) std::fprintf(f, "%.17g\n", v);
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f))
        fail(ErrorKind::output,
             path + ": could not be written: " + std::strerror(errno ? errno : EIO));
}
