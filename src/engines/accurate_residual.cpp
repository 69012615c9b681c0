// The double-double residual of a symmetric matrix stored as its upper triangle.
#include "engines/accurate_residual.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void accurate_residual(const SymMatrix& A, const double* X, const double* B, double* R, double* lo,
                       int cols) {
    const size_t n = static_cast<size_t>(A.n), m = static_cast<size_t>(cols);
    std::copy(B, B + n * m, R);
    std::fill(lo, lo + n * m, 0.0);
    // h + l -= a * x, exactly up to the final rounding of the pair (fma gives the product's
    // rounding error; the sum's comes from the two-sum).
    auto subtract = [](double& h, double& l, double a, double x) {
        const double p = a * x;
        const double pe = std::fma(a, x, -p);
        const double s = h - p;
        const double v = s - h;
        const double se = (h - (s - v)) + (-p - v);
        h = s;
        l = l + (se - pe);
    };
    for (size_t c = 0; c < n; ++c)
        for (int64_t q = A.colptr[c]; q < A.colptr[c + 1]; ++q) {
            const size_t r = static_cast<size_t>(A.row[static_cast<size_t>(q)]);
            const double a = A.val[static_cast<size_t>(q)];
            for (size_t j = 0; j < m; ++j) {
                subtract(R[j * n + r], lo[j * n + r], a, X[j * n + c]);
                if (r != c) subtract(R[j * n + c], lo[j * n + c], a, X[j * n + r]);
            }
        }
    for (size_t k = 0; k < n * m; ++k) R[k] = R[k] + lo[k];
}
