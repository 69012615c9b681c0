// The memory the factorisation will take on each machine, from the solver's estimates, against
// what the machine has left.
#pragma once

#include "distributed/mumps_solver.h"

// Refuses (on every rank, ErrorKind::memory) a factorisation whose estimate on a machine's ranks is
// more than `share` of what the machine may still use, with the figures; rather than left to the
// out-of-memory killer. The share is the automatic choice's (analysis/engine_choice.h).
void check_memory(const Ranks& ranks, const MumpsSolver& solver, bool out_of_core, double share);
