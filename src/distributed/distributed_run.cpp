#include "distributed/distributed_run.h"

#include "batch/batch_error.h"
#include "batch/batch_run.h"
#include "batch/checks.h"
#include "batch/dof_map.h"
#include "batch/geometry.h"
#include "batch/mechanism_search.h"
#include "batch/memory_room.h"
#include "batch/properties.h"
#include "batch/sparse_engine.h"
#include "batch/support.h"
#include "batch/sym_matrix.h"
#include "distributed/part_reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Stage times on the root's standard error with --verbose.
struct Stages {
    bool on = false;
    Clock::time_point start = Clock::now();
    void done(const char* stage) {
        if (!on) return;
        const auto now = Clock::now();
        std::fprintf(stderr, "quorvel-mpi: %-40s %8.2f s\n", stage,
                     std::chrono::duration<double>(now - start).count());
        start = now;
    }
};

// ---- the matrices over the ranks ----

// Each position (i, j) and its mirror belong to one rank, by the larger of the two: rank r owns
// the columns [r * chunk, (r + 1) * chunk) of the upper triangle. A rank then sums repeated
// positions and forms the symmetric part of a matrix given whole exactly as one process would.
struct Owners {
    long long n = 0, chunk = 1;
    int size = 1;
    int of(long long i, long long j) const {
        return static_cast<int>(std::min<long long>(std::max(i, j) / chunk, size - 1));
    }
    long long first(int rank) const { return std::min(n, rank * chunk); }
    long long end(int rank) const { return rank + 1 == size ? n : std::min(n, (rank + 1) * chunk); }
};

Owners owners(const Ranks& ranks, long long n) {
    Owners o;
    o.n = n;
    o.size = ranks.size;
    o.chunk = std::max<long long>(1, (n + ranks.size - 1) / ranks.size);
    return o;
}

// Sends every entry to the rank that owns its position.
big_vector<Triplet> to_owners(const Ranks& ranks, const Owners& own, big_vector<Triplet>&& mine) {
    const size_t p = static_cast<size_t>(ranks.size);
    std::vector<int> send(p, 0), receive(p, 0), send_at(p, 0), receive_at(p, 0);
    for (const Triplet& t : mine) ++send[static_cast<size_t>(own.of(t.row, t.col))];
    MPI_Alltoall(send.data(), 1, MPI_INT, receive.data(), 1, MPI_INT, ranks.comm);
    for (size_t r = 1; r < p; ++r) {
        send_at[r] = send_at[r - 1] + send[r - 1];
        receive_at[r] = receive_at[r - 1] + receive[r - 1];
    }
    big_vector<Triplet> sorted(mine.size());
    std::vector<int> at = send_at;
    for (const Triplet& t : mine)
        sorted[static_cast<size_t>(at[static_cast<size_t>(own.of(t.row, t.col))]++)] = t;
    mine = big_vector<Triplet>();
    big_vector<Triplet> out(static_cast<size_t>(receive_at[p - 1] + receive[p - 1]));
    MPI_Datatype triplet;
    MPI_Type_contiguous(sizeof(Triplet), MPI_BYTE, &triplet);
    MPI_Type_commit(&triplet);
    MPI_Alltoallv(sorted.data(), send.data(), send_at.data(), triplet, out.data(), receive.data(),
                  receive_at.data(), triplet, ranks.comm);
    MPI_Type_free(&triplet);
    return out;
}

// A matrix from the entries of each rank's part: each to the rank that owns its position, where
// repeated positions are summed and the symmetric part formed.
SymMatrix assemble(const Ranks& ranks, const Owners& own, big_vector<Triplet>&& entries,
                   bool one_triangle) {
    big_vector<Triplet> mine = to_owners(ranks, own, std::move(entries));
    SymMatrix A;
    together(ranks, [&] { A = build_symmetric(own.n, std::move(mine), one_triangle); });
    return A;
}

// The symmetry figures of a matrix from its parts: the largest asymmetry and where it is, from
// the rank that holds it.
MatrixFigures whole_figures(const Ranks& ranks, const SymMatrix& part, bool one_triangle) {
    MatrixFigures f;
    f.max_abs = max_over(ranks, part.max_abs);
    f.max_asym = max_over(ranks, part.max_asym);
    f.one_triangle = one_triangle;
    const int holder = first_rank_with(ranks, f.max_asym > 0.0 && part.max_asym == f.max_asym);
    if (holder >= 0) {
        long long where[2] = {part.asym_row, part.asym_col};
        MPI_Bcast(where, 2, MPI_LONG_LONG, holder, ranks.comm);
        f.asym_row = where[0];
        f.asym_col = where[1];
    }
    return f;
}

// The stored diagonal of column c of a part (0 when it holds none).
double diagonal(const SymMatrix& A, long long c) {
    const int64_t begin = A.colptr[static_cast<size_t>(c)],
                  end = A.colptr[static_cast<size_t>(c) + 1];
    if (end > begin && A.row[static_cast<size_t>(end) - 1] == c)
        return A.val[static_cast<size_t>(end) - 1];
    return 0.0;
}

// ---- the condensation ----

struct Retained {
    std::array<long long, 6> dof{};
    std::vector<char> mask; // per dof: one of the six
    bool has(long long d) const { return mask[static_cast<size_t>(d)] != 0; }
};

