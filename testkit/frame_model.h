// Free-free 3D frame models of any size: a grid of nodes joined by beams along the three grid
// directions, with consistent beam masses. Used to generate benchmark inputs for quorvel-batch
// and, in the tests, as models whose rigid-body mass matrix is known from the geometry.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

struct FrameShape {
    int nx = 2, ny = 2, nz = 2;          // nodes along each grid direction
    double dx = 5.0, dy = 4.0, dz = 3.0; // bay widths and storey height
    double tilt = 0.0;                   // rotation of the whole frame (radians) about (1,2,3)
    int ground_node = 0;                 // node tied to the ground by springs (0: none)
    double ground_stiffness = 1e6;       // spring stiffness on each of its six dofs
    double point_mass = 0.0;             // lumped mass added on the translations of each node
    // Beam section and material (steel, a medium I-section).
    double E = 2.1e11, G = 8.1e10, rho = 7850.0;
    double A = 1e-2, Iy = 1e-4, Iz = 2e-4, J = 5e-6;
};

using Block = std::array<double, 36>; // 6 x 6, row-major

// The blocks of row node `node` (1-based) at or left of the diagonal: node block (node, other)
// for other <= node, sorted by other.
struct NodeRow {
    std::vector<int> other;
    std::vector<Block> K, M;
};

struct FrameModel {
    int nodes = 0;
    std::vector<std::array<double, 3>> xyz; // node coordinates, index node - 1
    std::vector<NodeRow> rows;              // index node - 1
    long long dofs() const { return 6LL * nodes; }
};

// Sets bays, section and material whose every stiffness term, and every sum of them in the
// assembly, is exact in binary floating point: an untilted frame built from them has the six
// rigid-body motions as an exact null space of its stiffness, so that the rigid-body mass
// matrix an exact solver gives equals the geometric one up to the round-off of the sums.
void make_exact(FrameShape& shape);

FrameModel build_frame(const FrameShape& shape);

// Entry (r, c) of the assembled matrix (0-based dofs), for tests on small models.
double frame_entry(const FrameModel& f, bool mass, long long r, long long c);

// Writes the lower triangle of the stiffness or mass in Matrix Market coordinate format
// (real symmetric). Returns false when the file cannot be written.
bool write_matrix_market(const FrameModel& f, bool mass, const std::string& path,
                         const std::string& comment);

// D^T M D about `ref` (1-based): the rigid-body mass matrix that the geometry gives, D holding
// the six rigid-body motions of every node about the reference node.
void geometric_rigid_mass(const FrameModel& f, int ref, double M2[6][6]);
