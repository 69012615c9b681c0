// Models and matrix files for the quorvel-batch tests: the two-node worked example, generated
// frames, writers for every input format, and ways to run the computation.
#pragma once

#include "batch/batch_run.h"
#include "batch/sym_matrix.h"
#include "frame_model.h"
#include "support/run_program.h"

#include <string>
#include <vector>

// A dense n x n matrix, row-major.
struct Dense {
    int n = 0;
    std::vector<double> a;
    explicit Dense(int size) : n(size), a(static_cast<size_t>(size) * size, 0.0) {}
    double& at(int r, int c) { return a[static_cast<size_t>(r) * n + c]; }
    double at(int r, int c) const { return a[static_cast<size_t>(r) * n + c]; }
};

// Two nodes, node 2 at (2, 1, 2) from node 1, joined by one beam; point mass 1 on node 1,
// point mass 3 and rotary inertia 0.5 on node 2.
Dense example_stiffness();
Dense example_mass();
// Its rigid-body mass matrix about node 1 and about node 2.
extern const double example_M2[2][6][6];

// The sparse symmetric matrix of a dense one, from its nonzero entries in both triangles.
SymMatrix sym_matrix(const Dense& m);

// The assembled stiffness or mass of a generated frame.
Dense frame_dense(const FrameModel& f, bool mass);
// A generated frame's node coordinates as "node x y z" lines.
std::string frame_coordinates(const FrameModel& f);

// The text of a file in each input format (values with 17 significant digits).
enum class Triangle { both, lower, upper };
std::string dense_text(const Dense& m);
std::string mm_coordinate(const Dense& m, Triangle t, const char* field = "real");
std::string mm_array(const Dense& m, bool symmetric);
// Coordinate text with the given separator. With node_blocks, the node blocks on and below the
// block diagonal are written whole (t is then ignored).
std::string coordinate_text(const Dense& m, const char* separator, Triangle t,
                            bool node_blocks = false);

// The computation in-process; `exact` chooses the interactive program's core (--engine exact).
BatchReport compute(const std::string& mass, const std::string& stiffness, long long node,
                    const std::string& mass_unit = "kg", bool exact = false);

// Runs quorvel-batch with the arguments in `dir`, with no standard input.
RunResult run_batch(const std::vector<std::string>& args, const std::string& dir);

// Largest |a_ij - b_ij| / sqrt(|b_ii b_jj|).
double relative_difference(const double a[6][6], const double b[6][6]);