// Refuses a K22 with a diagonal term that is not positive before factoring, naming the dof, as
// the sparse engine does.
void check_diagonal(const Ranks& ranks, const Owners& own, const SymMatrix& K, const Retained& r,
                    const char* whose) {
    long long bad = 0, first = LLONG_MAX;
    double value = 0.0;
    for (long long c = own.first(ranks.rank); c < own.end(ranks.rank); ++c) {
        if (r.has(c)) continue;
        const double d = diagonal(K, c);
        if (!(d > 0.0) && bad++ == 0) first = c, value = d;
    }
    bad = sum_over(ranks, bad);
    first = min_over(ranks, first);
    if (bad == 0) return;
    MPI_Bcast(&value, 1, MPI_DOUBLE, own.of(first, first), ranks.comm);
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    together(ranks, [&] {
        fail("K22 is not positive definite: " + dof_name(first) + " has a diagonal stiffness of " +
             text +
             (bad > 1 ? " (and " + std::to_string(bad - 1) + " more dofs have no positive diagonal)"
                      : std::string()) +
             "; every dof but the " + whose + " needs stiffness");
    });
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

// The right-hand sides of K with the retained dofs pinned (their rows and columns the identity):
// unit motions of the retained dofs and -K21 for the others, so that one solve gives
// T = [I; -K22^-1 K21] in the files' numbering. As the sparse engine pins them.
big_vector<double> right_hand_sides(long long n, const Retained& r,
                                    const big_vector<Triplet>& coupling) {
    big_vector<double> B(static_cast<size_t>(n) * 6, 0.0);
    auto slot = [&](long long d) {
        const auto at = std::find(r.dof.begin(), r.dof.end(), d);
        return at == r.dof.end() ? -1 : static_cast<long long>(at - r.dof.begin());
    };
    for (int j = 0; j < 6; ++j) B[static_cast<size_t>(j * n + r.dof[static_cast<size_t>(j)])] = 1.0;
    for (const Triplet& t : coupling) {
        const long long sr = slot(t.row), sc = slot(t.col);
        if (sc >= 0 && sr < 0) B[static_cast<size_t>(sc * n + t.row)] = -t.value;
        if (sr >= 0 && sc < 0) B[static_cast<size_t>(sr * n + t.col)] = -t.value;
    }
    return B;
}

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

void broadcast(const Ranks& ranks, big_vector<double>& v, size_t size) {
    v.resize(size);
    // In pieces: MPI counts are int.
    const size_t piece = size_t{1} << 28;
    for (size_t at = 0; at < size; at += piece)
        MPI_Bcast(v.data() + at, static_cast<int>(std::min(piece, size - at)), MPI_DOUBLE, 0,
                  ranks.comm);
}

void reduce_on_root(const Ranks& ranks, big_vector<double>& v) {
    const size_t piece = size_t{1} << 28;
    for (size_t at = 0; at < v.size(); at += piece)
        MPI_Reduce(ranks.root() ? MPI_IN_PLACE : v.data() + at, v.data() + at,
                   static_cast<int>(std::min(piece, v.size() - at)), MPI_DOUBLE, MPI_SUM, 0,
                   ranks.comm);
}

// A X on the root, for a symmetric A of which each rank holds the columns of its run (in rank
// order): each rank goes on from the sums of the ranks before it, so that every element takes
// its terms in the order of the whole matrix's columns, as one process forms it (sym_multiply).
// Figures drawn from it at the level of round-off, such as the nodes of a free model that the
// grounding check lists, are then quorvel-batch's.
big_vector<double> ordered_product(const Ranks& ranks, const SymMatrix& A, const double* X,
                                   int cols) {
    const size_t size = static_cast<size_t>(A.n) * static_cast<size_t>(cols);
    big_vector<double> Y(size, 0.0);
    // In pieces: MPI counts are int.
    const size_t piece = size_t{1} << 28;
    auto pass = [&](int peer, bool send) {
        for (size_t at = 0; at < size; at += piece) {
            const int count = static_cast<int>(std::min(piece, size - at));
            if (send)
                MPI_Send(Y.data() + at, count, MPI_DOUBLE, peer, 8, ranks.comm);
            else
                MPI_Recv(Y.data() + at, count, MPI_DOUBLE, peer, 8, ranks.comm, MPI_STATUS_IGNORE);
        }
    };
    const int last = ranks.size - 1;
    if (ranks.rank > 0) pass(ranks.rank - 1, false);
    sym_multiply_add(A, X, Y.data(), cols);
    if (ranks.rank < last) pass(ranks.rank + 1, true);
    if (last > 0 && ranks.rank == last) pass(0, true);
    if (last > 0 && ranks.root()) pass(last, false);
    if (!ranks.root()) Y = big_vector<double>();
    return Y;
}

// Up to four passes X += K^-1 (B - K X), each kept only while the corrections shrink to at most
// half the last one, until the largest correction relative to the largest element of X is below
// 1e-15: the sparse engine's refinement.
void refine(const Ranks& ranks, MumpsSolver& solver, const SymMatrix& K, const Owners& own,
            const Retained& r, const big_vector<double>& B, big_vector<double>& X,
            DistributedFigures& d) {
    const size_t size = static_cast<size_t>(K.n) * 6;
    for (int pass = 0; pass < 4; ++pass) {
        broadcast(ranks, X, size);
        big_vector<double> D = residual(ranks, K, own, r, X, B);
        solver.solve(D);
        int go_on = 0;
        if (ranks.root())
            go_on = take_correction(X.data(), D.data(), size, pass, d.last_change, d.refinements);
        MPI_Bcast(&go_on, 1, MPI_INT, 0, ranks.comm);
        if (!go_on) break;
    }
}

// A singular K22: the part of the model at a null pivot is named when nothing joins it to the
// retained dofs, as the sparse engine names it. The parts are found from each rank's couplings
// (a forest of its pattern), joined on the root.
void fail_if_unconnected(const Ranks& ranks, const SymMatrix& K, const Owners& own,
                         const Retained& r, const big_vector<double>& B,
                         const std::vector<long long>& pivots) {
    const size_t n = static_cast<size_t>(K.n);
    std::vector<int32_t> parent(n);
    for (size_t k = 0; k < n; ++k) parent[k] = static_cast<int32_t>(k);
    auto root = [&](size_t k) {
        while (static_cast<size_t>(parent[k]) != k)
            k = static_cast<size_t>(parent[k] = parent[static_cast<size_t>(parent[k])]);
        return k;
    };
    auto join = [&](size_t a, size_t b) { parent[root(a)] = static_cast<int32_t>(root(b)); };
    for (long long c = own.first(ranks.rank); c < own.end(ranks.rank); ++c)
        for (int64_t p = K.colptr[static_cast<size_t>(c)]; p < K.colptr[static_cast<size_t>(c) + 1];
             ++p) {
            const long long row = K.row[static_cast<size_t>(p)];
            if (row != c && !r.has(row) && !r.has(c) && K.val[static_cast<size_t>(p)] != 0.0)
                join(static_cast<size_t>(row), static_cast<size_t>(c));
        }
    // The root joins every other rank's forest to its own.
    std::vector<int32_t> other(ranks.root() ? n : 0);
    for (int from = 1; from < ranks.size; ++from) {
        if (ranks.rank == from)
            MPI_Send(parent.data(), static_cast<int>(n), MPI_INT32_T, 0, 7, ranks.comm);
        if (ranks.root()) {
            MPI_Recv(other.data(), static_cast<int>(n), MPI_INT32_T, from, 7, ranks.comm,
                     MPI_STATUS_IGNORE);
            for (size_t k = 0; k < n; ++k)
                if (static_cast<size_t>(other[k]) != k) join(k, static_cast<size_t>(other[k]));
        }
    }
    together(ranks, [&] {
        if (!ranks.root()) return;
        // The parts as a pinned matrix of their couplings, for the sparse engine's naming.
        big_vector<Triplet> links;
        for (size_t k = 0; k < n; ++k) {
            const size_t top = root(k);
            if (top != k)
                links.push_back({static_cast<int32_t>(std::min(k, top)),
                                 static_cast<int32_t>(std::max(k, top)), 1.0});
        }
        const SymMatrix parts = build_symmetric(K.n, std::move(links), true);
        for (size_t k = 0; k < pivots.size() && k < 16; ++k)
            fail_if_loose(parts, B, r.dof, pivots[k]);
    });
}

// The entries of K with the retained dofs pinned, this rank's part of the upper triangle, for
// the solver: each diagonal term with `shift` of itself added.
struct Entries {
    std::vector<int> rows, cols;
    std::vector<double> values;
};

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

// ---- a breakdown explained: the sparse engine's search, over the ranks ----
//
// The search runs on the root, where the right-hand sides and solutions are; the other ranks
// serve its requests, each a collective step: a solve with the shifted factor, or a product
// with K summed from their parts.
enum Request : int { search_done = 0, solve_request = 1, multiply_request = 2 };

void send_request(const Ranks& ranks, int request) {
    MPI_Bcast(&request, 1, MPI_INT, 0, ranks.comm);
}

// X = (K + shift D)^-1 X on the root; false when the solution failed (on every rank alike).
bool solve_shifted(MumpsSolver& shifted, big_vector<double>& X) {
    try {
        shifted.solve(X);
        return true;
    } catch (const BatchError&) {
        return false;
    }
}

// W = K X for the first `cols` columns of X, K with the retained dofs pinned: X and W on the
// root, `part` (n x 6) this rank's share before the sum.
void multiply_pinned(const Ranks& ranks, const SymMatrix& K, const Owners& own, const Retained& r,
                     const double* X, double* W, int cols, big_vector<double>& x,
                     big_vector<double>& part) {
    const size_t n = static_cast<size_t>(K.n);
    MPI_Bcast(&cols, 1, MPI_INT, 0, ranks.comm);
    const size_t size = n * static_cast<size_t>(cols);
    if (ranks.root()) x.assign(X, X + size);
    broadcast(ranks, x, size);
    part.assign(size, 0.0);
    if (ranks.root())
        for (int j = 0; j < cols; ++j)
            for (long long d : r.dof) {
                const size_t at = static_cast<size_t>(j) * n + static_cast<size_t>(d);
                part[at] = x[at];
            }
    for_free_entries(ranks, own, K, r, [&](size_t row, size_t cc, double a) {
        for (size_t j = 0; j < static_cast<size_t>(cols); ++j) {
            part[j * n + row] += a * x[j * n + cc];
            if (row != cc) part[j * n + cc] += a * x[j * n + row];
        }
    });
    reduce_on_root(ranks, part);
    if (ranks.root()) std::copy(part.begin(), part.end(), W);
}

// Fails on every rank with the root's message.
[[noreturn]] void fail_on_root(const Ranks& ranks, const std::string& message) {
    together(ranks, [&] {
        if (ranks.root()) fail(message);
    });
    fail(message); // not reached: together threw on every rank
}

// After the factorisation of K22 found null or negative pivots (and no unconnected part explains
// them): factorises K22 again with the shift on its diagonal and runs the sparse engine's search,
// to name the nodes of a mechanism or tell a negative stiffness in its words. `otherwise` is the
// message when the search finds neither (the root's).
[[noreturn]] void explain_breakdown(const Ranks& ranks, const DistributedOptions& opt,
                                    const SymMatrix& K, const Owners& own, const Retained& r,
                                    const std::string& otherwise) {
    if (K.n <= 6) fail_on_root(ranks, otherwise);
    const size_t n = static_cast<size_t>(K.n);
    big_vector<double> pinned_diagonal(n, 0.0);
    for (long long c = own.first(ranks.rank); c < own.end(ranks.rank); ++c)
        pinned_diagonal[static_cast<size_t>(c)] = r.has(c) ? 1.0 : diagonal(K, c);
    reduce_on_root(ranks, pinned_diagonal);

    MumpsSolver shifted(ranks, opt.out_of_core, opt.ooc_dir);
    {
        Entries e = pinned_entries(ranks, own, K, r, breakdown_shift);
        shifted.analyse(K.n, std::move(e.rows), std::move(e.cols), std::move(e.values));
    }
    shifted.factorise();
    if (shifted.null_pivot_count() > 0) fail_on_root(ranks, otherwise);
    // The factor does not tell where a negative pivot lies; their count, the negative
    // eigenvalues of K22 with the shift, proves the negative stiffness.
    const long long negatives = shifted.negative_pivots();
    if (negatives > 0)
        together(ranks, [&] {
            fail(negative_beyond_shift("has " + std::to_string(negatives) + " negative pivot" +
                                       (negatives > 1 ? "s" : "")));
        });

    std::string found;
    std::exception_ptr failure;
    big_vector<double> x, part;
    if (ranks.root()) {
        PinnedOperator pinned;
        pinned.solve = [&](const big_vector<double>& B, big_vector<double>& X) {
            X = B;
            send_request(ranks, solve_request);
            return solve_shifted(shifted, X);
        };
        pinned.multiply = [&](const double* X, double* W, int cols) {
            send_request(ranks, multiply_request);
            multiply_pinned(ranks, K, own, r, X, W, cols, x, part);
        };
        try {
            found = find_breakdown_cause(
                std::vector<double>(pinned_diagonal.begin(), pinned_diagonal.end()), r.dof, pinned);
        } catch (...) {
            failure = std::current_exception();
        }
        send_request(ranks, search_done);
    } else {
        for (;;) {
            int request = search_done;
            MPI_Bcast(&request, 1, MPI_INT, 0, ranks.comm);
            if (request == search_done) break;
            if (request == solve_request)
                solve_shifted(shifted, x);
            else
                multiply_pinned(ranks, K, own, r, nullptr, nullptr, 0, x, part);
        }
    }
    together(ranks, [&] {
        if (failure) std::rethrow_exception(failure);
        if (!found.empty()) fail(found);
    });
    fail_on_root(ranks, otherwise);
}

// The memory the factorisation will take on each machine, from the solver's estimates, against
// what the machine has left: refused with the figures rather than left to the out-of-memory
// killer.
void check_memory(const Ranks& ranks, const MumpsSolver& solver, bool out_of_core) {
    const MumpsFigures& f = solver.figures();
    MPI_Comm machine;
    MPI_Comm_split_type(ranks.comm, MPI_COMM_TYPE_SHARED, ranks.rank, MPI_INFO_NULL, &machine);
    int here = 0, count = 1;
    MPI_Comm_rank(machine, &here);
    MPI_Comm_size(machine, &count);
    const double mine = out_of_core ? f.my_out_of_core : f.my_in_core;
    const MemoryRoom room = memory_room();
    const double resident = status_bytes("VmRSS");
    double sums[2] = {mine, resident}, limit = room.bytes + resident;
    MPI_Allreduce(MPI_IN_PLACE, sums, 2, MPI_DOUBLE, MPI_SUM, machine);
    MPI_Allreduce(MPI_IN_PLACE, &limit, 1, MPI_DOUBLE, MPI_MAX, machine);
    MPI_Comm_free(&machine);
    const double left = limit - sums[1];
    together(ranks, [&] {
        if (here != 0 || !(sums[0] > left)) return;
        std::string text =
            "the solver estimates " + readable_bytes(sums[0]) + " for the factorisation " +
            (out_of_core ? "out of core" : "in memory") +
            (count > 1 ? " on the " + std::to_string(count) + " ranks of this machine"
                       : std::string()) +
            ", more than the " + readable_bytes(left) + " it may still use (" + room.bound + ")";
        if (!out_of_core)
            text += "; with the factor on disk (--out-of-core) it estimates " +
                    readable_bytes(f.out_of_core_max) + " on the largest rank";
        fail(text + "; more ranks on other machines share the factor");
    });
}

// D^T M D about the point p from each rank's part of M, summed over the ranks.
GeometricMass geometry(const Ranks& ranks, const SymMatrix& M, const DofMap& map,
                       const NodeCoordinates& xyz, const double p[3]) {
    std::vector<long long> node(map.dofs.size());
    std::vector<int> component(map.dofs.size());
    for (size_t k = 0; k < map.dofs.size(); ++k) {
        node[k] = map.dofs[k].node;
        component[k] = map.dofs[k].component;
    }
    GeometricMass g;
    together(ranks, [&] { g = geometric_rigid_mass(M, node, component, xyz, p); });
    sum_over(ranks, &g.M2[0][0], 36);
    return g;
}

// How the equations of the model are numbered: by the order of the files (Matrix Market,
// CalculiX), by a dof map (--dof-map or the .dof file beside CalculiX matrices), by the labels
// that coordinate text names (as quorvel-batch numbers them: their pairs ascending, or six dofs
// a node when they are nodes 1..N with six dofs each), or six dofs a node from node 1 for
// coordinate text beside a file that names no dofs.
struct Numbering {
    enum Kind { files, dof_map, labels, six_per_node } kind = files;
    DofMap map;           // the equations of the labels: the dof map, or the labels' own
    std::string map_name; // where the map comes from, for messages
    bool by_labels = false; // labels: numbered by the map rather than six a node
    bool mapped() const { return kind == dof_map || (kind == labels && by_labels); }
    // The labels' map differs from the model's when --rotation-node renames nodes in it (a dof
    // map file has them renamed as it is read).
    bool renames(const BatchOptions& o) const {
        return kind == labels && by_labels && !o.rotation_nodes.empty();
    }
};

// The numbering the options and formats call for. --rotation-node needs the model's dof labels
// and is refused (usage) without them.
Numbering choose_numbering(const BatchOptions& o, MatrixFormat mf, MatrixFormat kf) {
    const MatrixFormat text = MatrixFormat::coordinate_text;
    Numbering n;
    if (!o.dof_map.empty() || mf == MatrixFormat::calculix) {
        n.kind = Numbering::dof_map;
        n.map_name = "the dof map " + (o.dof_map.empty() ? calculix_dof_file(o.mass) : o.dof_map);
    } else if (mf == text && (!o.uses_stiffness() || kf == text)) {
        n.kind = Numbering::labels;
        n.map_name = "the dofs of the two files";
    } else if (mf == text || (o.uses_stiffness() && kf == text)) {
        n.kind = Numbering::six_per_node;
    }
    if (!o.rotation_nodes.empty() && n.kind != Numbering::dof_map && n.kind != Numbering::labels)
        throw BatchError{STATUS_USAGE,
                         "--rotation-node needs the model's dof labels (--dof-map, the .dof file "
                         "beside CalculiX matrices, or both matrices in coordinate text): " +
                             (mf != text ? o.mass : o.stiffness) + " does not name its dofs"};
    return n;
}

// The labels of both files over all the ranks decide between a map of their own and six dofs a
// node, as quorvel-batch decides.
void settle_labels(const Ranks& ranks, const BatchOptions& o, DofMap&& labels, Numbering& n) {
    n.by_labels = !is_six_per_node(labels) || !o.rotation_nodes.empty();
    n.map = std::move(labels);
    // The rotation nodes' refusals, before anything is numbered.
    together(ranks, [&] {
        if (n.renames(o)) (void)with_rotation_nodes(o, DofMap(n.map.dofs));
    });
}

// Gives this rank's part of a coordinate text file (the mass when `is_mass`) its equations.
// `map` is the map that numbers the labels (n.map, or the model's map it was moved into).
void number_part(const Ranks& ranks, const BatchOptions& o, const Numbering& n, const DofMap& map,
                 MatrixEntries& m, bool is_mass) {
    const std::string& path = is_mass ? o.mass : o.stiffness;
    if (n.mapped()) {
        together(ranks, [&] { number_entries(m, path, map, n.map_name); });
    } else if (n.kind == Numbering::labels) {
        number_part_six_per_node(ranks, m, path, "");
        m.n = map.size();
    } else {
        number_part_six_per_node(ranks, m, path, is_mass ? o.stiffness : o.mass);
    }
}

} // namespace

