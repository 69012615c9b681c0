// The iterative engine on PETSc: CG preconditioned by GAMG with the rigid-body motions as its
// near-null space, refined on the double-double residual.
#include "engines/petsc_condense.h"

#include "engines/petsc_common.h"

#include "engines/cholmod.h"
#include "engines/condensation.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <petscksp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace petsc;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

bool is_retained(const std::array<long long, 6>& retained, long long d) {
    return std::find(retained.begin(), retained.end(), d) != retained.end();
}

// K with the retained dofs pinned for the solution: their rows and columns hold only K's own
// diagonal (a diagonal scaled like K's keeps the multigrid's node blocks and smoothers sound,
// where the identity would be a row of another scale), until the values saved here go back.
struct PinnedInPlace {
    SymMatrix& K;
    std::vector<std::pair<size_t, double>> saved; // position in K.val, value as read
    big_vector<Triplet> coupling;                 // the entries of the retained rows and columns
    double diagonal[6] = {};
    PinnedInPlace(SymMatrix& matrix, const std::array<long long, 6>& retained) : K(matrix) {
        for (long long c = 0; c < K.n; ++c)
            for (int64_t p = K.colptr[static_cast<size_t>(c)];
                 p < K.colptr[static_cast<size_t>(c) + 1]; ++p) {
                const long long row = K.row[static_cast<size_t>(p)];
                if (!is_retained(retained, row) && !is_retained(retained, c)) continue;
                double& v = K.val[static_cast<size_t>(p)];
                coupling.push_back({static_cast<int32_t>(row), static_cast<int32_t>(c), v});
                if (row == c) {
                    const auto at = std::find(retained.begin(), retained.end(), c);
                    diagonal[at - retained.begin()] = v;
                    continue;
                }
                saved.push_back({static_cast<size_t>(p), v});
                v = 0.0;
            }
    }
    ~PinnedInPlace() {
        for (const auto& [p, v] : saved) K.val[p] = v;
    }
    PinnedInPlace(const PinnedInPlace&) = delete;
    PinnedInPlace& operator=(const PinnedInPlace&) = delete;
};

// The pinned K as a PETSc matrix of both triangles (GAMG takes AIJ), its exact zeros (the pinned
// couplings) left out. The upper triangle by columns is the lower one by rows: row c's entries up
// to the diagonal are column c's, those beyond are added from the later columns in order, so that
// every row comes out sorted.
void petsc_matrix(const SymMatrix& K, int block_size, MatHandle& A) {
    const size_t n = static_cast<size_t>(K.n);
    std::vector<PetscInt> count(n + 1, 0);
    for (size_t c = 0; c < n; ++c)
        for (int64_t p = K.colptr[c]; p < K.colptr[c + 1]; ++p) {
            if (K.val[static_cast<size_t>(p)] == 0.0) continue;
            const size_t r = static_cast<size_t>(K.row[static_cast<size_t>(p)]);
            ++count[c + 1];
            if (r != c) ++count[r + 1];
        }
    double total = 0.0;
    for (size_t k = 0; k < n; ++k) total += static_cast<double>(count[k + 1]);
    if (total >= static_cast<double>(std::numeric_limits<PetscInt>::max()))
        fail(ErrorKind::engine, "the iterative engine's PETSc build takes at most 2^31 - 1 "
                                "nonzeros and K has " +
                                    std::to_string(static_cast<long long>(total)));
    for (size_t k = 0; k < n; ++k) count[k + 1] += count[k];
    std::vector<PetscInt> columns(static_cast<size_t>(count[n]));
    std::vector<PetscScalar> values(columns.size());
    std::vector<PetscInt> next(count.begin(), count.end() - 1);
    auto put = [&](size_t row, size_t col, double v) {
        const size_t at = static_cast<size_t>(next[row]++);
        columns[at] = static_cast<PetscInt>(col);
        values[at] = v;
    };
    for (size_t c = 0; c < n; ++c)
        for (int64_t p = K.colptr[c]; p < K.colptr[c + 1]; ++p)
            if (K.val[static_cast<size_t>(p)] != 0.0)
                put(c, static_cast<size_t>(K.row[static_cast<size_t>(p)]),
                    K.val[static_cast<size_t>(p)]);
    for (size_t c = 0; c < n; ++c)
        for (int64_t p = K.colptr[c]; p < K.colptr[c + 1]; ++p) {
            const size_t r = static_cast<size_t>(K.row[static_cast<size_t>(p)]);
            if (r != c && K.val[static_cast<size_t>(p)] != 0.0)
                put(r, c, K.val[static_cast<size_t>(p)]);
        }
    const PetscInt size = static_cast<PetscInt>(n);
    check(MatCreate(PETSC_COMM_SELF, &A.m), "create the matrix");
    check(MatSetSizes(A.m, size, size, size, size), "size the matrix");
    check(MatSetType(A.m, MATSEQAIJ), "create the matrix");
    check(MatSetBlockSize(A.m, block_size), "set the matrix's block size");
    check(MatSeqAIJSetPreallocationCSR(A.m, count.data(), columns.data(), values.data()),
          "fill the matrix");
    check(MatSetOption(A.m, MAT_SYMMETRIC, PETSC_TRUE), "mark the matrix symmetric");
    check(MatSetOption(A.m, MAT_SPD, PETSC_TRUE), "mark the matrix positive definite");
}

} // namespace

