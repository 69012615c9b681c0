// The iterative engine over the ranks: K22 as a PETSc matrix spread over the ranks' communicator
// (each rank inserts its part of the upper triangle and the mirrors, PETSc sending the rows other
// ranks own), CG preconditioned by GAMG solving the columns the refinement hands it, and the
// iterative engine's stop and failures as quorvel-batch's (engines/petsc_common.h).
#include "distributed/iterative_solution.h"

#include "engines/petsc_common.h"
#include "model/error.h"

#include <petscksp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace petsc;

namespace {

// What stopped CG: thrown on every rank alike (each holds the same iterations and Ritz values).
struct Unsolved {
    // The message from solve_failure or probe_stiffness; iterative_solution catches Unsolved only
    // after the solver's scope has closed, and hands the text to fail_unsolved.
    std::string what;
};

// The rows each rank holds in PETSc: runs of whole blocks (nodes), in rank order, as even as the
// blocks allow; `first` of each rank and the end.
std::vector<PetscInt> row_runs(const Ranks& ranks, long long n, int block) {
    // The run length is rounded up to a whole count of blocks, so the early ranks may hold more
    // rows and the last ranks fewer or none; n is a multiple of block here because the constructor
    // falls back to 1 otherwise.
    const long long blocks = n / block;
    const long long each = (blocks + ranks.size - 1) / ranks.size;
    std::vector<PetscInt> at(static_cast<size_t>(ranks.size) + 1);
    for (int k = 0; k <= ranks.size; ++k)
        at[static_cast<size_t>(k)] = static_cast<PetscInt>(std::min(n, k * each * block));
    return at;
}

class PetscColumns : public ColumnSolver {
  public:
    PetscColumns(const Ranks& ranks, const SymMatrix& K, const Owners& own, const Retained& r,
                 const IterativeHints& hints, IterativeFigures& f)
        : ranks_(ranks), r_(r), f_(f), n_(K.n) {
        // A block size of 6 with K.n = 100 does not divide, so the rows are laid out and marked
        // one by one (block 1).
        const int block = hints.block_size > 1 && K.n % hints.block_size == 0 ? hints.block_size
                                                                                : 1;
        // first_ and local_ are this rank's slice of PETSc's rows; counts_ and displs_ give every
        // rank's slice as ints, for the scatter, the gather and the reduce-scatter of the counts.
        runs_ = row_runs(ranks, K.n, block);
        first_ = runs_[static_cast<size_t>(ranks.rank)];
        local_ = static_cast<size_t>(runs_[static_cast<size_t>(ranks.rank) + 1] - first_);
        for (int k = 0; k < ranks.size; ++k) {
            counts_.push_back(static_cast<int>(runs_[static_cast<size_t>(k) + 1] -
                                               runs_[static_cast<size_t>(k)]));
            displs_.push_back(static_cast<int>(runs_[static_cast<size_t>(k)]));
        }
        // The matrix must exist before the near-null space and CG are set up on A_.m, and before
        // MatCreateVecs takes its row layout.
        matrix(K, own, block);
        f_.near_null = set_near_null_space(A_.m, hints.rigid_motions, r.dof, space_);
        set_up_cg(ranks.comm, A_.m, ksp_, f_.preconditioner, f_.setup_time);
        // Vectors made from A_ share its row layout, so their local length is local_, the size of
        // rhs_ and solution_.
        check(MatCreateVecs(A_.m, &x_.v, &b_.v), "create the vectors");
        rhs_.resize(local_);
        solution_.resize(local_);
    }