void compute_distributed(const Ranks& ranks, const DistributedOptions& opt, BatchReport& report,
                         DistributedFigures& d) {
    const auto started = Clock::now();
    const BatchOptions& o = opt.batch;
    Stages stages;
    stages.on = o.verbose && ranks.root();
    d.ranks = ranks.size;
    report.mass_file = o.mass;
    report.stiffness_file = o.stiffness;
    report.mass_unit = o.mass_unit;
    report.mass_divisor = o.mass_divisor;
    report.node = o.node;
    report.method = !o.uses_geometry() ? "stiffness" : o.uses_stiffness() ? "both" : "geometry";

    MatrixFormat mf = MatrixFormat::matrix_market, kf = mf;
    Numbering numbering;
    NodeCoordinates xyz;
    together(ranks, [&] {
        mf = sparse_format(o.mass);
        if (o.uses_stiffness()) kf = sparse_format(o.stiffness);
        numbering = choose_numbering(o, mf, kf);
        if (numbering.kind == Numbering::dof_map) numbering.map = read_model_map(o);
        if (!o.coordinates.empty()) xyz = read_coordinates(o.coordinates);
    });
    stages.done("read the dof map and coordinates");

    // Each rank's part of the files, coordinate text given the model's equations.
    MatrixEntries mass = read_part(ranks, o.mass, mf, o.mass_divisor, numbering.map.size());
    MatrixEntries stiff;
    if (o.uses_stiffness())
        stiff = read_part(ranks, o.stiffness, kf, 1.0, numbering.map.size());
    if (numbering.kind == Numbering::labels) {
        std::vector<const MatrixEntries*> parts = {&mass};
        if (o.uses_stiffness()) parts.push_back(&stiff);
        settle_labels(ranks, o, gathered_label_map(ranks, parts), numbering);
    }
    if (mf == MatrixFormat::coordinate_text)
        number_part(ranks, o, numbering, numbering.map, mass, true);
    if (o.uses_stiffness() && kf == MatrixFormat::coordinate_text)
        number_part(ranks, o, numbering, numbering.map, stiff, false);
    const bool mapped = numbering.mapped();
    DofMap map; // the model's
    if (numbering.renames(o))
        map = with_rotation_nodes(o, DofMap(numbering.map.dofs));
    else if (mapped)
        map = std::move(numbering.map);
    // What numbers the mass when it is read again.
    const DofMap& labels = numbering.renames(o) ? numbering.map : map;
    std::unique_ptr<DofNames> names;
    if (mapped) names = std::make_unique<DofNames>(map);
    stages.done("read the parts of the files");

    // The model's size, as quorvel-batch takes it.
    long long n = 0;
    together(ranks, [&] {
        if (mapped) {
            for (auto [m, path] : {std::pair(&mass, &o.mass), std::pair(&stiff, &o.stiffness)}) {
                if (m == &stiff && !o.uses_stiffness()) continue;
                if (!m->size_declared && m->n < map.size()) m->n = map.size();
                if (m->n != map.size())
                    fail(*path + ": has " + std::to_string(m->n) + " equations, the dof map " +
                         std::to_string(map.size()));
            }
            n = map.size();
            return;
        }
        if (!o.uses_stiffness()) {
            n = mass.n;
            return;
        }
        n = sparse_model_size(o, mass, stiff);
        if (o.node > n / 6)
            fail("node " + std::to_string(o.node) + " is not in the model: its nodes are 1 to " +
                 std::to_string(n / 6) + " (" + std::to_string(n) + " dofs)");
    });
    if (!mapped) map = six_per_node(n);
    report.mass_format = mass.description;
    report.stiffness_format = stiff.description;
    for (auto* m : {&mass, &stiff})
        report.notes.insert(report.notes.end(), m->notes.begin(), m->notes.end());

    // Each position on the rank that owns it, where the parts become symmetric matrices.
    const Owners own = owners(ranks, n);
    SymMatrix M, K;
    const bool mass_one = mass.one_triangle, stiff_one = stiff.one_triangle;
    M = assemble(ranks, own, std::move(mass.entries), mass_one);
    if (o.uses_stiffness()) K = assemble(ranks, own, std::move(stiff.entries), stiff_one);
    d.entries = gather_on_root(ranks, static_cast<double>(M.row.size() + K.row.size()));
    stages.done("assembled the parts of K and M");
    // The mass is read again once K22 is solved and its solver gone, so that it takes no room
    // beside the factorisation: read now for its refusals only, which come before a long run.
    const MatrixFigures mass_figures = whole_figures(ranks, M, mass_one);
    if (o.uses_stiffness()) M = SymMatrix();

    report.nodes = static_cast<long long>(map.nodes().size());
    Reduction r;
    r.n = n;
    r.node = o.node;
    r.engine = o.uses_stiffness() ? "distributed" : "geometry";
    together(ranks, [&] {
        if (!o.coordinates.empty()) reference_point(o, xyz, report);
    });
    // The nodes surveyed and the geometry of the checks, on every rank (each holds the map and
    // the coordinates).
    const std::unique_ptr<ModelGeometry> model_geometry = survey_model(o, mapped, map, xyz, report);

    if (o.uses_stiffness()) {
        // The six retained dofs: the node's, or a support set about the reference point.
        Retained kept;
        double D[6][6] = {};
        together(ranks, [&] {
            if (o.node) {
                if (mapped && !map.has_all_six(o.node))
                    fail("node " + std::to_string(o.node) +
                         " has not all six dofs: a rigid body's reference node takes its rotations "
                         "from --rotation-node; or give the reference with --ref-point or "
                         "--ref-node, and the stiffness is condensed onto a support set of three "
                         "nodes");
                for (int c = 0; c < 6; ++c)
                    kept.dof[static_cast<size_t>(c)] = map.equation(o.node, c + 1);
                report.reference = "node " + std::to_string(o.node);
            } else {
                const SupportSet s =
                    o.support.empty() ? choose_support(map, xyz, report.reference_point)
                                      : given_support(o.support, map, xyz, report.reference_point);
                kept.dof = s.equation;
                std::copy(&s.D[0][0], &s.D[0][0] + 36, &D[0][0]);
                report.support = s.text;
                report.support_condition = s.condition;
            }
            kept.mask.assign(static_cast<size_t>(n), 0);
            for (long long dof : kept.dof) kept.mask[static_cast<size_t>(dof)] = 1;
        });
        check_diagonal(ranks, own, K, kept,
                       mapped || !o.node ? "retained ones" : "reference node's");
        const big_vector<Triplet> coupling = coupling_on_root(ranks, K, kept, own);
        big_vector<double> B;
        if (ranks.root()) B = right_hand_sides(n, kept, coupling);

        // K with the retained dofs pinned, one triangle from each rank, to the solver.
        auto solver = std::make_unique<MumpsSolver>(ranks, opt.out_of_core, opt.ooc_dir);
        {
            Entries e = pinned_entries(ranks, own, K, kept, 0.0);
            solver->analyse(n, std::move(e.rows), std::move(e.cols), std::move(e.values));
        }
        stages.done("analysed K22 (ordering, estimates)");
        d.solver = solver->figures();
        if (opt.analyse_only) {
            report.notes.insert(report.notes.end(), d.solver.notes.begin(), d.solver.notes.end());
            d.analysed_only = true;
            d.peak_memory = gather_on_root(ranks, status_bytes("VmHWM"));
            d.wall_time = std::chrono::duration<double>(Clock::now() - started).count();
            return;
        }
        check_memory(ranks, *solver, opt.out_of_core);
        solver->factorise();
        stages.done("factorised K22");
        // Null pivots: an unconnected part, named, or a mechanism; negative ones: a negative
        // stiffness, or a mechanism that round-off left slightly negative. The search tells which.
        // A warning that the pivots may be wrong goes the same way.
        const long long nulls = solver->null_pivot_count(), negatives = solver->negative_pivots();
        const std::string doubt = solver->figures().doubt;
        if (nulls > 0 || negatives > 0 || !doubt.empty()) {
            const std::vector<long long> pivots = solver->null_pivots();
            std::string otherwise;
            if (nulls > 0) {
                fail_if_unconnected(ranks, K, own, kept, B, pivots);
                otherwise = "K22 is singular: the solver found " + std::to_string(nulls) +
                            " null pivot" + (nulls > 1 ? "s" : "") +
                            (pivots.empty() ? std::string()
                                            : ", the first at " + dof_name(pivots.front())) +
                            " (the model has a mechanism: a part held by the retained dofs that "
                            "can still move without strain)";
            } else if (negatives == 0) {
                otherwise = "K22 may be singular or not positive definite: " + doubt;
            } else {
                otherwise = "K22 is not positive definite: the factorisation found " +
                            std::to_string(negatives) + " negative pivot" +
                            (negatives > 1 ? "s" : "") + " (the model has a negative stiffness)";
            }
            solver.reset(); // its factor makes room for the shifted one
            explain_breakdown(ranks, opt, K, own, kept, otherwise);
        }
        big_vector<double> X;
        if (ranks.root()) X = B;
        solver->solve(X);
        refine(ranks, *solver, K, own, kept, B, X, d);
        d.solver = solver->figures();
        solver.reset();
        together(ranks, [&] {
            if (!d.solver.doubt.empty())
                fail("the solution of K22 cannot be trusted: " + d.solver.doubt);
        });
        report.notes.insert(report.notes.end(), d.solver.notes.begin(), d.solver.notes.end());
        stages.done("solved and refined the six columns");
        MatrixEntries again = read_part(ranks, o.mass, mf, o.mass_divisor, map.size());
        if (mf == MatrixFormat::coordinate_text)
            number_part(ranks, o, numbering, labels, again, true);
        M = assemble(ranks, own, std::move(again.entries), mass_one);
        stages.done("read the mass again");

        // T: the retained rows exactly the identity; onto a support set, the rigid-body motions,
        // column m of T D the support's share of rigid motion m.
        const size_t nn = static_cast<size_t>(n);
        if (ranks.root()) {
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    X[static_cast<size_t>(j) * nn +
                      static_cast<size_t>(kept.dof[static_cast<size_t>(i)])] = i == j ? 1.0 : 0.0;
            if (!o.node) X = support_motions(X, nn, D);
        }
        broadcast(ranks, X, nn * 6);
        r.T = std::move(X);

        // M2 = T^T M T and K T from each rank's part, summed over the ranks.
        project_sparse_mass(M, r);
        sum_over(ranks, &r.M2[0][0], 36);
        big_vector<double> product(nn * 6);
        sym_multiply(K, r.T.data(), product.data(), 6);
        reduce_on_root(ranks, product);
        if (!ranks.root()) product = big_vector<double>(); // K T is the root's
        const MatrixFigures kf_all = whole_figures(ranks, K, stiff_one);
        PenaltyDiagonals penalty = penalty_diagonals(K);
        penalty.count = sum_over(ranks, penalty.count);
        penalty.first = min_over(ranks, penalty.first < 0 ? LLONG_MAX : penalty.first);
        if (penalty.first == LLONG_MAX) penalty.first = -1;
        // The grounding check's K D, D's rows from the coordinates and T's for the equations
        // without a position.
        big_vector<double> motions, KD;
        if (model_geometry) {
            together(ranks, [&] { motions = grounding_motions(*model_geometry, &r); });
            KD = ordered_product(ranks, K, motions.data(), 6);
            if (!ranks.root()) motions = big_vector<double>();
        }
        stages.done("projected the mass");

        if (o.uses_geometry()) {
            const GeometricMass g = geometry(ranks, M, map, xyz, report.reference_point);
            std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.geometric_M2[0][0]);
            report.rows_without_coordinates = g.rows_without_coordinates;
            report.first_label_without_coordinates = g.first_label_without_coordinates;
        }
        together(ranks, [&] {
            if (!ranks.root()) return;
            for (const auto& row : r.M2)
                for (double v : row)
                    if (!std::isfinite(v))
                        fail("the rigid-body mass matrix is not finite: K22 is singular");
            report.n = n;
            report.engine = r.engine;
            std::copy(&r.M2[0][0], &r.M2[0][0] + 36, &report.computed_M2[0][0]);
            report.props = rigid_body_properties(r.M2, false);
            std::vector<int> components;
            for (const DofLabel& l : map.dofs) components.push_back(l.component);
            const GroundingProduct grounding{motions, KD};
            report.checks =
                run_checks(kf_all, mass_figures, penalty, product, r, report.props, &components,
                           model_geometry.get(), model_geometry ? &grounding : nullptr);
            if (report.geometric())
                report.method_difference =
                    check_methods_agree(r.M2, report.geometric_M2, report.checks);
        });
    } else {
        // The geometric method alone: D^T M D from each rank's part.
        const GeometricMass g = geometry(ranks, M, map, xyz, report.reference_point);
        together(ranks, [&] {
            if (!ranks.root()) return;
            report.n = n;
            report.engine = r.engine;
            std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.geometric_M2[0][0]);
            std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.computed_M2[0][0]);
            report.rows_without_coordinates = g.rows_without_coordinates;
            report.first_label_without_coordinates = g.first_label_without_coordinates;
            report.props = rigid_body_properties(report.geometric_M2, false);
            check_rigid_mass(report.props.M2, report.checks);
            check_properties(report.props, report.checks);
        });
    }
    stages.done("checks and properties");
    d.peak_memory = gather_on_root(ranks, status_bytes("VmHWM"));
    d.wall_time = std::chrono::duration<double>(Clock::now() - started).count();
}

