// A singular or indefinite K22 explained over the ranks in quorvel-batch's words: an unconnected
// part by its dofs, a mechanism by the nodes it moves, a negative stiffness told apart.
#pragma once

#include "distributed/condensation.h"

#include <string>
#include <vector>

// A singular K22: the part of the model at a null pivot is named when nothing joins it to the
// retained dofs, as the sparse engine names it (throws on every rank); returns otherwise.
void fail_if_unconnected(const Ranks& ranks, const SymMatrix& K, const Owners& own,
                         const Retained& r, const big_vector<double>& B,
                         const std::vector<long long>& pivots);

// After the factorisation of K22 found null or negative pivots: factorises K22 again with the
// shift on its diagonal and runs the sparse engine's search; `otherwise` is the message when
// the search finds neither a mechanism nor a negative stiffness. Throws on every rank.
[[noreturn]] void explain_breakdown(const Ranks& ranks, const DistributedOptions& opt,
                                    const SymMatrix& K, const Owners& own, const Retained& r,
                                    const std::string& otherwise);
