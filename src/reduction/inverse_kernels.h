// The inner loops of the dense inverse, compiled once for each instruction set the processor may
// offer; the inverse picks the widest one the running processor supports. Every loop performs,
// for every element, exactly the operations of the plain elimination in the same order: only the
// order in which different elements are visited changes.
#pragma once

struct InverseKernels {
    int lanes; // doubles per vector register
    int band;  // columns solved together in the back substitution

    // Elimination of one row of the working copy by several pivot rows, in order: for each step t
    // and each column c in [c0, c1): x[c] = x[c] - f[t] * u[t][c], then x[c] = 0 when
    // |x[c]| < 1e-10. Raises *amax to the largest magnitude written.
    void (*eliminate)(double* x, const double* const* u, const double* f, int steps, int c0, int c1,
                      double* amax);

    // The same steps carried along in one row of the inverse: for each step t and column c in
    // [c0, c1): x[c] = x[c] + (-v[t][c] * ar[t]) / piv[t]. Raises *xmax likewise.
    void (*carry)(double* x, const double* const* v, const double* ar, const double* piv, int steps,
                  int c0, int c1, double* xmax);

    // Back substitution of a band of `width` (at most `band`) columns of an m x m matrix,
    // packed with its rows `band` apart, against the upper triangle of u (m x m): row by row
    // from the last, x[i][c] = (x[i][c] - sum over j = i+1 .. last[i] in increasing j of
    // x[j][c] * u[i][j]) / u[i][i], where last[i] is the last non-zero column of row i of u. The
    // terms past last[i] (zero times a finite value) are skipped only while every value computed
    // so far in the band is finite.
    void (*back_substitute)(double* x, const double* u, const int* last, int m, int width);
};

extern const InverseKernels inverse_kernels_base;
extern const InverseKernels inverse_kernels_avx2;
extern const InverseKernels inverse_kernels_avx512;

// The widest set of kernels the running processor supports.
const InverseKernels& inverse_kernels();

// Whether the running processor can run the given kernels.
bool kernels_supported(const InverseKernels& k);

// inverse() with the given kernels (for checking each set against the plain loops).
int inverse_with(const InverseKernels& k, double* a, double* inv, int m);