bool iterative_engine_built() {
    return true;
}

void iterative_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                        const IterativeHints& hints, Reduction& r) {
    const long long n = K.n;
    const size_t un = static_cast<size_t>(n);
    const DiagonalFaults faults = nonpositive_diagonals(K, retained, 0, n);
    if (faults.count > 0)
        fail_nonpositive_diagonal(faults, six_per_node ? "reference node's" : "retained ones");
    start();
    const auto t0 = Clock::now();
    std::string failure; // what stopped the solution, when it could not be finished
    IterativeFigures f;
    f.block_size = hints.block_size;
    f.geometric_start = !hints.start.empty();
    InnerSolve probe;
    big_vector<double> X;
    {
        PinnedInPlace pinned(K, retained);
        // The right-hand sides of the pinned K: the retained rows carry their diagonal times the
        // unit motion, so that the solution holds the identity there.
        big_vector<double> B = right_hand_sides(n, retained, pinned.coupling);
        for (size_t j = 0; j < 6; ++j)
            B[j * un + static_cast<size_t>(retained[j])] = pinned.diagonal[j];
        const int block = hints.block_size > 1 && n % hints.block_size == 0 ? hints.block_size : 1;

        MatHandle A;
        petsc_matrix(K, block, A);
        NullSpaceHandle space;
        f.near_null = set_near_null_space(A.m, hints.rigid_motions, retained, space);
        KspHandle ksp;
        set_up_cg(PETSC_COMM_SELF, A.m, ksp, f.preconditioner, f.setup_time);

        X = hints.start.size() == un * 6 ? hints.start : big_vector<double>(un * 6, 0.0);
        for (size_t j = 0; j < 6; ++j)
            for (size_t i = 0; i < 6; ++i)
                X[j * un + static_cast<size_t>(retained[i])] = i == j ? 1.0 : 0.0;
        VecHandle b, x;
        check(MatCreateVecs(A.m, &x.v, &b.v), "create the vectors");
        big_vector<double> R(un * 6), D(un * 6);
        double last_change = 0.0;
        int taken = 0;
        PetscInt most = 0; // CG iterations of the longest solve of the first pass
        for (int pass = 0; pass < outer_passes && failure.empty(); ++pass) {
            accurate_residual(K, X.data(), B.data(), R.data());
            note_largest(f.residuals, R.data(), R.size());
            f.iterations += pass ? "; " : "";
            for (size_t j = 0; j < 6 && failure.empty(); ++j) {
                const InnerSolve s = solve_correction(ksp.k, b.v, x.v, R.data() + j * un,
                                                      D.data() + j * un, un);
                if (j) f.iterations += ' ';
                f.iterations += std::to_string(s.iterations);
                most = std::max(most, s.iterations);
                failure = solve_failure(s);
            }
            if (pass == 0 && failure.empty())
                failure = probe_stiffness(ksp.k, b.v, x.v, retained, 0, un, most, probe);
            if (!failure.empty()) break;
            f.passes = pass + 1;
            const bool go_on = take_correction(X.data(), D.data(), X.size(), pass, last_change,
                                               taken, &f.estimate);
            note_figure(f.corrections, f.estimate);
            if (!go_on || f.estimate <= target_error) break;
        }
        if (failure.empty()) failure = stalled(f.estimate, f.passes);
    }
    if (!failure.empty())
        fail_unsolved(failure, [&] {
            Reduction direct;
            sparse_condense(K, retained, six_per_node, direct);
        });

    f.total_time = seconds_since(t0);
    f.probe_iterations = static_cast<int>(probe.iterations);
    f.probe_smallest = probe.smallest;
    f.probe_largest = probe.largest;
    r.details = details(f);
    r.T = std::move(X);
    r.solution_error = f.estimate;
    r.n = n;
    r.engine = "iterative";
}
