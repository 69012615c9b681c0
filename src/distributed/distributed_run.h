// quorvel-mpi's computation short of writing the report: the sparse reduction of quorvel-batch
// (K22 factorised once, the six rigid-body columns solved and refined, M2 = T^T M T, the model
// checks) with the matrices spread over the MPI ranks and K22 factorised by MUMPS.
#pragma once

#include "cli/options.h"
#include "distributed/ranks.h"
#include "distributed/solver_section.h"
#include "results/report_writer.h"

#include <string>
#include <vector>

struct DistributedOptions {
    RunRequest batch;
    bool out_of_core = false;  // the factor written to disk
    std::string ooc_dir;       // where; the solver's default (/tmp) when empty
    bool analyse_only = false; // the solver's estimates, no factorisation
};

// Called on every rank. Fills the report on the root; stage times on standard error with
// verbose. Throws Error on every rank alike.
void compute_distributed(const Ranks& ranks, const DistributedOptions& o, BatchReport& report,
                         DistributedFigures& d);
