// The static condensation of a model onto its retained dofs and the projection of its mass, as
// one sequence over the model store. It writes nothing anywhere: what a caller wants to show or
// keep on the way (stage texts, progress, the intermediate matrices) it gets through the watch.
#pragma once

#include "model/store.h"

#include <functional>

// Points of the sequence the watch is told about, in this order.
enum class CondenseStage {
    reordered,      // the retained dofs are dofs 0 to 5 in stiff and in the mass list
    partition,      // K21 and K22 are about to be formed
    transformation, // the inverse, CC and C are about to be formed
    inverting,      // the inverse of K22 begins
    inverted,       // the inverse has ended, well or not
};

// The intermediate matrices, each offered once when it is complete.
enum class CondenseMatrix { K22, K21, K22inv, CC };

// A dense block: rows x per_row values shown of a row-major matrix whose rows are `stride`
// apart; columns at or past `columns` stand for zeros.
struct MatrixBlock {
    const double* values;
    int rows, per_row, stride, columns;
};

struct CondenseWatch {
    std::function<void(CondenseStage)> stage;
    std::function<void(CondenseMatrix, const MatrixBlock&)> matrix;
    void (*inverse_progress)(double done) = nullptr; // share of the inverse done, 0 to 1
};

enum class CondenseStatus {
    done,          // M2 holds the rigid-body mass matrix
    zero_diagonal, // a diagonal term of K22 is below 1e-200 in magnitude
    singular,      // the elimination found no pivot
};

struct CondenseOutcome {
    CondenseStatus status;
    int index; // the 0-based omitted dof of the zero diagonal, or the column without a pivot
};

// From the store's n, iret, stiff and mass list: reorders, partitions, inverts K22 and forms K21,
// K22inv, CC, C, the scratch a and M2. stiff and K22 are released once the inverse is formed.
// Exceptions of the watch's functions (and std::bad_alloc) pass through.
CondenseOutcome condense(ModelStore& s, const CondenseWatch& watch);
