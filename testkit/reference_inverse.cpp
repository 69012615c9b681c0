#include "reference_inverse.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace {

double& at(double* x, int r, int c, int m) {
    return x[static_cast<size_t>(r) * static_cast<size_t>(m) + static_cast<size_t>(c)];
}

// Row search for column i: each row below whose entry is strictly larger in magnitude than the
// largest so far is exchanged at once, whole rows of both matrices.
void row_search(double* a, double* inv, int m, int i) {
    double big = std::fabs(at(a, i, i, m));
    for (int r = i + 1; r < m; ++r) {
        if (std::fabs(at(a, r, i, m)) > big) {
            big = std::fabs(at(a, r, i, m));
            for (int c = 0; c < m; ++c) std::swap(at(a, r, c, m), at(a, i, c, m));
            for (int c = 0; c < m; ++c) std::swap(at(inv, r, c, m), at(inv, i, c, m));
        }
    }
}

} // namespace

int reference_inverse(double* a, double* inv, int m) {
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) at(inv, r, c, m) = r == c ? 1.0 : 0.0;
    for (int i = 0; i < m; ++i) row_search(a, inv, m, i);
    for (int i = 0; i < m; ++i) {
        row_search(a, inv, m, i);
        for (int r = i + 1; r < m; ++r) {
            if (std::fabs(at(a, i, i, m)) < 1e-200) return i;
            const double f = at(a, r, i, m) / at(a, i, i, m);
            for (int c = 0; c < m; ++c)
                at(inv, r, c, m) =
                    at(inv, r, c, m) + (-at(inv, i, c, m) * at(a, r, i, m)) / at(a, i, i, m);
            for (int c = i; c < m; ++c) {
                at(a, r, c, m) = at(a, r, c, m) - f * at(a, i, c, m);
                if (std::fabs(at(a, r, c, m)) < 1e-10) at(a, r, c, m) = 0.0;
            }
        }
    }
    // The last pivot is held to the same test as the others.
    if (m > 0 && std::fabs(at(a, m - 1, m - 1, m)) < 1e-200) return m - 1;
    for (int c = 0; c < m; ++c) {
        at(inv, m - 1, c, m) = at(inv, m - 1, c, m) / at(a, m - 1, m - 1, m);
        for (int i = m - 2; i >= 0; --i) {
            for (int j = i + 1; j < m; ++j)
                at(inv, i, c, m) = at(inv, i, c, m) - at(inv, j, c, m) * at(a, i, j, m);
            at(inv, i, c, m) = at(inv, i, c, m) / at(a, i, i, m);
        }
    }
    return -1;
}
