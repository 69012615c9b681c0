// The condensation of K onto six retained dofs on the sparse solver, and the rules every engine
// that solves K22 follows, so that a fault gets one message in quorvel-batch and quorvel-mpi: the
// refusal of a diagonal that is not positive, the right-hand sides of K with the retained dofs
// pinned, an unconnected part named, a breakdown nothing explains. Failures are thrown as Error.
#pragma once

#include "engines/reduction.h"
#include "model/big_memory.h"
#include "model/entries.h"
#include "model/sym_matrix.h"

#include <array>
#include <cstdio>
#include <string>

// The condensation onto six equations (the reference node's, or a support's): r.T (n x 6,
// column-major) holds in column j the motion of every dof for a unit displacement of retained[j],
// the others free of load. K is pinned for the factorisation and restored on return; with
// six_per_node, the ordering keeps each node's six dofs together and the messages speak of the
// reference node. When the factorisation breaks down, the message names an unconnected part by
// its dofs, or the nodes a mechanism moves, or tells a negative stiffness (found only then, at the
// cost of one more factorisation and a few solves).
// The factorisation is refused (ErrorKind::memory, with the figures) when what it adds at its peak
// is more than `share` of what the run may still use: the whole of it by default, less where
// another engine is there to take the model with room to spare.
void sparse_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                     Reduction& r, double share = 1.0);

// M2 = T^T (M T) with T in r.
void project_sparse_mass(const SymMatrix& M, Reduction& r);

// Writes T to f as a Matrix Market array (full precision); `path` names f in messages.
void write_transformation(const Reduction& r, FILE* f, const std::string& path);

// The dofs of K22 whose diagonal stiffness is not positive (zero, negative or not a number) among
// columns first..end-1 of K, the retained dofs left out: how many, the first and its value.
struct DiagonalFaults {
    long long count = 0;
    long long first = -1;
    double value = 0.0;
};
DiagonalFaults nonpositive_diagonals(const SymMatrix& K, const std::array<long long, 6>& retained,
                                     long long first, long long end);
// The refusal of a K22 with such dofs (count > 0), before anything is factorised: the first is
// named. `whose` names the retained dofs: "reference node's" or "retained ones".
[[noreturn]] void fail_nonpositive_diagonal(const DiagonalFaults& faults, const char* whose);

// The right-hand sides (n x 6, column-major) of K with the retained dofs pinned, their rows and
// columns the identity: unit motions of the retained dofs, and -K21 for the others from
// `coupling`, entries of K's upper triangle in a retained row or column (others are passed over).
// One solve then gives T = [I; -K22^-1 K21] in the model's own numbering.
big_vector<double> right_hand_sides(long long n, const std::array<long long, 6>& retained,
                                    const big_vector<Triplet>& coupling);

// When a factorisation of K22 broke down at dof `failed` in a part of the model that nothing
// joins to the retained dofs (an unconnected part: its dofs are coupled neither to them nor,
// through other dofs, to anything that is), throws an Error naming that part; returns
// otherwise. K is pinned (the retained rows and columns hold the identity; only its pattern of
// nonzero couplings is used), B (n x 6) holds the right-hand sides, -K21 on the other dofs.
void fail_if_loose(const SymMatrix& K, const big_vector<double>& B,
                   const std::array<long long, 6>& retained, long long failed);

// The message of a breakdown of K22 that neither an unconnected part nor the mechanism search
// explains; `how` says what the factorisation met: "broke down at node 4 Tx (dof 19)".
std::string unexplained_breakdown(const std::string& how);
