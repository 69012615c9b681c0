// The numerical core of the reduction: no console or file I/O, so it can be tested and
// benchmarked alone. Matrices are dense, row-major doubles.
#pragma once

#include "model/store.h"

#include <vector>

// Moves the six retained dofs iret[0..5] to dofs 0..5 by six exchanges (dof i with iret[i]):
// rows then columns of the n x n stiffness, and the row and column of every mass entry.
void reorder_stiffness(double* stiff, int n, const int iret[6]);
void reorder_mass(std::vector<MassEntry>& mass, const int iret[6]);

// The first omitted row (0-based within K22) whose diagonal is below 1e-200 in magnitude, or -1.
int first_zero_diagonal(const double* stiff, int n);

// Copies the omitted rows' retained columns into K21 (m x 6) and compacts the omitted block K22
// (m x m) to the start of stiff, in place.
void extract_blocks(double* stiff, int n, double* K21);

// Inverts the m x m matrix in a by Gaussian elimination with successive row exchanges, carrying
// the identity along in inv. On return a holds the reduced (upper-triangular) matrix and inv the
// inverse. Returns -1, or the index of the pivot found below 1e-200 in magnitude, in which case
// inv is unfinished.
int inverse(double* a, double* inv, int m);

// A function the inverse calls now and then, from the calling thread, with the share of its work
// done (0 to 1), for showing progress; none when null.
void set_inverse_progress(void (*report)(double done));

// CC = inv * K21 (m x 6), summed in increasing k from zero.
void form_cc(const double* inv, const double* K21, double* CC, int m);

// The transformation C = [I6; -CC] (n x 6, n = m + 6).
void form_c(const double* CC, double* C, int m);

// M2 = C^T M C with M given by the mass list, through the n x 6 scratch a = M C, formed entry by
// entry in list order.
void project_mass(const std::vector<MassEntry>& mass, const double* C, int n, double* a,
                  double M2[6][6]);
