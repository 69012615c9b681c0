// The parts of the iterative engine that quorvel-batch's and quorvel-mpi's drivers share.
#include "engines/petsc_common.h"

#include "model/error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace petsc {

namespace {

// PETSc started on first use and finished once: by finish_iterative_engine, or when the process
// ends. Its signal handlers stay off (the program's own, and the sanitizers', keep theirs) and its
// errors come back as codes, printed by no one. PETSC_OPTIONS in the environment is read, so that
// a benchmark can try another preconditioner (-pc_type hypre) without a new build.
struct Session {
    // Starts nonzero, so finish() calls PetscFinalize only after a PetscInitialize that succeeded.
    PetscErrorCode started = 1;
    bool finished = false;
    Session() {
        // The strings and the argv array are static so that they outlive the constructor, since
        // PetscInitialize receives pointers to them. argc counts the two arguments but not the
        // closing null.
        static char name[] = "quorvel", no_handler[] = "-no_signal_handler";
        static char* args[] = {name, no_handler, nullptr};
        int argc = 2;
        char** argv = args;
        started = PetscInitialize(&argc, &argv, nullptr, nullptr);
        if (started == 0) PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    }
    void finish() {
        // `finished` keeps finish_iterative_engine and the destructor that runs at exit from
        // finalising twice.
        if (started == 0 && !finished) PetscFinalize();
        finished = true;
    }
    ~Session() { finish(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Stays null until start() runs, so finish_iterative_engine does nothing in a run that never used
// PETSc.
Session* session = nullptr;

} // namespace

void start() {
    // Initialised once, on the first call. Every later call only checks the stored code again, so
    // a failed start fails each call that needs PETSc.
    static Session s;
    session = &s;
    check(s.started, "start");
}

void check(PetscErrorCode code, const char* what) {
    if (code == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(code, &text, nullptr);
    const std::string message = std::string("the iterative engine (PETSc) failed to ") + what +
                                ": " + (text ? text : "error " + std::to_string(code));
    // A PETSc memory error becomes ErrorKind::memory, as fail_unsolved's handling of memory errors
    // depends on that kind.
    fail(code == PETSC_ERR_MEM ? ErrorKind::memory : ErrorKind::engine, message);
}

int set_near_null_space(Mat A, const big_vector<double>& motions,
                        const std::array<long long, 6>& retained, NullSpaceHandle& space) {
    if (motions.empty()) return 0;
    PetscInt first = 0, end = 0, n = 0;
    check(MatGetOwnershipRange(A, &first, &end), "create the near-null space");
    check(MatGetSize(A, &n, nullptr), "create the near-null space");
    std::vector<VecHandle> basis(6);
    std::vector<Vec> kept;
    for (size_t j = 0; j < 6; ++j) {
        Vec v = nullptr;
        check(MatCreateVecs(A, &basis[j].v, nullptr), "create the near-null space");
        v = basis[j].v;
        PetscScalar* x = nullptr;
        check(VecGetArray(v, &x), "fill the near-null space");
        // Column j of the whole model starts at j·n. This process copies its own rows of it. For
        // example, with n = 1000 and rows 250 to 499 owned, column 2 is copied from index 2250,
        // 250 values.
        const size_t from = j * static_cast<size_t>(n) + static_cast<size_t>(first);
        std::copy(motions.begin() + static_cast<std::ptrdiff_t>(from),
                  motions.begin() + static_cast<std::ptrdiff_t>(from + static_cast<size_t>(end - first)),
                  x);
        for (long long d : retained)
            if (d >= first && d < end) x[d - first] = 0.0;
        check(VecRestoreArray(v, &x), "fill the near-null space");
        PetscReal before = 0.0, after = 0.0;
        check(VecNorm(v, NORM_2, &before), "orthonormalise the near-null space");
        for (int twice = 0; twice < 2; ++twice)
            for (Vec b : kept) {
                PetscScalar dot = 0.0;
                check(VecDot(v, b, &dot), "orthonormalise the near-null space");
                check(VecAXPY(v, -dot, b), "orthonormalise the near-null space");
            }
        check(VecNorm(v, NORM_2, &after), "orthonormalise the near-null space");
        // A motion whose remaining length is 1e-10 of its first length or less, or whose length is
        // zero or NaN, is dropped. VecDot and VecNorm are global reductions, so every process
        // takes the same branch and keeps the same count.
        if (!(after * after > 1e-20 * before * before) || !(after > 0.0)) continue;
        check(VecScale(v, 1.0 / after), "orthonormalise the near-null space");
        kept.push_back(v);
    }
    // Neither an empty near-null space nor one with all motions dropped is set on A. `basis`
    // destroys its vectors at return either way.
    if (kept.empty()) return 0;
    MPI_Comm comm = MPI_COMM_NULL;
    check(PetscObjectGetComm(reinterpret_cast<PetscObject>(A), &comm), "create the near-null space");
    check(MatNullSpaceCreate(comm, PETSC_FALSE, static_cast<PetscInt>(kept.size()), kept.data(),
                             &space.s),
          "create the near-null space");
    check(MatSetNearNullSpace(A, space.s), "set the near-null space");
    return static_cast<int>(kept.size());
}

// The tolerances and types are set before KSPSetFromOptions so that PETSC_OPTIONS can override
// them. The timing covers only KSPSetUp, which builds the multigrid. The preconditioner's name is
// read back afterwards because the options may have changed its type.
void set_up_cg(MPI_Comm comm, Mat A, KspHandle& ksp, std::string& preconditioner,
               double& setup_time) {
    PC pc = nullptr;
    check(KSPCreate(comm, &ksp.k), "create the solver");
    check(KSPSetOperators(ksp.k, A, A), "set up the solver");
    check(KSPSetType(ksp.k, KSPCG), "set up the solver");
    check(KSPGetPC(ksp.k, &pc), "set up the solver");
    check(PCSetType(pc, PCGAMG), "set up the multigrid");
    check(KSPSetNormType(ksp.k, KSP_NORM_UNPRECONDITIONED), "set up the solver");
    check(KSPSetTolerances(ksp.k, inner_rtol, 0.0, PETSC_DEFAULT, inner_iterations),
          "set up the solver");
    check(KSPSetComputeEigenvalues(ksp.k, PETSC_TRUE), "set up the solver");
    check(KSPSetFromOptions(ksp.k), "read PETSC_OPTIONS");
    const auto setup = std::chrono::steady_clock::now();
    check(KSPSetUp(ksp.k), "set up the multigrid");
    setup_time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - setup).count();
    PCType type = nullptr;
    check(PCGetType(pc, &type), "set up the multigrid");
    preconditioner = type;
}

// Each process copies only its `local` rows into b and back out of x. Room for one more value than
// the iteration count is made for the eigenvalue estimates, and only their real parts are used.
InnerSolve solve_correction(KSP ksp, Vec b, Vec x, const double* r, double* d, size_t local) {
    PetscScalar* p = nullptr;
    check(VecGetArray(b, &p), "set a right-hand side");
    std::copy(r, r + local, p);
    check(VecRestoreArray(b, &p), "set a right-hand side");
    check(KSPSolve(ksp, b, x), "solve");
    InnerSolve s;
    check(KSPGetConvergedReason(ksp, &s.reason), "solve");
    check(KSPGetIterationNumber(ksp, &s.iterations), "solve");
    // With no iterations, smallest stays at infinity and largest at 0, which solve_failure and
    // probe_stiffness treat as no failure.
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
    std::copy(q, q + local, d);
    check(VecRestoreArrayRead(x, &q), "read a solution");
    return s;
}

namespace {

// A Ritz value of P^-1 K22 this small against the largest is a K22 singular to round-off (a
// mechanism CG would pass over when the loads leave it still): the condition of the preconditioned
// operator of a sound model is some tens to thousands.
constexpr double singular_ritz_ratio = 1e-12;

const char* const ritz_at_or_below_zero =
    "K22 showed a direction of negative or zero stiffness (a Ritz value of the preconditioned K22 "
    "at or below zero)";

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
        // Any other reason is reported by PETSc's own name for it.
        return std::string("CG stopped: ") + KSPConvergedReasons[reason];
    }
}

} // namespace

std::string solve_failure(const InnerSolve& s) {
    // A negative reason is a divergence. A positive one converged, but its Ritz values are still
    // checked.
    if (s.reason < 0) return reason_text(s.reason);
    // Negated so that NaN Ritz values also fail. For example, with largest 200, a smallest of
    // 1e-11 is below 2e-10, so the solve fails.
    if (!(s.smallest > singular_ritz_ratio * s.largest)) return ritz_at_or_below_zero;
    return "";
}

std::string probe_stiffness(KSP ksp, Vec b, Vec x, const std::array<long long, 6>& retained,
                            PetscInt first, size_t local, PetscInt most, InnerSolve& probe) {
    std::vector<double> loads(local), d(local);
    for (size_t k = 0; k < local; ++k) {
        // splitmix64, its state after the dof's place in the whole model
        uint64_t z = 0x9e3779b97f4a7c15ULL * (static_cast<uint64_t>(first) + k + 2);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        // The top 53 bits, scaled by 2^-53, give [0, 1). Less 0.5, the loads lie in [-0.5, 0.5).
        loads[k] = static_cast<double>(z >> 11) * 0x1p-53 - 0.5;
    }
    for (long long r : retained)
        if (r >= first && r < first + static_cast<long long>(local))
            loads[static_cast<size_t>(r - first)] = 0.0;
    // Raises the cap only for the probe. It is set back to inner_iterations afterwards, so later
    // corrections keep the usual cap.
    check(KSPSetTolerances(ksp, inner_rtol, 0.0, PETSC_DEFAULT, 3 * most + 20),
          "set up the solver");
    probe = solve_correction(ksp, b, x, loads.data(), d.data(), local);
    check(KSPSetTolerances(ksp, inner_rtol, 0.0, PETSC_DEFAULT, inner_iterations),
          "set up the solver");
    // Reaching the iteration cap is not a failure here. Its Ritz values are checked like any other
    // solve's.
    if (probe.reason < 0 && probe.reason != KSP_DIVERGED_ITS) return reason_text(probe.reason);
    if (!(probe.smallest > singular_ritz_ratio * probe.largest)) return ritz_at_or_below_zero;
    return "";
}

std::string stalled(double estimate, int passes) {
    // For example, an estimate of 3e-9 after 25 passes fails with "3e-09 … after 25 passes", while
    // 5e-10 gives "".
    if (estimate <= error_limit) return "";
    char figure[160];
    std::snprintf(figure, sizeof figure,
                  "the refinement stalled at an estimated error of %.2g of T's largest element "
                  "after %d passes",
                  estimate, passes);
    return figure;
}

[[noreturn]] void fail_unsolved(const std::string& what, const std::function<void()>& direct) {
    const std::string message = "the iterative engine cannot solve K22: " + what;
    try {
        // `direct` is expected to throw its own failure, which passes on unchanged unless it is a
        // memory error.
        direct();
    } catch (const Error& e) {
        if (e.kind != ErrorKind::memory) throw;
        // Thrown from inside the handler, so the engine failure below follows only when `direct`
        // returns.
        fail(ErrorKind::model, message + " (the direct engine, which would name the cause, does "
                                         "not fit in memory either: " +
                                   e.message + ")");
    }
    fail(ErrorKind::engine, message + "; the direct engine solves it: use --engine sparse");
}

void note_figure(std::string& list, double value) {
    char figure[32];
    // The comma appears only after the first figure. For example, 0.001 then 8.3e-6 gives "0.001,
    // 8.3e-06".
    std::snprintf(figure, sizeof figure, "%s%.2g", list.empty() ? "" : ", ", value);
    list += figure;
}

void note_largest(std::string& list, const double* values, size_t count) {
    // Starts at 0, so zero values give "0".
    double largest = 0.0;
    for (size_t k = 0; k < count; ++k) largest = std::max(largest, std::fabs(values[k]));
    note_figure(list, largest);
}

std::string details(const IterativeFigures& f) {
    char head[320];
    std::snprintf(head, sizeof head,
                  "iterative: CG preconditioned by %s (block size %d, near-null space %d "
                  "rigid-body motions%s), start %s; setup %.2f s, total %.2f s; %d refinement "
                  "passes on the accurate residual, CG iterations for the six columns: ",
                  f.preconditioner.c_str(), f.block_size, f.near_null,
                  f.near_null ? " from the coordinates" : "",
                  f.geometric_start ? "the geometric motions" : "zero", f.setup_time,
                  f.total_time, f.passes);
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "; estimated error of T %.2g; condition of the preconditioned K22 at least %.3g "
                  "(%d CG iterations from spread loads)",
                  f.estimate, f.probe_largest / f.probe_smallest, f.probe_iterations);
    // The three lists can grow with the number of passes, so they are joined as strings rather
    // than formatted into the fixed buffers.
    return head + f.iterations + "; largest residual before each pass " + f.residuals +
           "; each pass's correction over max |T| " + f.corrections + tail;
}

} // namespace petsc

void finish_iterative_engine() {
    // Session::finish marks the session finished, so its destructor at exit does not finalise
    // PETSc a second time.
    if (petsc::session) petsc::session->finish();
}
