// quorvel-mpi's computation short of writing the report: the sparse reduction of quorvel-batch
// (K22 factorised once, the six rigid-body columns solved and refined, M2 = T^T M T, the model
// checks) with the matrices spread over the MPI ranks and K22 factorised by MUMPS.
#pragma once

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "distributed/mumps_solver.h"
#include "distributed/ranks.h"
#include "results/report_writer.h"

#include <string>
#include <vector>

struct DistributedOptions {
    RunRequest batch;
    bool out_of_core = false;  // the factor written to disk
    std::string ooc_dir;       // where; the solver's default (/tmp) when empty
    bool analyse_only = false; // the solver's estimates, no factorisation
};

// What the report adds for a distributed run.
struct DistributedFigures {
    int ranks = 1;
    MumpsFigures solver;
    bool analysed_only = false;
    int refinements = 0;
    double last_change = 0.0;
    std::vector<double> entries;     // matrix entries (K and M) each rank holds (root only)
    std::vector<double> peak_memory; // each rank's peak resident memory, bytes (root only)
    double wall_time = 0.0;
};

// Called on every rank. Fills the report on the root; stage times on standard error with
// verbose. Throws Error on every rank alike.
void compute_distributed(const Ranks& ranks, const DistributedOptions& o, BatchReport& report,
                         DistributedFigures& d);

// The distributed figures as a text section and as JSON members (after the batch report's).
void write_distributed_text(FILE* f, const DistributedFigures& d);
nlohmann::ordered_json distributed_json(const DistributedFigures& d);
