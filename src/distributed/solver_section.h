// The report's section on the distributed solver: MUMPS's estimates, what the factorisation used,
// the times and each rank's memory, as text and as JSON members.
#pragma once

#include <nlohmann/json.hpp>

#include "distributed/mumps_solver.h"
#include "engines/petsc_condense.h"

#include <cstdio>
#include <vector>

// What the report adds for a distributed run.
struct DistributedFigures {
    int ranks = 1;
    MumpsFigures solver;        // when MUMPS solved K22
    bool iterative = false;     // the iterative engine solved K22 instead: its figures
    IterativeFigures iterations;
    bool analysed_only = false;
    long long retained = 0; // the dofs pinned in the solver's matrix, which K22 leaves out
    int refinements = 0;
    double last_change = 0.0;
    double estimated_error = 0.0;    // of T, from the last correction computed (root only)
    std::vector<double> corrections; // each pass's correction over max |T| (root only)
    std::vector<double> entries;     // matrix entries (K and M) each rank holds (root only)
    std::vector<double> peak_memory; // each rank's peak resident memory, bytes (root only)
    double wall_time = 0.0;
};

// The distributed figures as a text section and as JSON members (after the batch report's).
void write_distributed_text(FILE* f, const DistributedFigures& d);
nlohmann::ordered_json distributed_json(const DistributedFigures& d);
