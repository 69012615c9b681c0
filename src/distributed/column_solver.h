// What the refinement over the ranks asks of a solver of K22: the six columns of a right-hand side
// held on the root solved over every rank. The direct solver (MUMPS) and the iterative one (PETSc's
// CG with GAMG) both serve it.
#pragma once

#include "model/big_memory.h"

class ColumnSolver {
  public:
    virtual ~ColumnSolver() = default;
    // X = K22^-1 B for six columns, n x 6 column-major, on the root (ignored elsewhere): B in,
    // X out. Collective: every rank calls it together.
    virtual void solve(big_vector<double>& on_root) = 0;
};
