// The iterative engine on PETSc: CG preconditioned by GAMG with the rigid-body motions as its
// near-null space, refined on the double-double residual.
#include "engines/petsc_condense.h"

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

// ---- the refinement's levels ----
//
// Each correction is solved by CG to a residual reduction of inner_rtol: modest, since CG with a
// residual in double stalls near the conditioning of K22 (on a lattice of 10^6 dofs a plain CG
// solve to 1e-12 left M2 5e-8 from the answer), and each pass of the outer refinement on the
// accurate residual gains about as many digits again. CG's iterations grow with the digits asked
// of it, so a solve from zero costs about as much in few passes as in many; but from the
// geometric start the first residual is the round-off of the data, whose correction needs only to
// be known well enough to show it is below the target: measured on a lattice of 101,400 dofs,
// 1e-6 took 70 iterations a column there for nothing. The refinement stops once the last
// correction, relative to the largest element of T, is below target_error: T is then good to
// that, which is the direct engine's estimate taken the same way. A refinement whose correction
// no longer shrinks stops; when its estimate is above error_limit the run fails rather than
// report a T it cannot vouch for (the solution-accuracy check's own limit is 1e-6; M2 is then good
// to about twice the estimate).
constexpr double inner_rtol = 1e-3;
constexpr double target_error = 1e-13;
constexpr double error_limit = 1e-9;
constexpr int outer_passes = 25;
constexpr PetscInt inner_iterations = 2000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// PETSc started on first use and finalised once, when the process ends. Its signal handlers stay
// off (the program's own, and the sanitizers', keep theirs) and its errors come back as codes,
// printed by no one. PETSC_OPTIONS in the environment is read, so that a benchmark can try
// another preconditioner (-pc_type hypre) without a new build.
struct PetscSession {
    PetscErrorCode started = 1;
    PetscSession() {
        static char name[] = "quorvel", no_handler[] = "-no_signal_handler";
        static char* args[] = {name, no_handler, nullptr};
        int argc = 2;
        char** argv = args;
        started = PetscInitialize(&argc, &argv, nullptr, nullptr);
        if (started == 0) PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    }
    ~PetscSession() {
        if (started == 0) PetscFinalize();
    }
    PetscSession(const PetscSession&) = delete;
    PetscSession& operator=(const PetscSession&) = delete;
};

