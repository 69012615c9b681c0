// The sparse engine of quorvel-batch: K22 condensed with a sparse Cholesky factorisation
// (CHOLMOD). SparseCondenser shows the solver's steps and reports how they went as a status;
// sparse_reduce runs them for a model and throws a bad status as Error.
#pragma once

#include "engines/reduction.h"
#include "model/big_memory.h"
#include "model/sym_matrix.h"

#include <array>
#include <memory>
#include <string>

// How a SparseCondenser's steps went.
enum class SparseStatus {
    ok,
    not_positive_definite, // the factorisation broke down at failed_dof()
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

    // With six_per_node (and a size that is a multiple of six), the ordering is computed on the
    // graph of the nodes, each six dofs kept together; otherwise on the graph of the dofs.
    void analyse(const SymMatrix& A, bool six_per_node = true);
    void factorise(const SymMatrix& A);
    // After a factorisation that broke down: clears the status, so that factorise may run again
    // on other values of the same pattern with the analysis kept.
    void clear_breakdown();
    void solve(const big_vector<double>& B, big_vector<double>& X);
    // Up to four passes X += A^-1 (B - A X), each kept only while the corrections shrink to at
    // most half the last one; stops once the largest correction relative to the largest element
    // of X is below 1e-15. Returns the passes applied.
    int refine(const SymMatrix& A, const big_vector<double>& B, big_vector<double>& X);

    // After analyse: the memory the numeric factor will take, in bytes, from the symbolic
    // factorisation (values and row indices).
    double factor_bytes() const;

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

// The sparse engine on a model: K22 is the stiffness without the reference node's six dofs,
// which are pinned in K for the factorisation (K's values are restored on return) so that one
// solve with six columns gives T in the files' own numbering. Failures are thrown as Error.
void sparse_reduce(SymMatrix& K, const SymMatrix& M, long long node, Reduction& r);

// The condensation onto any six equations: r.T (n x 6, column-major) holds in column j the
// motion of every dof for a unit displacement of retained[j], the others free of load. K is
// pinned for the factorisation and restored on return. Failures are thrown as Error; when
// the factorisation breaks down, the message names an unconnected part by its dofs, or the
// nodes a mechanism moves, or tells a negative stiffness (found only then, at the cost of one
// more factorisation and a few solves).
void sparse_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                     Reduction& r);

// One step of iterative refinement of a solution X (n values) by its correction D: taken while it
// is finite and, after the first pass, at most half the last (`last_change`, relative to the
// largest of X); counts it in `refinements`. Whether to go on: a correction was taken and is
// still at least 1e-15 of the solution.
bool take_correction(double* X, const double* D, size_t n, int pass, double& last_change,
                     int& refinements);

// When a factorisation of K22 broke down at dof `failed` in a part of the model that nothing
// joins to the retained dofs (an unconnected part: its dofs are coupled neither to them nor,
// through other dofs, to anything that is), throws a Error naming that part; returns
// otherwise. K is pinned (the retained rows and columns hold the identity; only its pattern of
// nonzero couplings is used), B (n x 6) holds the right-hand sides, -K21 on the other dofs.
void fail_if_loose(const SymMatrix& K, const big_vector<double>& B,
                   const std::array<long long, 6>& retained, long long failed);

// M2 = T^T (M T) with T in r.
void project_sparse_mass(const SymMatrix& M, Reduction& r);

// Writes T to f as a Matrix Market array (full precision); `path` names f in messages.
void write_transformation(const Reduction& r, FILE* f, const std::string& path);
