// The matrices over the ranks: entries sent to the ranks that own their positions and assembled
// there, their figures from the parts, and the vectors broadcast, summed and multiplied.
#include "distributed/matrix_parts.h"

#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>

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
double stored_diagonal(const SymMatrix& A, long long c) {
    const int64_t begin = A.colptr[static_cast<size_t>(c)],
                  end = A.colptr[static_cast<size_t>(c) + 1];
    if (end > begin && A.row[static_cast<size_t>(end) - 1] == c)
        return A.val[static_cast<size_t>(end) - 1];
    return 0.0;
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
