// Test models for the benchmarks: stiffness and lumped-mass matrices of a free-free structure,
// dense and row-major, with six dofs per node.
#pragma once

#include <vector>

// A 3D frame of steel beams on a 5 x 10 x k grid of nodes (the last storey may be partial), with
// uneven spacing, n / 6 nodes numbered storey by storey: a banded stiffness. n a multiple of 6.
std::vector<double> frame_stiffness(int n, unsigned seed = 1);

// A dense symmetric positive definite stiffness (random couplings under a dominant diagonal).
std::vector<double> dense_stiffness(int n, unsigned seed = 1);

// Lumped masses: a mass on the three translations and a small rotary inertia on the rotations.
std::vector<double> lumped_mass(int n, unsigned seed = 1);