// ---- the report's distributed section ----

namespace {

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

} // namespace

void write_distributed_text(FILE* f, const DistributedFigures& d) {
    const MumpsFigures& s = d.solver;
    std::fprintf(f, "\nDistributed solver (MUMPS over %d MPI rank%s)\n", d.ranks,
                 d.ranks > 1 ? "s" : "");
    if (s.n > 0) {
        std::fprintf(f, "  ordering         %s\n", s.ordering.c_str());
        std::fprintf(f, "  estimates        factor %.4g entries (%s), %.4g flops\n",
                     s.factor_entries, megabytes(8.0 * s.factor_entries).c_str(), s.flops);
        std::fprintf(f, "                   in core %s on the largest rank, %s in all\n",
                     megabytes(s.in_core_max).c_str(), megabytes(s.in_core_sum).c_str());
        std::fprintf(f, "                   out of core %s on the largest rank, %s in all\n",
                     megabytes(s.out_of_core_max).c_str(), megabytes(s.out_of_core_sum).c_str());
    }
    if (!d.analysed_only && s.n > 0) {
        std::fprintf(f, "  factorisation    %s, %s used on the largest rank, %s in all\n",
                     s.out_of_core ? "out of core" : "in core", megabytes(s.used_max).c_str(),
                     megabytes(s.used_sum).c_str());
        if (s.out_of_core)
            std::fprintf(f, "                   %s written to disk\n", megabytes(s.disk).c_str());
        std::fprintf(f,
                     "  times            analysis %.2f s, factorisation %.2f s (%.3g GFlop/s), "
                     "%d solutions %.2f s\n",
                     s.analysis_time, s.factorisation_time,
                     s.factorisation_time > 0.0 ? s.flops_done / s.factorisation_time / 1e9 : 0.0,
                     s.solves, s.solution_time);
        std::fprintf(f, "  refinement       %d passes (last relative correction %.2g)\n",
                     d.refinements, d.last_change);
    }
    for (size_t k = 0; k < d.peak_memory.size(); ++k)
        std::fprintf(f, "  rank %-3zu         %.0f entries of K and M, peak memory %s%s\n", k,
                     k < d.entries.size() ? d.entries[k] : 0.0, megabytes(d.peak_memory[k]).c_str(),
                     k < s.rank_in_core.size()
                         ? (", estimated " + megabytes(s.rank_in_core[k]) + " in core, " +
                            megabytes(s.rank_out_of_core[k]) + " out of core")
                               .c_str()
                         : "");
    std::fprintf(f, "  wall time        %.2f s\n", d.wall_time);
}

