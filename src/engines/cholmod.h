// The sparse solver of quorvel-batch: a sparse Cholesky factorisation (CHOLMOD) of a symmetric
// positive definite matrix. SparseCondenser shows the solver's steps and reports how they went as
// a status; the condensation of a model on it (engines/condensation.h) throws a bad status as
// Error.
#pragma once

#include "model/big_memory.h"
#include "model/sym_matrix.h"

#include <cstddef>
#include <memory>
#include <string>

// A pivot below this share of its column's diagonal is zero to round-off: the factorisation
// then breaks down as on a negative pivot. (Reasons in cholmod.cpp.)
inline constexpr double zero_pivot_ratio = 1e-11;

// How a SparseCondenser's steps went.
enum class SparseStatus {
    ok,
    not_positive_definite, // the factorisation broke down at failed_dof(): a pivot that is
                           // negative or zero to round-off (below zero_pivot_ratio)
    out_of_memory,
    failed // CHOLMOD refused, see message()
};

// Solves A X = B for six right-hand sides (n x 6, column-major) with a sparse Cholesky
// factorisation of the symmetric positive definite A, in steps:
//   analyse    a fill-reducing ordering, METIS nested dissection on the graph of the nodes with
//              each node's six dofs kept together (CHOLMOD's own choice when METIS cannot run),
//              and the symbolic factorisation;
//   factorise  the numeric factorisation of A, whose pattern must be the analysed one;
//   solve      X = A^-1 B;
//   refine     iterative refinement of X with a residual formed in double-double.
// A step that fails sets info() and leaves its output as it was; the steps after a failed one
// do nothing, so info() names the first failure. Nothing is printed and nothing thrown but
// std::bad_alloc. A is only read, and must stay as it was from analyse to refine.
class SparseCondenser {
  public:
    SparseCondenser();
    ~SparseCondenser();
    SparseCondenser(const SparseCondenser&) = delete;
    SparseCondenser& operator=(const SparseCondenser&) = delete;

    // With node_dofs above 1 (each node's dofs consecutive, and a size that is a multiple of
    // it), the ordering is computed on the graph of the nodes, each node's dofs kept together;
    // otherwise on the graph of the dofs.
    void analyse(const SymMatrix& A, int node_dofs = 6);
    void factorise(const SymMatrix& A);
    // After a factorisation that broke down: whether at a pivot zero to round-off (positive,
    // below zero_pivot_ratio of its diagonal) rather than at one CHOLMOD refused.
    bool zero_pivot() const;
    // The next factorisation takes pivots zero to round-off as they come.
    void accept_small_pivots();
    // After a factorisation that broke down: clears the status, so that factorise may run again
    // on other values of the same pattern with the analysis kept.
    void clear_breakdown();
    void solve(const big_vector<double>& B, big_vector<double>& X);
    // Up to four passes X += A^-1 (B - A X), each kept only while the corrections shrink to at
    // most half the last one; stops once the largest correction relative to the largest element
    // of X is below refinement_stop, or once error_after_correction bounds the error left below
    // it. Returns the passes applied.
    int refine(const SymMatrix& A, const big_vector<double>& B, big_vector<double>& X);
    // After refine: the estimated error of X relative to its largest element: the size of the
    // last correction refine computed (A^-1 of the accurate residual), taken or not, or the bound
    // of error_after_correction when refine stopped on it. At round-off when the refinement
    // converged, large or not finite when A is too ill-conditioned for it to converge. NaN before
    // refine or after a failure.
    double estimated_error() const;

    // After analyse: the memory the numeric factor will take, in bytes, from the symbolic
    // factorisation (values and row indices).
    double factor_bytes() const;
    // After analyse: the solver's workspace during the factorisation, in bytes: the two permuted
    // copies of A it factorises from, the dense update of the largest supernode and its integer
    // work arrays.
    double workspace_bytes() const;

    SparseStatus info() const;
    // After a failure: the step that failed, "analysis", "factorisation" or "solution".
    const char* failed_step() const;
    // With not_positive_definite: the dof (0-based, in A's numbering) where it broke down.
    long long failed_dof() const;
    // With failed: what CHOLMOD reported.
    const std::string& message() const;
    // How the solver went, for --verbose: ordering, fill, flops, the time of each step, the
    // refinement passes and the last relative correction.
    std::string details() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// R = B - A X for the six columns (n x 6, column-major) of X and B, each element's sum formed
// in double-double (error-free products and sums, one rounding at the end), so that the residual
// is accurate even where it is a tiny difference of large terms. With `fast`, on a processor that
// has them, with its fused multiply-add and AVX2 vectors: the same numbers to the bit.
void accurate_residual(const SymMatrix& A, const double* X, const double* B, double* R,
                       bool fast = true);
// Whether the processor has what accurate_residual's fast kernel needs.
bool fast_residual_available();

// The arrays of the solution of an n-dof K22 and of its refinement, in bytes: T, the residual in
// two parts, T row by row for the residual, the correction and the solver's own work array, six
// columns each.
double solution_bytes(long long n);

// The refinement stops once the correction or its bound is below this, relative to the largest
// element of the solution.
inline constexpr double refinement_stop = 1e-15;

// A bound of the error left in a solution, relative to its largest element, after a correction
// of relative size `taken`, when the first correction of the refinement was `first`: the
// correction times the factor's contraction (taken as a thousand times the first correction, at
// most 1), plus the rounding of the solution to doubles (2^-53).
double error_after_correction(double taken, double first);

// One step of iterative refinement of a solution X (n values) by its correction D: taken while it
// is finite and, after the first pass, at most half the last (`last_change`, relative to the
// largest of X); counts it in `refinements`. Whether to go on: a correction was taken and is
// still at least refinement_stop of the solution.
// `computed` (optional) receives the size of D relative to the largest of X, whether taken or not.
bool take_correction(double* X, const double* D, size_t n, int pass, double& last_change,
                     int& refinements, double* computed = nullptr);
