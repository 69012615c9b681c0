// The matrices of a distributed run: each position of K and M on the rank that owns its column,
// and the vectors of the model's size broadcast from the root, summed on it, or multiplied.
#pragma once

#include "analysis/checks.h"
#include "distributed/ranks.h"
#include "formats/matrix_input.h"
#include "model/sym_matrix.h"

#include <algorithm>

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

Owners owners(const Ranks& ranks, long long n);

// Sends every entry to the rank that owns its position.
big_vector<Triplet> to_owners(const Ranks& ranks, const Owners& own, big_vector<Triplet>&& mine);

// A matrix from the entries of each rank's part: each to the rank that owns its position, where
// repeated positions are summed and the symmetric part formed.
SymMatrix assemble(const Ranks& ranks, const Owners& own, big_vector<Triplet>&& entries,
                   bool one_triangle);

// The symmetry figures of a matrix from its parts: the largest asymmetry and where it is, from
// the rank that holds it.
MatrixFigures whole_figures(const Ranks& ranks, const SymMatrix& part, bool one_triangle);

// The stored diagonal of column c of a part (0 when it holds none).
double stored_diagonal(const SymMatrix& A, long long c);

// v (of `size` elements) from the root to every rank.
void broadcast(const Ranks& ranks, big_vector<double>& v, size_t size);
// The sum of every rank's v on the root.
void reduce_on_root(const Ranks& ranks, big_vector<double>& v);

// A X on the root, for a symmetric A of which each rank holds the columns of its run (in rank
// order): every element takes its terms in the order of the whole matrix's columns, as one
// process forms it (sym_multiply).
big_vector<double> ordered_product(const Ranks& ranks, const SymMatrix& A, const double* X,
                                   int cols);
