// K22 solved over the ranks by the iterative engine (PETSc's CG preconditioned by GAMG on the
// ranks' communicator), in a build with PETSc; in one without, asking for it says so.
#pragma once

#include "distributed/condensation.h"
#include "engines/petsc_condense.h"

#include <functional>
#include <string>

// X (n x 6, on the root) = T for K with the retained dofs pinned: CG started from the hints'
// geometric motions (zero without), the multigrid given their rigid-body motions as its near-null
// space and the block size, refined on the residual summed over the ranks in double-double until
// the last correction is below 1e-13 of max |T|, the iterative engine's stop. B: the right-hand
// sides on the root. When CG cannot solve K22 or the refinement stalls, `direct` (the direct
// engine on the same K22, which throws its account of a singular or indefinite K22) runs and the
// run fails in quorvel-batch's iterative engine's words: never an approximate T. Collective;
// throws on every rank alike. The solution's figures into d; returns how it went, for --verbose.
std::string iterative_solution(const Ranks& ranks, const SymMatrix& K, const Owners& own,
                               const Retained& r, const big_vector<double>& B,
                               const IterativeHints& hints, big_vector<double>& X,
                               DistributedFigures& d, const std::function<void()>& direct);
