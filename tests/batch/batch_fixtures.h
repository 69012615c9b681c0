// Models and matrix files for the quorvel-batch tests: the two-node worked example, generated
// frames, writers for every input format, and ways to run the computation.
#pragma once

#include "analysis/run.h"
#include "frame_model.h"
#include "model/sym_matrix.h"
#include "results/report_writer.h"
#include "support/run_program.h"

#include <array>
#include <functional>
#include <map>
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

// Models that K22 cannot be factorised for, stiffness and mass.
struct DenseModel {
    Dense K, M;
};
// A line of four equal beams along x (nodes 1 to 5, the testkit's beam), the beam from node 3 to
// node 4 released in Ry at node 3: nodes 4 and 5 turn about y through node 3 without strain.
DenseModel released_beam();
// The worked example with a node 3 beside node 2, its translations and Rz tied to node 2's by
// springs, and its Rx and Ry to node 2's Rx by one spring on Rx2 - Rx3 - Ry3: node 3 can turn
// with Rx3 = -Ry3 without strain, its translations and node 2 still.
DenseModel rotations_mechanism();
// The worked example's stiffness with K22 (node 2's block) slightly negative: an eigenvalue of
// about -2e-11 scaled to a unit diagonal.
Dense slightly_negative_stiffness();

// Two blocks of n x n x n bricks of side h, the second offset by `offset` bricks from the first so
// that they touch along an edge (a hinge) or at a corner only: the second block's nodes there are
// the first's. The first block's nodes are labelled from 1, the second's from 1001.
struct TouchingBlocks {
    int n = 2;
    double h = 0.25;
    int offset[3] = {2, 0, 2};

    bool in_first(int i, int j, int k) const {
        return i >= 0 && i <= n && j >= 0 && j <= n && k >= 0 && k <= n;
    }
    // The label of the node at grid position (i, j, k) of the first block (part 0) or the second.
    long long label(int part, int i, int j, int k) const;
    // The second block's own nodes, by grid position in the whole.
    std::map<long long, std::array<int, 3>> loose() const;
    // The solver's input deck: the nodes, the bricks, aluminium, the matrices asked for.
    std::string deck() const;
    // A support of three corner nodes of the first block.
    std::string support() const;
};

// Nodes 2..N at node 1's place, each joined to node 1 through a stiffness A on their relative
// motions: K = E^T A E with E u = u_k - u_1, so that K22 = A and every node follows node 1 in a
// rigid motion. A is k I on the translations and, on each rotation, k V^T V along the chain of
// nodes with V = I - g S (S the shift to the next node): every pivot of V^T V is 1 in the chain's
// order, but its condition is about g^(2N-2), beyond what refinement can mend once it passes
// 1e16. Unit masses and rotary inertias of 0.5 give M2 = diag(N, N, N, N/2, N/2, N/2).
struct IllConditionedChain {
    Dense K, M;
};

IllConditionedChain ill_conditioned_chain(int nodes, double g);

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

// What a reader refuses, with its message (checked to be an input error); "(accepted)" when it
// takes the file.
std::string refusal(const std::function<void()>& read);

// The numbers of a list such as "5, 17 and 23".
std::vector<long long> labels_in(const std::string& list);

// Largest |a_ij - b_ij| / sqrt(|b_ii b_jj|).
double relative_difference(const double a[6][6], const double b[6][6]);

// The executable `name` on PATH, or "".
std::string find_on_path(const std::string& name);

inline const char* const no_solver = "ccx (Debian package calculix-ccx) is not installed";

// Runs the solver on `deck` as job.inp in `dir`, which then holds job.sti, job.mas and job.dof;
// false when ccx is not installed. A solver run that fails fails the test.
bool solve(const TempDir& dir, const std::string& deck);