    // On the root on_root holds six columns of length n, column j at j * n; each column is
    // scattered to the ranks' rows, solved, and gathered back over itself. Only the root's on_root
    // is read or written.
    void solve(big_vector<double>& on_root) override {
        const size_t n = static_cast<size_t>(n_);
        if (ranks_.root()) note_largest(f_.residuals, on_root.data(), on_root.size());
        // Each pass's six counts are separated by spaces and the passes by "; ", e.g. "12 13 12 14
        // 11 12; 5 5 6 5 5 5".
        f_.iterations += passes_ ? "; " : "";
        for (size_t j = 0; j < 6; ++j) {
            // Only the root's send buffer is read, so the other ranks pass nullptr.
            MPI_Scatterv(ranks_.root() ? on_root.data() + j * n : nullptr, counts_.data(),
                         displs_.data(), MPI_DOUBLE, rhs_.data(), static_cast<int>(local_),
                         MPI_DOUBLE, 0, ranks_.comm);
            const InnerSolve s =
                solve_correction(ksp_.k, b_.v, x_.v, rhs_.data(), solution_.data(), local_);
            if (j) f_.iterations += ' ';
            f_.iterations += std::to_string(s.iterations);
            most_ = std::max(most_, s.iterations);
            const std::string failure = solve_failure(s);
            // The solve is collective and, as Unsolved notes, every rank holds the same result, so
            // all ranks throw here together and none is left waiting in the Gatherv.
            if (!failure.empty()) throw Unsolved{failure};
            MPI_Gatherv(solution_.data(), static_cast<int>(local_), MPI_DOUBLE,
                        ranks_.root() ? on_root.data() + j * n : nullptr, counts_.data(),
                        displs_.data(), MPI_DOUBLE, 0, ranks_.comm);
        }
        // The probe runs once, after the first pass, with most_ the longest solve of that pass;
        // its figures go into f_ before its failure is thrown, so they remain there.
        if (passes_++ == 0) {
            const std::string failure =
                probe_stiffness(ksp_.k, b_.v, x_.v, r_.dof, first_, local_, most_, probe_);
            f_.probe_iterations = static_cast<int>(probe_.iterations);
            f_.probe_smallest = probe_.smallest;
            f_.probe_largest = probe_.largest;
            if (!failure.empty()) throw Unsolved{failure};
        }
        f_.passes = passes_;
    }

  private:
    // K with the retained dofs pinned, their rows and columns holding only K's own diagonal (a
    // diagonal scaled like K's keeps the multigrid's node blocks and smoothers sound), its exact
    // zeros left out: each rank's part of the upper triangle with its mirrors, preallocated from
    // the counts of every row's entries summed over the ranks.
    void matrix(const SymMatrix& K, const Owners& own, int block) {
        const size_t n = static_cast<size_t>(K.n);
        // upper_bound finds the first run start past row, and the run before it is the owning
        // rank's [first, end). With runs 0, 9, 18, 27, 30, row 10 gives [9, 18).
        auto owner_end = [&](size_t row) {
            const auto at = std::upper_bound(runs_.begin(), runs_.end(), static_cast<PetscInt>(row));
            return std::pair<PetscInt, PetscInt>(*(at - 1), *at);
        };
        // Counted over all n rows on each rank, because this rank's entries and their mirrors can
        // fall in rows that other ranks own; a column inside the owner's run counts toward PETSc's
        // diagonal block, any other toward the off-diagonal block.
        std::vector<PetscInt> inside(n, 0), outside(n, 0);
        auto count = [&](size_t row, size_t col) {
            const auto [from, to] = owner_end(row);
            const PetscInt c = static_cast<PetscInt>(col);
            ++(c >= from && c < to ? inside : outside)[row];
        };
        // A retained dof whose stored diagonal is not positive and finite gets 1.0 instead.
        auto retained_diagonal = [&](long long d) {
            const double v = stored_diagonal(K, d);
            return v > 0.0 && std::isfinite(v) ? v : 1.0;
        };
        // The counting pass skips exact zeros and mirrors off-diagonal entries exactly as the
        // filling pass does, so the preallocation matches what is inserted.
        for_free_entries(ranks_, own, K, r_, [&](size_t row, size_t col, double v) {
            if (v == 0.0) return;
            count(row, col);
            if (row != col) count(col, row);
        });
        // Each retained dof is counted, and later put, only by the rank whose own range holds it,
        // so its diagonal is added once over all ranks.
        for (long long d : r_.dof)
            if (d >= own.first(ranks_.rank) && d < own.end(ranks_.rank))
                count(static_cast<size_t>(d), static_cast<size_t>(d));
        std::vector<PetscInt> d_nnz(local_), o_nnz(local_);
        static_assert(sizeof(PetscInt) == sizeof(int), "PETSc's indices are ints here");
        // Sums each row's counts over the ranks and leaves every rank the sums for its own run of
        // rows, counts_ giving the run lengths; the static_assert makes MPI_INT match PetscInt.
        MPI_Reduce_scatter(inside.data(), d_nnz.data(), counts_.data(), MPI_INT, MPI_SUM,
                           ranks_.comm);
        MPI_Reduce_scatter(outside.data(), o_nnz.data(), counts_.data(), MPI_INT, MPI_SUM,
                           ranks_.comm);
        // The two n-long count vectors are released before the matrix is allocated.
        inside = std::vector<PetscInt>();
        outside = std::vector<PetscInt>();
        const PetscInt size = static_cast<PetscInt>(K.n), mine = static_cast<PetscInt>(local_);
        check(MatCreate(ranks_.comm, &A_.m), "create the matrix");
        check(MatSetSizes(A_.m, mine, mine, size, size), "size the matrix");
        check(MatSetType(A_.m, MATAIJ), "create the matrix");
        check(MatSetBlockSize(A_.m, block), "set the matrix's block size");
        // Both preallocations are given; PETSc applies the one that matches the type MATAIJ
        // becomes, sequential on one rank and parallel otherwise.
        check(MatSeqAIJSetPreallocation(A_.m, 0, d_nnz.data()), "allocate the matrix");
        check(MatMPIAIJSetPreallocation(A_.m, 0, d_nnz.data(), 0, o_nnz.data()),
              "allocate the matrix");
        // ADD_VALUES lets entries for the same place, given by several ranks, accumulate; rows
        // owned elsewhere are sent to their owner during assembly.
        auto put = [&](size_t row, size_t col, double v) {
            const PetscInt i = static_cast<PetscInt>(row), j = static_cast<PetscInt>(col);
            check(MatSetValues(A_.m, 1, &i, 1, &j, &v, ADD_VALUES), "fill the matrix");
        };
        for_free_entries(ranks_, own, K, r_, [&](size_t row, size_t col, double v) {
            if (v == 0.0) return;
            put(row, col, v);
            if (row != col) put(col, row, v);
        });
        for (long long d : r_.dof)
            if (d >= own.first(ranks_.rank) && d < own.end(ranks_.rank))
                put(static_cast<size_t>(d), static_cast<size_t>(d), retained_diagonal(d));
        check(MatAssemblyBegin(A_.m, MAT_FINAL_ASSEMBLY), "assemble the matrix");
        check(MatAssemblyEnd(A_.m, MAT_FINAL_ASSEMBLY), "assemble the matrix");
        // The symmetry and SPD flags are set on the assembled matrix for CG and GAMG.
        check(MatSetOption(A_.m, MAT_SYMMETRIC, PETSC_TRUE), "mark the matrix symmetric");
        check(MatSetOption(A_.m, MAT_SPD, PETSC_TRUE), "mark the matrix positive definite");
    }

