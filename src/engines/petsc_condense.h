// The iterative engine: K condensed onto six retained dofs by conjugate gradients preconditioned
// with smoothed-aggregation algebraic multigrid (PETSc's CG and GAMG), for models whose sparse
// factorisation does not fit. Its memory grows as the matrix does, not as a factor's fill. The
// solution is refined on the accurate (double-double) residual, each correction solved by CG to a
// modest tolerance, and stops on the size of the last correction, the estimated error of T. It
// follows the condensation's shared rules (engines/condensation.h): the same refusal of a diagonal
// that is not positive, the same right-hand sides, and, when CG cannot solve K22, the direct
// engine's account of why (an unconnected part, the nodes of a mechanism, a negative stiffness).
// This header does not include PETSc: only the engine's own source does.
#pragma once

#include "engines/reduction.h"
#include "model/big_memory.h"
#include "model/sym_matrix.h"

#include <array>
#include <limits>
#include <string>

// What the model's geometry gives the engine, all optional.
struct IterativeHints {
    // Dofs a node when every node has that many, in order, one after the other (6 or 3), else 1:
    // the block size the multigrid aggregates nodes by.
    int block_size = 1;
    // The rigid-body motions of the dofs from the node coordinates (n x 6, column-major; zero
    // rows for dofs without one), the near-null space of the multigrid. Empty without
    // coordinates: the multigrid then takes the constant of each block component.
    big_vector<double> rigid_motions;
    // Where CG starts for each column of T (n x 6, column-major): the geometric motions D D_s^-1
    // onto the retained dofs, which are the answer for a sound model. Empty: zero.
    big_vector<double> start;
};

// How a solution by the iterative engine went, for --verbose and quorvel-mpi's solver section.
struct IterativeFigures {
    std::string preconditioner; // PETSc's name of it
    int block_size = 1;
    int near_null = 0;            // rigid-body motions in the multigrid's near-null space
    bool geometric_start = false; // CG started from the geometric motions, else from zero
    double setup_time = 0.0, total_time = 0.0; // seconds
    int passes = 0;                            // of the refinement
    std::string iterations; // CG's for the six columns, each pass's apart ("12 13 ...; 3 4 ...")
    std::string residuals;  // the largest residual before each pass
    std::string corrections; // each pass's correction over max |T|
    double estimate = std::numeric_limits<double>::quiet_NaN(); // estimated error of T
    // The solve from spread loads: its iterations and extreme Ritz values.
    int probe_iterations = 0;
    double probe_smallest = 0.0, probe_largest = 0.0;
};

// Whether this build has the iterative engine (PETSc was found when it was built).
bool iterative_engine_built();
// Why asking for it fails in a build without it (defined only in such a build).
std::string no_iterative_engine();
// Finishes PETSc if the engine started it: a program that runs MPI itself calls it before
// MPI_Finalize (else PETSc finishes when the process ends).
void finish_iterative_engine();

// The condensation of sparse_condense (condensation.h) by the iterative engine: r.T (n x 6,
// column-major), r.solution_error its estimated error, r.details how the solution went,
// r.engine "iterative". K is changed while it runs and restored on return. Fails (Error) as
// sparse_condense does on a diagonal that is not positive and on a singular or indefinite K22
// (with the direct engine's message when its factorisation fits, which names the cause), and when
// CG stalls or diverges or the refinement cannot reach its limit: never an approximate T.
void iterative_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                        const IterativeHints& hints, Reduction& r);
