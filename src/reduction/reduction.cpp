#include "reduction/reduction.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

inline size_t at(int r, int c, int cols) {
    return static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c);
}

void swap_rows(double* x, int r, int i, int cols) {
    double* pr = x + at(r, 0, cols);
    double* pi = x + at(i, 0, cols);
    for (int c = 0; c < cols; ++c) std::swap(pr[c], pi[c]);
}

// Scans column i from the diagonal down and exchanges, in both matrices, every row whose entry
// is strictly larger in magnitude than the largest seen so far with row i.
void row_search(double* a, double* inv, int m, int i) {
    double big = std::fabs(a[at(i, i, m)]);
    for (int r = i + 1; r < m; ++r) {
        if (std::fabs(a[at(r, i, m)]) > big) {
            big = std::fabs(a[at(r, i, m)]);
            swap_rows(a, r, i, m);
            swap_rows(inv, r, i, m);
        }
    }
}

} // namespace

void reorder_stiffness(double* stiff, int n, const int iret[6]) {
    for (int i = 0; i < 6; ++i) {
        const int k = iret[i];
        if (k == i) continue;
        swap_rows(stiff, i, k, n);
        for (int r = 0; r < n; ++r) std::swap(stiff[at(r, i, n)], stiff[at(r, k, n)]);
    }
}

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

int first_zero_diagonal(const double* stiff, int n) {
    for (int i = 0; i + 6 < n; ++i)
        if (std::fabs(stiff[at(i + 6, i + 6, n)]) < 1e-200) return i;
    return -1;
}

void extract_blocks(double* stiff, int n, double* K21) {
    const int m = n - 6;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < 6; ++j) K21[at(i, j, 6)] = stiff[at(i + 6, j, n)];
    // Row i of K22 moves from (i + 6) * n + 6 down to i * m, never past a row still to be moved.
    for (int i = 0; i < m; ++i)
        std::memmove(stiff + at(i, 0, m), stiff + at(i + 6, 6, n), sizeof(double) * m);
}

int inverse(double* a, double* inv, int m) {
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) inv[at(r, c, m)] = r == c ? 1.0 : 0.0;
    // Ordering pass: row searches on the unreduced matrix.
    for (int i = 0; i < m; ++i) row_search(a, inv, m, i);
    // Elimination pass.
    for (int i = 0; i < m; ++i) {
        row_search(a, inv, m, i);
        const double pivot = a[at(i, i, m)];
        if (i + 1 < m && std::fabs(pivot) < 1e-200) return i;
        for (int r = i + 1; r < m; ++r) {
            const double ari = a[at(r, i, m)];
            const double f = ari / pivot;
            for (int c = 0; c < m; ++c)
                inv[at(r, c, m)] = inv[at(r, c, m)] + (-inv[at(i, c, m)] * ari) / pivot;
            for (int c = i; c < m; ++c) {
                double& x = a[at(r, c, m)];
                x = x - f * a[at(i, c, m)];
                if (std::fabs(x) < 1e-10) x = 0.0;
            }
        }
    }
    // A zero last pivot is a singular matrix as much as any other.
    if (m > 0 && std::fabs(a[at(m - 1, m - 1, m)]) < 1e-200) return m - 1;
    // Back substitution, column by column.
    for (int c = 0; c < m; ++c) {
        inv[at(m - 1, c, m)] = inv[at(m - 1, c, m)] / a[at(m - 1, m - 1, m)];
        for (int i = m - 2; i >= 0; --i) {
            for (int j = i + 1; j < m; ++j)
                inv[at(i, c, m)] = inv[at(i, c, m)] - inv[at(j, c, m)] * a[at(i, j, m)];
            inv[at(i, c, m)] = inv[at(i, c, m)] / a[at(i, i, m)];
        }
    }
    return -1;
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
