/*
 * Turns unordered (row, column, value) entries into a symmetric matrix stored as the upper
 * triangle in compressed columns: colptr, and row and val side by side, with rows ascending within
 * a column and every diagonal position present. Repeated positions are summed; an entry and its
 * mirror image are averaged, and a lone entry is taken whole or halved according to one_triangle.
 * On the way the largest magnitude and the largest asymmetry, with its position, are recorded for
 * the checks. sym_multiply then applies the stored triangle as the full matrix to a block of
 * columns.
 */
#include "batch/sym_matrix.h"

#include <cmath>

namespace {

// Stable counting sort of `in` into `out` by key(entry) in 0 .. n-1.
template <typename Key>
void counting_sort(const std::vector<Triplet>& in, std::vector<Triplet>& out, long long n,
                   Key key) {
    // Every key must lie in 0 .. n-1. start[k + 1] first counts the entries with key k, and the
    // prefix sum turns the counts into the first slot of each key. Walking `in` in order keeps
    // equal keys in their input order, which is what makes the sort stable.
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (const Triplet& t : in) ++start[static_cast<size_t>(key(t)) + 1];
    for (long long k = 0; k < n; ++k)
        start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
    out.resize(in.size());
    for (const Triplet& t : in) out[static_cast<size_t>(start[static_cast<size_t>(key(t))]++)] = t;
}

} // namespace

SymMatrix build_symmetric(long long n, std::vector<Triplet>&& entries, bool one_triangle) {
    SymMatrix A;
    A.n = n;
    A.one_triangle = one_triangle;
    // Each entry goes to its upper position (lo, hi); an entry from below the diagonal keeps
    // its side as a negative row, -(lo + 1).
    for (Triplet& t : entries) {
        if (t.row > t.col) {
            const int32_t lo = t.col;
            t.col = t.row;
            t.row = -lo - 1;
        }
    }
    std::vector<Triplet> sorted;
    // Sorted by lo, then stably by column: the result is ordered by column and, within a column,
    // by lo. Entries at the same (lo, col) are adjacent, from either side of the diagonal.
    counting_sort(entries, sorted, n,
                  [](const Triplet& t) { return t.row < 0 ? -t.row - 1 : t.row; });
    counting_sort(sorted, entries, n, [](const Triplet& t) { return t.col; });
    // Assigning an empty vector releases the copy's memory before the output arrays grow.
    sorted = std::vector<Triplet>();

    A.colptr.assign(static_cast<size_t>(n) + 1, 0);
    // The extra n covers a zero diagonal added to each column that has none.
    A.row.reserve(entries.size() + static_cast<size_t>(n));
    A.val.reserve(entries.size() + static_cast<size_t>(n));
    size_t k = 0;
    for (long long col = 0; col < n; ++col) {
        bool diagonal = false;
        // Each pass takes the run of entries sharing one (lo, col) and sums its upper-side and
        // lower-side values apart.
        while (k < entries.size() && entries[k].col == col) {
            const int32_t lo = entries[k].row < 0 ? -entries[k].row - 1 : entries[k].row;
            double upper = 0.0, lower = 0.0;
            bool has_upper = false, has_lower = false;
            for (; k < entries.size() && entries[k].col == col; ++k) {
                const Triplet& t = entries[k];
                if ((t.row < 0 ? -t.row - 1 : t.row) != lo) break;
                if (t.row < 0)
                    lower += t.value, has_lower = true;
                else
                    upper += t.value, has_upper = true;
            }
            double value;
            // A diagonal entry is never encoded with a negative row, because only row > col is
            // flipped, so every value is in `upper` and repeats simply add.
            if (lo == col) {
                value = upper + lower;
                diagonal = true;
            } else if (has_upper && has_lower) {
                value = (upper + lower) / 2;
            } else {
                // With one triangle stored, a lone entry stands for both halves and is kept whole.
                // A full matrix counts the missing half as 0, so upper 4 alone gives 2, matching
                // (A + A^T) / 2.
                value = one_triangle ? upper + lower : (upper + lower) / 2;
            }
            // No asymmetry is counted for a diagonal, nor for a lone entry of a one-triangle file.
            // In a full matrix a lone entry 4 counts as asymmetry 4.
            const double asym = lo == col || (one_triangle && !(has_upper && has_lower))
                                    ? 0.0
                                    : std::fabs(upper - lower);
            // Measured on the side sums as read, not on the averaged value, so that the symmetry
            // figure max_asym / max_abs compares like with like.
            A.max_abs = std::fmax(A.max_abs, std::fmax(std::fabs(upper), std::fabs(lower)));
            if (lo == col) A.max_abs = std::fmax(A.max_abs, std::fabs(value));
            // The strict comparison keeps the first position reaching the worst asymmetry.
            if (asym > A.max_asym) {
                A.max_asym = asym;
                A.asym_row = lo;
                A.asym_col = col;
            }
            A.row.push_back(lo);
            A.val.push_back(value);
        }
        // Any diagonal found sorts first within the column's run of lo values only by value of lo;
        // since lo never exceeds col, an added diagonal still goes last with the largest row, so
        // rows stay ascending.
        if (!diagonal) { // every diagonal position is stored, so that a dof can be pinned
            A.row.push_back(col);
            A.val.push_back(0.0);
        }
        A.colptr[static_cast<size_t>(col) + 1] = static_cast<int64_t>(A.row.size());
    }
    // The entries were moved in by the caller, and their memory is released here.
    entries = std::vector<Triplet>();
    return A;
}

// X and Y are n x cols, column-major, with column j at offset j * n. Y must not overlap X, since Y
// is cleared before X is read. Each stored off-diagonal value a at (r, c) adds to both Y[r] and
// Y[c]; the diagonal adds once, which gives the full symmetric product.
void sym_multiply(const SymMatrix& A, const double* X, double* Y, int cols) {
    const size_t n = static_cast<size_t>(A.n);
    for (size_t k = 0; k < n * static_cast<size_t>(cols); ++k) Y[k] = 0.0;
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