void check(PetscErrorCode code, const char* what) {
    if (code == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(code, &text, nullptr);
    const std::string message = std::string("the iterative engine (PETSc) failed to ") + what +
                                ": " + (text ? text : "error " + std::to_string(code));
    fail(code == PETSC_ERR_MEM ? ErrorKind::memory : ErrorKind::engine, message);
}

void start_petsc() {
    static PetscSession session;
    check(session.started, "start");
}

// PETSc's objects, destroyed with their scope.
struct MatHandle {
    Mat m = nullptr;
    ~MatHandle() { MatDestroy(&m); }
};
struct VecHandle {
    Vec v = nullptr;
    ~VecHandle() { VecDestroy(&v); }
};
struct KspHandle {
    KSP k = nullptr;
    ~KspHandle() { KSPDestroy(&k); }
};
struct NullSpaceHandle {
    MatNullSpace s = nullptr;
    ~NullSpaceHandle() { MatNullSpaceDestroy(&s); }
};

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

// The rigid-body motions as the multigrid's near-null space: zero at the retained dofs (pinned,
// they belong to no motion of the free dofs), orthonormalised by modified Gram-Schmidt twice
// (PETSc wants them orthonormal); a motion that the others span is dropped.
void near_null_space(const big_vector<double>& motions, const std::array<long long, 6>& retained,
                     Mat A, NullSpaceHandle& space, int& kept) {
    kept = 0;
    if (motions.empty()) return;
    const size_t n = motions.size() / 6;
    std::vector<std::vector<double>> basis;
    for (size_t j = 0; j < 6; ++j) {
        std::vector<double> v(motions.begin() + static_cast<std::ptrdiff_t>(j * n),
                              motions.begin() + static_cast<std::ptrdiff_t>((j + 1) * n));
        for (long long d : retained) v[static_cast<size_t>(d)] = 0.0;
        double before = 0.0;
        for (double x : v) before += x * x;
        for (int twice = 0; twice < 2; ++twice)
            for (const auto& b : basis) {
                double dot = 0.0;
                for (size_t k = 0; k < n; ++k) dot += b[k] * v[k];
                for (size_t k = 0; k < n; ++k) v[k] -= dot * b[k];
            }
        double after = 0.0;
        for (double x : v) after += x * x;
        if (!(after > 1e-20 * before) || !(after > 0.0)) continue;
        const double scale = 1.0 / std::sqrt(after);
        for (double& x : v) x *= scale;
        basis.push_back(std::move(v));
    }
    if (basis.empty()) return;
    std::vector<VecHandle> vecs(basis.size());
    std::vector<Vec> raw;
    for (size_t j = 0; j < basis.size(); ++j) {
        check(MatCreateVecs(A, &vecs[j].v, nullptr), "create the near-null space");
        PetscScalar* x = nullptr;
        check(VecGetArray(vecs[j].v, &x), "fill the near-null space");
        std::copy(basis[j].begin(), basis[j].end(), x);
        check(VecRestoreArray(vecs[j].v, &x), "fill the near-null space");
        raw.push_back(vecs[j].v);
    }
    check(MatNullSpaceCreate(PETSC_COMM_SELF, PETSC_FALSE, static_cast<PetscInt>(raw.size()),
                             raw.data(), &space.s),
          "create the near-null space");
    check(MatSetNearNullSpace(A, space.s), "set the near-null space");
    kept = static_cast<int>(raw.size());
}

// One CG solve of A d = r (n values each) from zero; its reason, iterations, and the extreme Ritz
// values of the preconditioned operator from CG's coefficients (the Lanczos tridiagonal it builds
// on the way), which show a K22 that is not positive definite where CG itself may not: with a
// positive definite preconditioner, P^-1 K22 has K22's inertia, so a Ritz value at or below zero
// is a negative or zero stiffness.
struct InnerSolve {
    KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
    PetscInt iterations = 0;
    double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
};

// A Ritz value of P^-1 K22 this small against the largest is a K22 singular to round-off (a
// mechanism CG would pass over when the loads leave it still): the condition of the preconditioned
// operator of a sound model is some tens to thousands.
constexpr double singular_ritz_ratio = 1e-12;

InnerSolve solve_correction(KSP ksp, Vec b, Vec x, const double* r, double* d, size_t n) {
    PetscScalar* p = nullptr;
    check(VecGetArray(b, &p), "set a right-hand side");
    std::copy(r, r + n, p);
    check(VecRestoreArray(b, &p), "set a right-hand side");
    check(KSPSolve(ksp, b, x), "solve");
    InnerSolve s;
    check(KSPGetConvergedReason(ksp, &s.reason), "solve");
    check(KSPGetIterationNumber(ksp, &s.iterations), "solve");
    if (s.iterations > 0) {
        std::vector<PetscReal> re(static_cast<size_t>(s.iterations) + 1),
            im(static_cast<size_t>(s.iterations) + 1);
        PetscInt count = 0;
        check(KSPComputeEigenvalues(ksp, s.iterations + 1, re.data(), im.data(), &count),
              "estimate the eigenvalues");
        for (PetscInt k = 0; k < count; ++k) {
            s.smallest = std::min(s.smallest, static_cast<double>(re[static_cast<size_t>(k)]));
            s.largest = std::max(s.largest, static_cast<double>(re[static_cast<size_t>(k)]));
        }
    }
    const PetscScalar* q = nullptr;
    check(VecGetArrayRead(x, &q), "read a solution");
    std::copy(q, q + n, d);
    check(VecRestoreArrayRead(x, &q), "read a solution");
    return s;
}

std::string reason_text(KSPConvergedReason reason);

// The loads of the condensation may leave a mechanism of K22 still: CG on that consistent
// singular system converges, and its Krylov space never meets the mechanism. A solve from loads
// spread over every free dof (a fixed pseudo-random vector) meets every direction, and its Ritz
// values show a stiffness at or below zero; allowed a few times the iterations of the longest
// solve of the first pass (`most`), so that a mechanism, which CG cannot converge on, costs no
// more. Its extreme Ritz values also give the condition of the preconditioned K22, for the
// details. The failure found, or "".
std::string probe_stiffness(KSP ksp, Vec b, Vec x, const std::array<long long, 6>& retained,
                            size_t n, PetscInt most, InnerSolve& probe) {
    std::vector<double> loads(n), d(n);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (double& v : loads) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL); // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        v = static_cast<double>(z >> 11) * 0x1p-53 - 0.5;
    }
    for (long long r : retained) loads[static_cast<size_t>(r)] = 0.0;
    check(KSPSetTolerances(ksp, inner_rtol, 0.0, PETSC_DEFAULT, 3 * most + 20),
          "set up the solver");
    probe = solve_correction(ksp, b, x, loads.data(), d.data(), n);
    check(KSPSetTolerances(ksp, inner_rtol, 0.0, PETSC_DEFAULT, inner_iterations),
          "set up the solver");
    if (probe.reason < 0 && probe.reason != KSP_DIVERGED_ITS) return reason_text(probe.reason);
    if (!(probe.smallest > singular_ritz_ratio * probe.largest))
        return "K22 showed a direction of negative or zero stiffness (a Ritz value of the "
               "preconditioned K22 at or below zero)";
    return "";
}

