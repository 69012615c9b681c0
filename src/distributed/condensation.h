// The condensation of K onto the retained dofs over the ranks: the six dofs kept, the diagonal
// check and the couplings for the right-hand sides, the pinned K22 for the solver, the residual
// in double-double and the refinement.
#pragma once

#include "distributed/distributed_run.h"
#include "distributed/matrix_parts.h"
#include "distributed/mumps_solver.h"

#include <array>
#include <string>
#include <vector>

struct Retained {
    std::array<long long, 6> dof{};
    std::vector<char> mask; // per dof: one of the six
    bool has(long long d) const { return mask[static_cast<size_t>(d)] != 0; }
};

// Refuses a K22 with a diagonal term that is not positive before factoring, naming the dof, as
// the sparse engine does (nonpositive_diagonals over each rank's columns); `whose` names the
// retained dofs in the message.
void check_diagonal(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                    const char* whose);

// The entries of K that touch a retained dof, gathered on the root: they make -K21 in the sparse
// engine's right_hand_sides (engines/condensation.h).
big_vector<Triplet> coupling_on_root(const Ranks& ranks, const SymMatrix& K, const Retained& r,
                                     const Owners& own);

// Calls f(row, column, value) for each entry of this rank's part of K's upper triangle outside the
// retained rows and columns: K22's part, the rows and columns that the solver sees pinned.
template <class F>
void for_free_entries(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                      F&& f) {
    for (long long c = own.first(ranks.rank); c < own.end(ranks.rank); ++c) {
        if (r.has(c)) continue;
        const size_t cc = static_cast<size_t>(c);
        for (int64_t q = K.colptr[cc]; q < K.colptr[cc + 1]; ++q) {
            const size_t row = static_cast<size_t>(K.row[static_cast<size_t>(q)]);
            if (!r.has(static_cast<long long>(row))) f(row, cc, K.val[static_cast<size_t>(q)]);
        }
    }
}

// The entries of K with the retained dofs pinned, this rank's part of the upper triangle, for
// the solver: each diagonal term with `shift` of itself added.
struct Entries {
    std::vector<int> rows, cols;
    std::vector<double> values;
};

// This rank's entries of K with the retained dofs pinned, for the solver.
Entries pinned_entries(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                       double shift);

// When the refinement stops: after `passes` passes at most, or once the correction computed,
// relative to the largest element of X, is at most `target`. The direct engine's: four passes,
// until the corrections no longer shrink or fall below round-off.
struct RefinementStop {
    int passes = 4;
    double target = 0.0;
};

// Passes X += K^-1 (B - K X) (X on the root, K with the retained dofs pinned), each kept only
// while the corrections shrink to at most half the last one: the sparse engine's refinement. The
// passes taken, each correction computed and the last into d.
void refine(const Ranks& ranks, ColumnSolver& solver, const SymMatrix& K, const Owners& own,
            const Retained& r, const big_vector<double>& B, big_vector<double>& X,
            DistributedFigures& d, const RefinementStop& stop = RefinementStop());
