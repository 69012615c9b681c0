// The breakdown of K22 explained over the ranks: the unconnected parts joined from each rank's
// couplings, and the sparse engine's search run on the root with the other ranks serving it.
#include "distributed/breakdown.h"

#include "engines/condensation.h"
#include "engines/mechanism_search.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>
#include <exception>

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

namespace {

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
    } catch (const Error&) {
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

} // namespace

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
        pinned_diagonal[static_cast<size_t>(c)] = r.has(c) ? 1.0 : stored_diagonal(K, c);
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
                        std::vector<double>(pinned_diagonal.begin(), pinned_diagonal.end()), r.dof,
                        pinned)
                        .message;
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
