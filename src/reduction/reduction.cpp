// Reordering, partitioning, transformation and projection of the numerical core.
#include "reduction/reduction.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Products are formed in size_t so a large matrix cannot overflow int: with r = 50000 and cols =
// 50000 the offset 2.5e9 is past INT_MAX.
inline size_t at(int r, int c, int cols) {
    return static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
}

void swap_rows(double* x, int r, int i, int cols) {
    double* pr = x + at(r, 0, cols);
    double* pi = x + at(i, 0, cols);
    for (int c = 0; c < cols; ++c) std::swap(pr[c], pi[c]);
}

} // namespace

// Exchanges run in order i = 0..5, each acting on the matrix left by the previous ones, so dof
// iret[i] is taken from wherever it sits at that moment. With iret[0] = 3, row and column 3 become
// 0 and the old 0 moves to 3.
void reorder_stiffness(double* stiff, int n, const int iret[6]) {
    for (int i = 0; i < 6; ++i) {
        const int k = iret[i];
        if (k == i) continue;
        swap_rows(stiff, i, k, n);
        for (int r = 0; r < n; ++r) std::swap(stiff[at(r, i, n)], stiff[at(r, k, n)]);
    }
}

// Each entry's row and column are swapped between i and k in the same order of i as
// reorder_stiffness, so both stay indexed alike. An entry can move more than once, and nothing
// changes when k equals i.
void reorder_mass(std::vector<MassEntry>& mass, const int iret[6]) {
    for (int i = 0; i < 6; ++i) {
        const int k = iret[i];
        for (MassEntry& e : mass) {
            if (e.row == k)
                e.row = i;
            else if (e.row == i)
                e.row = k;
            if (e.column == k)
                e.column = i;
            else if (e.column == i)
                e.column = k;
        }
    }
}

// Only K22's diagonal is tested, at offset 6: with n = 10 the entries checked are (6,6) to (9,9),
// reported as 0 to 3.
int first_zero_diagonal(const double* stiff, int n) {
    for (int i = 0; i + 6 < n; ++i)
        if (std::fabs(stiff[at(i + 6, i + 6, n)]) < 1e-200) return i;
    return -1;
}

void extract_blocks(double* stiff, int n, double* K21) {
    const int m = n - 6;
    // K21 is copied out before the compaction, because the compaction's writes from the start of
    // the array can reach these entries once m is large.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < 6; ++j) K21[at(i, j, 6)] = stiff[at(i + 6, j, n)];
    // Row i of K22 moves from (i + 6) * n + 6 down to i * m, never past a row still to be moved.
    for (int i = 0; i < m; ++i)
        std::memmove(stiff + at(i, 0, m), stiff + at(i + 6, 6, n), sizeof(double) * m);
}

void form_cc(const double* inv, const double* K21, double* CC, int m) {
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < m; ++k) sum = sum + inv[at(i, k, m)] * K21[at(k, j, 6)];
            CC[at(i, j, 6)] = sum;
        }
}

void form_c(const double* CC, double* C, int m) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) C[at(i, j, 6)] = i == j ? 1.0 : 0.0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < 6; ++j) C[at(i + 6, j, 6)] = -CC[at(i, j, 6)];
}

void project_mass(const std::vector<MassEntry>& mass, const double* C, int n, double* a,
                  double M2[6][6]) {
    // a is cleared because entries accumulate into it. Several list entries with the same row and
    // column add up.
    for (size_t k = 0; k < static_cast<size_t>(n) * 6; ++k) a[k] = 0.0;
    for (const MassEntry& e : mass)
        for (int j = 0; j < 6; ++j)
            a[at(e.row, j, 6)] =
                a[at(e.row, j, 6)] + static_cast<double>(e.value) * C[at(e.column, j, 6)];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum = sum + C[at(k, i, 6)] * a[at(k, j, 6)];
            M2[i][j] = sum;
        }
}