std::string reason_text(KSPConvergedReason reason) {
    switch (reason) {
    case KSP_DIVERGED_INDEFINITE_PC:
    case KSP_DIVERGED_INDEFINITE_MAT:
        return "K22 showed a direction of negative or zero stiffness";
    case KSP_DIVERGED_ITS:
        return "CG did not converge in " + std::to_string(inner_iterations) + " iterations";
    case KSP_DIVERGED_DTOL:
        return "CG diverged";
    case KSP_DIVERGED_NANORINF:
        return "CG met a number that is not finite";
    case KSP_DIVERGED_BREAKDOWN:
        return "CG broke down";
    default:
        return std::string("CG stopped: ") + KSPConvergedReasons[reason];
    }
}

// When CG cannot solve K22: the direct engine's account of why, where its factorisation fits
// (an unconnected part, a mechanism's nodes, a negative stiffness: the messages of quorvel-batch's
// direct engine, word for word); else, or when the direct engine solves it, a failure that says
// what the iterative engine met and what to do. K is as read.
[[noreturn]] void fail_unsolved(SymMatrix& K, const std::array<long long, 6>& retained,
                                bool six_per_node, const std::string& what) {
    const std::string message = "the iterative engine cannot solve K22: " + what;
    try {
        Reduction direct;
        sparse_condense(K, retained, six_per_node, direct);
    } catch (const Error& e) {
        if (e.kind != ErrorKind::memory) throw;
        fail(ErrorKind::model, message + " (the direct engine, which would name the cause, does "
                                         "not fit in memory either: " +
                                   e.message + ")");
    }
    fail(ErrorKind::engine, message + "; the direct engine solves it: use --engine sparse");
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
    start_petsc();
    const auto t0 = Clock::now();
    std::string failure; // what stopped the solution, when it could not be finished
    int passes = 0, kept = 0;
    InnerSolve probe;
    double estimate = std::numeric_limits<double>::quiet_NaN(), setup_time = 0.0;
    std::string iterations, residuals, corrections;
    big_vector<double> X;
    std::string preconditioner;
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
        near_null_space(hints.rigid_motions, retained, A.m, space, kept);
        KspHandle ksp;
        PC pc = nullptr;
        check(KSPCreate(PETSC_COMM_SELF, &ksp.k), "create the solver");
        check(KSPSetOperators(ksp.k, A.m, A.m), "set up the solver");
        check(KSPSetType(ksp.k, KSPCG), "set up the solver");
        check(KSPGetPC(ksp.k, &pc), "set up the solver");
        check(PCSetType(pc, PCGAMG), "set up the multigrid");
        check(KSPSetNormType(ksp.k, KSP_NORM_UNPRECONDITIONED), "set up the solver");
        check(KSPSetTolerances(ksp.k, inner_rtol, 0.0, PETSC_DEFAULT, inner_iterations),
              "set up the solver");
        check(KSPSetComputeEigenvalues(ksp.k, PETSC_TRUE), "set up the solver");
        check(KSPSetFromOptions(ksp.k), "read PETSC_OPTIONS");
        const auto setup = Clock::now();
        check(KSPSetUp(ksp.k), "set up the multigrid");
        setup_time = seconds_since(setup);
        PCType type = nullptr;
        check(PCGetType(pc, &type), "set up the multigrid");
        preconditioner = type;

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
            double rmax = 0.0;
            for (double v : R) rmax = std::max(rmax, std::fabs(v));
            char figure[32];
            std::snprintf(figure, sizeof figure, "%s%.2g", pass ? ", " : "", rmax);
            residuals += figure;
            iterations += pass ? "; " : "";
            for (size_t j = 0; j < 6 && failure.empty(); ++j) {
                const InnerSolve s = solve_correction(ksp.k, b.v, x.v, R.data() + j * un,
                                                      D.data() + j * un, un);
                if (j) iterations += ' ';
                iterations += std::to_string(s.iterations);
                most = std::max(most, s.iterations);
                if (s.reason < 0) failure = reason_text(s.reason);
                else if (!(s.smallest > singular_ritz_ratio * s.largest))
                    failure = "K22 showed a direction of negative or zero stiffness (a Ritz value "
                              "of the preconditioned K22 at or below zero)";
            }
            if (pass == 0 && failure.empty())
                failure = probe_stiffness(ksp.k, b.v, x.v, retained, un, most, probe);
            if (!failure.empty()) break;
            passes = pass + 1;
            const bool go_on = take_correction(X.data(), D.data(), X.size(), pass, last_change,
                                               taken, &estimate);
            char change[32];
            std::snprintf(change, sizeof change, "%s%.2g", pass ? ", " : "", estimate);
            corrections += change;
            if (!go_on || estimate <= target_error) break;
        }
        if (failure.empty() && !(estimate <= error_limit)) {
            char figure[160];
            std::snprintf(figure, sizeof figure,
                          "the refinement stalled at an estimated error of %.2g of T's largest "
                          "element after %d passes",
                          estimate, passes);
            failure = figure;
        }
    }
    if (!failure.empty()) fail_unsolved(K, retained, six_per_node, failure);

    char head[320];
    std::snprintf(head, sizeof head,
                  "iterative: CG preconditioned by %s (block size %d, near-null space %d "
                  "rigid-body motions%s), start %s; setup %.2f s, total %.2f s; %d refinement "
                  "passes on the accurate residual, CG iterations for the six columns: ",
                  preconditioner.c_str(), hints.block_size, kept, kept ? " from the coordinates" : "",
                  hints.start.empty() ? "zero" : "the geometric motions", setup_time,
                  seconds_since(t0), passes);
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "; estimated error of T %.2g; condition of the preconditioned K22 at least %.3g "
                  "(%d CG iterations from spread loads)",
                  estimate, probe.largest / probe.smallest, static_cast<int>(probe.iterations));
    r.details = head + iterations + "; largest residual before each pass " + residuals +
                "; each pass's correction over max |T| " + corrections + tail;
    r.T = std::move(X);
    r.solution_error = estimate;
    r.n = n;
    r.engine = "iterative";
}
