// The condensation over the ranks: the sparse engine's diagonal check on each rank's part, the
// couplings of the retained dofs gathered for its right-hand sides, K22 pinned for the solver, and
// the refinement with residuals summed over the ranks in double-double.
#include "distributed/condensation.h"

#include "engines/cholmod.h"
#include "engines/condensation.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The sparse engine's diagonal check on each rank's columns, the first fault over the ranks named
// in its words.
void check_diagonal(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                    const char* whose) {
    const DiagonalFaults mine =
        nonpositive_diagonals(K, r.dof, own.first(ranks.rank), own.end(ranks.rank));
    DiagonalFaults all;
    all.count = sum_over(ranks, mine.count);
    if (all.count == 0) return;
    all.first = min_over(ranks, mine.count > 0 ? mine.first : LLONG_MAX);
    all.value = mine.value;
    MPI_Bcast(&all.value, 1, MPI_DOUBLE, own.of(all.first, all.first), ranks.comm);
    together(ranks, [&] { fail_nonpositive_diagonal(all, whose); });
}

// The entries of K that touch a retained dof, gathered on the root: they make -K21.
big_vector<Triplet> coupling_on_root(const Ranks& ranks, const SymMatrix& K, const Retained& r,
                                     const Owners& own) {
    big_vector<Triplet> mine;
    for (long long c = own.first(ranks.rank); c < own.end(ranks.rank); ++c)
        for (int64_t p = K.colptr[static_cast<size_t>(c)]; p < K.colptr[static_cast<size_t>(c) + 1];
             ++p) {
            const long long row = K.row[static_cast<size_t>(p)];
            if (r.has(row) || r.has(c))
                mine.push_back({static_cast<int32_t>(row), static_cast<int32_t>(c),
                                K.val[static_cast<size_t>(p)]});
        }
    const int count = static_cast<int>(mine.size());
    std::vector<int> counts(static_cast<size_t>(ranks.size)),
        at(static_cast<size_t>(ranks.size), 0);
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, ranks.comm);
    for (size_t k = 1; k < counts.size(); ++k) at[k] = at[k - 1] + counts[k - 1];
    big_vector<Triplet> all(ranks.root() ? static_cast<size_t>(at.back() + counts.back()) : 0);
    MPI_Datatype triplet;
    MPI_Type_contiguous(sizeof(Triplet), MPI_BYTE, &triplet);
    MPI_Type_commit(&triplet);
    MPI_Gatherv(mine.data(), count, triplet, all.data(), counts.data(), at.data(), triplet, 0,
                ranks.comm);
    MPI_Type_free(&triplet);
    return all;
}

namespace {

// A double-double pair, summed over the ranks without losing its trailing part.
struct Pair {
    double hi, lo;
};

void sum_pairs(void* in, void* inout, int* len, MPI_Datatype*) {
    const Pair* a = static_cast<const Pair*>(in);
    Pair* b = static_cast<Pair*>(inout);
    for (int k = 0; k < *len; ++k) {
        const double s = a[k].hi + b[k].hi;
        const double v = s - a[k].hi;
        const double e = (a[k].hi - (s - v)) + (b[k].hi - v);
        const double lo = e + a[k].lo + b[k].lo;
        const double hi = s + lo;
        b[k] = {hi, lo - (hi - s)};
    }
}

// h + l -= a * x, exactly up to the final rounding of the pair.
inline void subtract(Pair& p, double a, double x) {
    const double prod = a * x;
    const double pe = std::fma(a, x, -prod);
    const double s = p.hi - prod;
    const double v = s - p.hi;
    const double se = (p.hi - (s - v)) + (-prod - v);
    p.hi = s;
    p.lo = p.lo + (se - pe);
}

// R = B - K X on the root for K with the retained dofs pinned, each sum formed in double-double
// on the ranks and summed over them in double-double: accurate even where the residual is a
// tiny difference of large terms held by different ranks.
big_vector<double> residual(const Ranks& ranks, const SymMatrix& K, const Owners& own,
                            const Retained& r, const big_vector<double>& X,
                            const big_vector<double>& B) {
    const size_t n = static_cast<size_t>(K.n);
    std::vector<Pair> R(n * 6, Pair{0.0, 0.0});
    if (ranks.root()) {
        for (size_t k = 0; k < n * 6; ++k) R[k].hi = B[k];
        for (int j = 0; j < 6; ++j)
            for (long long d : r.dof)
                subtract(R[j * n + static_cast<size_t>(d)], 1.0, X[j * n + static_cast<size_t>(d)]);
    }
    for_free_entries(ranks, own, K, r, [&](size_t row, size_t cc, double a) {
        for (size_t j = 0; j < 6; ++j) {
            subtract(R[j * n + row], a, X[j * n + cc]);
            if (row != cc) subtract(R[j * n + cc], a, X[j * n + row]);
        }
    });
    MPI_Datatype pair;
    MPI_Type_contiguous(2, MPI_DOUBLE, &pair);
    MPI_Type_commit(&pair);
    MPI_Op op;
    MPI_Op_create(sum_pairs, 1, &op);
    MPI_Reduce(ranks.root() ? MPI_IN_PLACE : R.data(), R.data(), static_cast<int>(n * 6), pair, op,
               0, ranks.comm);
    MPI_Op_free(&op);
    MPI_Type_free(&pair);
    big_vector<double> out;
    if (ranks.root()) {
        out.resize(n * 6);
        for (size_t k = 0; k < n * 6; ++k) out[k] = R[k].hi + R[k].lo;
    }
    return out;
}

} // namespace

Entries pinned_entries(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                       double shift) {
    Entries e;
    for_free_entries(ranks, own, K, r, [&](size_t row, size_t c, double v) {
        e.rows.push_back(static_cast<int>(row));
        e.cols.push_back(static_cast<int>(c));
        e.values.push_back(row == c && shift != 0.0 ? v + shift * v : v);
    });
    if (ranks.root())
        for (long long dof : r.dof) {
            e.rows.push_back(static_cast<int>(dof));
            e.cols.push_back(static_cast<int>(dof));
            e.values.push_back(1.0 + shift);
        }
    return e;
}

// Passes X += K^-1 (B - K X), each kept only while the corrections shrink to at most half the
// last one, until the largest correction relative to the largest element of X is below 1e-15
// (the sparse engine's refinement) or the stop's target.
void refine(const Ranks& ranks, ColumnSolver& solver, const SymMatrix& K, const Owners& own,
            const Retained& r, const big_vector<double>& B, big_vector<double>& X,
            DistributedFigures& d, const RefinementStop& stop) {
    const size_t size = static_cast<size_t>(K.n) * 6;
    for (int pass = 0; pass < stop.passes; ++pass) {
        broadcast(ranks, X, size);
        big_vector<double> D = residual(ranks, K, own, r, X, B);
        solver.solve(D);
        int go_on = 0;
        if (ranks.root()) {
            go_on = take_correction(X.data(), D.data(), size, pass, d.last_change, d.refinements,
                                    &d.estimated_error) &&
                    !(d.estimated_error <= stop.target);
            d.corrections.push_back(d.estimated_error);
        }
        MPI_Bcast(&go_on, 1, MPI_INT, 0, ranks.comm);
        if (!go_on) break;
    }
}