nlohmann::ordered_json distributed_json(const DistributedFigures& d) {
    const MumpsFigures& s = d.solver;
    // Figures that are not finite are written as null, as in the rest of the report.
    auto number = [](double v) {
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
    };
    auto list = [&](const std::vector<double>& v) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (double x : v) a.push_back(number(x));
        return a;
    };
    nlohmann::ordered_json j;
    j["ranks"] = d.ranks;
    j["solver"] = "MUMPS";
    j["ordering"] = valid_utf8(s.ordering);
    j["analysed_only"] = d.analysed_only;
    j["out_of_core"] = s.out_of_core;
    j["estimated_factor_entries"] = number(s.factor_entries);
    j["estimated_flops"] = number(s.flops);
    j["estimated_in_core_bytes_largest_rank"] = number(s.in_core_max);
    j["estimated_in_core_bytes_all_ranks"] = number(s.in_core_sum);
    j["estimated_out_of_core_bytes_largest_rank"] = number(s.out_of_core_max);
    j["estimated_out_of_core_bytes_all_ranks"] = number(s.out_of_core_sum);
    j["rank_estimated_in_core_bytes"] = list(s.rank_in_core);
    j["rank_estimated_out_of_core_bytes"] = list(s.rank_out_of_core);
    j["factor_entries"] = number(s.factor_entries_done);
    j["flops"] = number(s.flops_done);
    j["used_bytes_largest_rank"] = number(s.used_max);
    j["used_bytes_all_ranks"] = number(s.used_sum);
    j["disk_bytes"] = number(s.disk);
    j["analysis_seconds"] = number(s.analysis_time);
    j["factorisation_seconds"] = number(s.factorisation_time);
    j["solution_seconds"] = number(s.solution_time);
    j["refinements"] = d.refinements;
    j["rank_entries"] = list(d.entries);
    j["rank_peak_memory_bytes"] = list(d.peak_memory);
    j["wall_seconds"] = number(d.wall_time);
    return j;
}
