// Symmetric sparse matrices assembled from entries: repeated positions summed, symmetry measured.
#include "model/sym_matrix.h"

#include <algorithm>
#include <cmath>

namespace {

// A position as scattered: the row, negated as -(row + 1) when the entry came from below the
// diagonal; `upper_row` reads it back.
int64_t upper_row(int64_t coded) {
    return coded < 0 ? -coded - 1 : coded;
}

// Sorts the entries of one column by row (the side codes sort together with their rows).
void sort_column(int64_t* row, double* val, int64_t count,
                 std::vector<std::pair<int64_t, double>>& scratch) {
    scratch.clear();
    for (int64_t k = 0; k < count; ++k) scratch.push_back({row[k], val[k]});
    std::sort(scratch.begin(), scratch.end(),
              [](const auto& a, const auto& b) { return upper_row(a.first) < upper_row(b.first); });
    for (int64_t k = 0; k < count; ++k)
        row[k] = scratch[static_cast<size_t>(k)].first,
        val[k] = scratch[static_cast<size_t>(k)].second;
}

} // namespace

SymMatrix build_symmetric(long long n, big_vector<Triplet>&& entries, bool one_triangle) {
    SymMatrix A;
    A.n = n;
    A.one_triangle = one_triangle;
    const size_t count = entries.size(), N = static_cast<size_t>(n);

    // Each entry goes to its upper position (lo, hi), into column hi; the columns are laid out
    // n places further on than their entries need, so that the compaction below, which may add
    // a diagonal to every column, never overtakes what it has still to read.
    std::vector<int64_t> start(N + 1, 0);
    for (const Triplet& t : entries) ++start[static_cast<size_t>(std::max(t.row, t.col)) + 1];
    for (size_t c = 0; c < N; ++c) start[c + 1] += start[c];
    A.row.resize(count + N);
    A.val.resize(count + N);
    {
        std::vector<int64_t> next(start.begin(), start.end() - 1);
        for (const Triplet& t : entries) {
            const bool below = t.row > t.col;
            const size_t col = static_cast<size_t>(below ? t.row : t.col);
            const size_t k = N + static_cast<size_t>(next[col]++);
            A.row[k] = below ? -static_cast<int64_t>(t.col) - 1 : t.row;
            A.val[k] = t.value;
        }
    }
    entries = big_vector<Triplet>();

    A.colptr.assign(N + 1, 0);
    std::vector<std::pair<int64_t, double>> scratch;
    size_t out = 0;
    for (size_t col = 0; col < N; ++col) {
        size_t k = N + static_cast<size_t>(start[col]);
        const size_t end = N + static_cast<size_t>(start[col + 1]);
        bool sorted = true;
        for (size_t q = k + 1; q < end && sorted; ++q)
            sorted = upper_row(A.row[q - 1]) <= upper_row(A.row[q]);
        if (!sorted) sort_column(&A.row[k], &A.val[k], static_cast<int64_t>(end - k), scratch);
        bool diagonal = false;
        while (k < end) {
            const int64_t lo = upper_row(A.row[k]);
            double upper = 0.0, lower = 0.0;
            bool has_upper = false, has_lower = false;
            for (; k < end && upper_row(A.row[k]) == lo; ++k) {
                if (A.row[k] < 0)
                    lower += A.val[k], has_lower = true;
                else
                    upper += A.val[k], has_upper = true;
            }
            const bool on_diagonal = lo == static_cast<int64_t>(col);
            const bool both = has_upper && has_lower;
            double value = upper + lower, asym = 0.0;
            if (!on_diagonal && (both || !one_triangle)) {
                value = (upper + lower) / 2;
                asym = std::fabs(upper - lower);
            }
            A.max_abs = std::fmax(A.max_abs, std::fmax(std::fabs(upper), std::fabs(lower)));
            if (on_diagonal) A.max_abs = std::fmax(A.max_abs, std::fabs(value));
            if (asym > A.max_asym) {
                A.max_asym = asym;
                A.asym_row = lo;
                A.asym_col = static_cast<long long>(col);
            }
            diagonal = diagonal || on_diagonal;
            A.row[out] = lo;
            A.val[out++] = value;
        }
        if (!diagonal) { // every diagonal position is stored, so that a dof can be pinned
            A.row[out] = static_cast<int64_t>(col);
            A.val[out++] = 0.0;
        }
        A.colptr[col + 1] = static_cast<int64_t>(out);
    }
    A.row.resize(out);
    A.val.resize(out);
    return A;
}

void sym_multiply(const SymMatrix& A, const double* X, double* Y, int cols) {
    const size_t n = static_cast<size_t>(A.n);
    for (size_t k = 0; k < n * static_cast<size_t>(cols); ++k) Y[k] = 0.0;
    sym_multiply_add(A, X, Y, cols);
}

void sym_multiply_add(const SymMatrix& A, const double* X, double* Y, int cols) {
    const size_t n = static_cast<size_t>(A.n);
    for (size_t c = 0; c < n; ++c) {
        for (int64_t p = A.colptr[c]; p < A.colptr[c + 1]; ++p) {
            const size_t r = static_cast<size_t>(A.row[static_cast<size_t>(p)]);
            const double a = A.val[static_cast<size_t>(p)];
            for (int j = 0; j < cols; ++j) {
                const size_t off = static_cast<size_t>(j) * n;
                Y[off + r] += a * X[off + c];
                if (r != c) Y[off + c] += a * X[off + r];
            }
        }
    }
}
