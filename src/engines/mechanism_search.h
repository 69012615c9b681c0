// What makes K22 singular or indefinite when its factorisation breaks down and no unconnected
// part explains it: a search for the softest motions of K22 by inverse iteration, which names the
// nodes of a mechanism or tells a negative stiffness. The search runs on the solves and products
// an engine gives it, so that every engine words its findings alike.
#pragma once

#include "model/big_memory.h"
#include "model/error.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// The search needs K22 factorised with this share of each diagonal term added (the reasons are
// given with the search's other levels, in mechanism_search.cpp).
inline constexpr double breakdown_shift = 1e-10;

// K with the six retained rows and columns pinned to the identity, as the engine holds it.
struct PinnedOperator {
    // X = (K + shift D)^-1 B for the six columns of B (n x 6, column-major), D the diagonal of K;
    // false when the solution failed.
    std::function<bool(const big_vector<double>& B, big_vector<double>& X)> solve;
    // W = K X for the first `cols` columns of X (n x cols, column-major).
    std::function<void(const double* X, double* W, int cols)> multiply;
};

// What the search found: the message that names a mechanism or tells a negative stiffness, ""
// when it found neither; for mechanisms, their motions: `mechanisms` columns of n values
// (column-major), each a motion of K22 without strain in the model's own units (K x = 0 to
// round-off, the retained dofs still), of unit length in K22's scale.
struct BreakdownCause {
    std::string message;
    int mechanisms = 0;
    std::vector<double> motions;
};

// A K22 made singular by mechanisms, thrown as an Error of kind model with the search's message;
// it carries their motions, so that a front-end can show them on the model.
struct MechanismFound : Error {
    int mechanisms = 0;
    std::vector<double> motions; // as BreakdownCause holds them
};

// Runs the search on K, of which `diagonal` is the diagonal (1 at the retained dofs, positive
// elsewhere). When it finds neither a mechanism nor a negative stiffness the engine gives its own
// account of the breakdown.
BreakdownCause find_breakdown_cause(const std::vector<double>& diagonal,
                                    const std::array<long long, 6>& retained,
                                    const PinnedOperator& K);

// The message for K22 still not positive definite with the shift added: `how` it shows, such as
// "breaks down, at node 4 Tx (dof 19)".
std::string negative_beyond_shift(const std::string& how);