    // A copy of the ranks, whereas the retained dofs and the figures are held by reference and
    // must outlive the solver.
    const Ranks ranks_;
    const Retained& r_;
    IterativeFigures& f_;
    long long n_;
    std::vector<PetscInt> runs_;
    std::vector<int> counts_, displs_;
    PetscInt first_ = 0;
    size_t local_ = 0;
    MatHandle A_;
    NullSpaceHandle space_;
    KspHandle ksp_;
    VecHandle b_, x_;
    std::vector<double> rhs_, solution_;
    // The count of solve calls; the first one also runs the probe.
    int passes_ = 0;
    PetscInt most_ = 0; // CG iterations of the longest solve of the first pass
    InnerSolve probe_;
};

} // namespace

std::string iterative_solution(const Ranks& ranks, const SymMatrix& K, const Owners& own,
                               const Retained& r, const big_vector<double>& B,
                               const IterativeHints& hints, big_vector<double>& X,
                               DistributedFigures& d, const std::function<void()>& direct) {
    // start runs inside together, so a failure on any rank stops every rank.
    together(ranks, [] { start(); });
    const auto t0 = std::chrono::steady_clock::now();
    IterativeFigures& f = d.iterations;
    d.iterative = true;
    f.block_size = hints.block_size;
    f.geometric_start = !hints.start.empty();
    const size_t n = static_cast<size_t>(K.n);
    if (ranks.root()) {
        // The given start is used only when it holds six full columns, otherwise zeros. Column j
        // then gets 1 at r.dof[j] and 0 at the other five retained dofs, so r.dof needs at least
        // six entries.
        X = hints.start.size() == n * 6 ? hints.start : big_vector<double>(n * 6, 0.0);
        for (size_t j = 0; j < 6; ++j)
            for (size_t i = 0; i < 6; ++i)
                X[j * n + static_cast<size_t>(r.dof[i])] = i == j ? 1.0 : 0.0;
    }
    std::string failure;
    {
        PetscColumns solver(ranks, K, own, r, hints, f);
        try {
            refine(ranks, solver, K, own, r, B, X, d, RefinementStop{outer_passes, target_error});
        } catch (const Unsolved& u) {
            failure = u.what;
        }
    }
    double estimate = d.estimated_error;
    // Only the root's estimate counts; broadcasting it makes every rank reach the same stalled
    // verdict, so all ranks call fail_unsolved or none does.
    MPI_Bcast(&estimate, 1, MPI_DOUBLE, 0, ranks.comm);
    if (failure.empty()) failure = stalled(estimate, f.passes);
    if (!failure.empty()) fail_unsolved(failure, direct);
    f.estimate = estimate;
    for (double c : d.corrections) note_figure(f.corrections, c);
    f.total_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return details(f);
}
