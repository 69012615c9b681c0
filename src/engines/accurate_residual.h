// The residual of a linear system formed in double-double, so that it stays accurate where it is
// a tiny difference of large terms: what makes iterative refinement reach the round-off of the
// data rather than that of the solver.
#pragma once

#include "model/sym_matrix.h"

// R = B - A X for `cols` columns (n x cols, column-major), each sum formed with error-free
// products and sums; `lo` (as long as R) holds the trailing parts while the sums run.
void accurate_residual(const SymMatrix& A, const double* X, const double* B, double* R, double* lo,
                       int cols);
