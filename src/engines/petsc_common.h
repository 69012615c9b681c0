// What the iterative engine's two drivers share, quorvel-batch's on one process and quorvel-mpi's
// over the MPI ranks: the PETSc session and its error check, PETSc's objects held by scope, the
// near-null space of the multigrid, CG with GAMG set up, one CG solve with the Ritz values that
// show a stiffness at or below zero, the probe from spread loads, and the words of a failure.
// Only the engines' PETSc sources include it.
#pragma once

#include "engines/petsc_condense.h"

#include <petscksp.h>

#include <array>
#include <functional>
#include <limits>
#include <string>

namespace petsc {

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

// Starts PETSc on first use (on every rank of PETSC_COMM_WORLD at once); finished by
// finish_iterative_engine (petsc_condense.h) or when the process ends.
void start();
// Fails (Error) when a PETSc call returned an error: `what` the engine failed to do.
void check(PetscErrorCode code, const char* what);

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

// The rigid-body motions (n x 6, column-major, of the whole model) as A's near-null space, each
// process taking A's rows it owns: zero at the retained dofs (pinned, they belong to no motion of
// the free dofs), orthonormalised by modified Gram-Schmidt twice over all A's rows (PETSc wants
// them orthonormal); a motion that the others span is dropped. Returns how many were kept.
int set_near_null_space(Mat A, const big_vector<double>& motions,
                        const std::array<long long, 6>& retained, NullSpaceHandle& space);

// CG preconditioned by GAMG on A, the residual unpreconditioned, solved to inner_rtol, the Ritz
// values kept, PETSC_OPTIONS read, set up. The preconditioner's name and the setup's time out.
void set_up_cg(MPI_Comm comm, Mat A, KspHandle& ksp, std::string& preconditioner,
               double& setup_time);

// One CG solve of A d = r (each process its `local` rows) from zero; its reason, iterations, and
// the extreme Ritz values of the preconditioned operator from CG's coefficients (the Lanczos
// tridiagonal it builds on the way), which show a K22 that is not positive definite where CG
// itself may not: with a positive definite preconditioner, P^-1 K22 has K22's inertia, so a Ritz
// value at or below zero is a negative or zero stiffness.
struct InnerSolve {
    KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
    PetscInt iterations = 0;
    double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
};
InnerSolve solve_correction(KSP ksp, Vec b, Vec x, const double* r, double* d, size_t local);

// What stopped one solve, or "" when it went through: CG's own failure, or a Ritz value that shows
// a stiffness at or below zero.
std::string solve_failure(const InnerSolve& s);

// The loads of the condensation may leave a mechanism of K22 still: CG on that consistent
// singular system converges, and its Krylov space never meets the mechanism. A solve from loads
// spread over every free dof (a fixed pseudo-random vector, the same for each dof however the
// rows are shared out) meets every direction, and its Ritz values show a stiffness at or below
// zero; allowed a few times the iterations of the longest solve of the first pass (`most`), so
// that a mechanism, which CG cannot converge on, costs no more. Its extreme Ritz values also give
// the condition of the preconditioned K22, for the details. This process holds rows
// [first, first + local). The failure found, or "".
std::string probe_stiffness(KSP ksp, Vec b, Vec x, const std::array<long long, 6>& retained,
                            PetscInt first, size_t local, PetscInt most, InnerSolve& probe);

// The failure of a refinement that stalled above error_limit, or "".
std::string stalled(double estimate, int passes);

// When CG cannot solve K22 (`what` it met): runs `direct`, the direct engine on the same K22,
// whose failure (an unconnected part, a mechanism's nodes, a negative stiffness: the messages of
// quorvel-batch's direct engine, word for word) is passed on; when it does not fit in memory
// either, or solves K22, a failure that says what the iterative engine met and what to do.
[[noreturn]] void fail_unsolved(const std::string& what, const std::function<void()>& direct);

// Adds a figure to a list of the details ("1e-3, 8.3e-06"): `value`, or the largest magnitude of
// `count` values.
void note_figure(std::string& list, double value);
void note_largest(std::string& list, const double* values, size_t count);

// The details of a solution for --verbose, the same in both programs.
std::string details(const IterativeFigures& f);

} // namespace petsc
