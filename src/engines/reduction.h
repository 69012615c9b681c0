// The two ways quorvel-batch condenses the stiffness and projects the mass: the interactive
// program's exact dense core, and a sparse Cholesky factorisation of K22. Neither writes to the
// console; failures are thrown as Error.
#pragma once

#include "model/big_memory.h"
#include "model/store.h"
#include "model/sym_matrix.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct Reduction {
    long long n = 0;
    long long node = 0;   // reference node, 1-based
    big_vector<double> T; // n x 6, column-major, in the files' dof numbering
    double M2[6][6] = {}; // T^T M T
    std::string engine;   // "dense" or "sparse"
    std::string details;  // how the solver went (ordering, fill, times), for --verbose
    // The estimated error of T relative to its largest element, from the last correction the
    // refinement computed; negative when the engine gives none (the dense core).
    double solution_error = -1.0;
    // When T was condensed about a point in the body and carried to a reference point far from
    // it (carry_to_reference, support.h): the offset of that point from the reference point, and
    // M2 about it, from which the inertia about the centre of gravity keeps its digits.
    bool carried = false;
    double near_offset[3] = {};
    double near_M2[6][6] = {};
};

// Where a dump file goes: for a dump's name ("aK22.out"), a file open for writing, owned by the
// caller, and its path for messages.
struct DumpFile {
    FILE* file;
    std::string path;
};
using DumpOpener = std::function<DumpFile(const std::string& name)>;

// The exact core on a dense model: the store's n, mass list and stiffness (consumed). With
// `open_dump`, the interactive program's four dump files are written.
void dense_reduce(ModelStore& model, long long node, Reduction& r, const DumpOpener& open_dump);

// The sparse engine (sparse_condense, project_sparse_mass, write_transformation) is declared in
// engines/condensation.h.
