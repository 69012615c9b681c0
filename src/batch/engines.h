// The two ways quorvel-batch condenses the stiffness and projects the mass: the interactive
// program's exact dense core, and a sparse Cholesky factorisation of K22. Neither writes to the
// console; failures are thrown as BatchError.
#pragma once

#include "batch/big_memory.h"
#include "batch/sym_matrix.h"
#include "model/store.h"

#include <string>
#include <vector>

struct Reduction {
    long long n = 0;
    long long node = 0;   // reference node, 1-based
    big_vector<double> T; // n x 6, column-major, in the files' dof numbering
    double M2[6][6] = {}; // T^T M T
    std::string engine;   // "dense" or "sparse"
    std::string details;  // how the solver went (ordering, fill, times), for --verbose
};

// The exact core on a dense model: the store's n, mass list and stiffness (consumed). With
// `dumps` not empty, the interactive program's four dump files are written into that folder.
void dense_reduce(ModelStore& model, long long node, Reduction& r, const std::string& dumps);

// The sparse engine (sparse_reduce, project_sparse_mass, write_transformation) is declared in
// sparse_engine.h.
