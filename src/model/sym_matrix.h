// Symmetric sparse matrices for quorvel-batch: the upper triangle in compressed columns with
// 64-bit indices (the layout the sparse solver takes), built from entries in any order.
#pragma once

#include "model/entries.h"

#include <cstdint>
#include <vector>

struct SymMatrix {
    long long n = 0;
    big_vector<int64_t> colptr; // n + 1
    big_vector<int64_t> row;    // row of each stored entry, row <= column, sorted in a column
    big_vector<double> val;
    bool one_triangle = false; // stored as one triangle: symmetric by construction
    // Of the matrix as the file gave it:
    double max_abs = 0.0;                   // largest magnitude of an element
    double max_asym = 0.0;                  // largest |A_ij - A_ji|
    long long asym_row = -1, asym_col = -1; // where it is
};

// Sums repeated positions. With `one_triangle`, an entry whose mirror position holds nothing
// stands for both; otherwise the matrix is taken as given and its symmetric part (A + A^T) / 2
// is stored. The entries are consumed.
SymMatrix build_symmetric(long long n, big_vector<Triplet>&& entries, bool one_triangle);

// Y = A X for X, Y of n x cols, column-major.
void sym_multiply(const SymMatrix& A, const double* X, double* Y, int cols);
// Y += A X, each element's terms added in the order of A's columns, as sym_multiply adds them.
void sym_multiply_add(const SymMatrix& A, const double* X, double* Y, int cols);
