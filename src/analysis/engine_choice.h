// Which engine condenses K for the stiffness method, and what the model's geometry gives the
// iterative one: the direct sparse factorisation, the iterative engine, or the first where its
// factor fits in memory and the second beyond.
#pragma once

#include "analysis/request.h"
#include "engines/petsc_condense.h"
#include "engines/reduction.h"
#include "model/assembled.h"
#include "model/label_ranges.h"

#include <array>
#include <string>
#include <vector>

// The iterative engine's hints from the model: the block size of its nodes, and with coordinates
// the rigid-body motions of its dofs and the start D D_s^-1 (D_s the rows of the retained dofs;
// none when D_s is singular).
IterativeHints iterative_hints(const AssembledModel& model, const LabelRanges& modal_grids,
                               const std::array<long long, 6>& retained);

// K condensed onto `retained` by the engine the request chooses. With the automatic choice, when
// the direct engine refuses the model for want of memory and the iterative engine can run (it is
// built and the model has coordinates), the iterative engine runs and `notes` says why.
void condense_by_engine(const RunRequest& o, AssembledModel& model,
                        const std::array<long long, 6>& retained, bool six_per_node, Reduction& r,
                        std::vector<std::string>& notes);
