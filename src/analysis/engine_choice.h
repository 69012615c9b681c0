// Which engine condenses K for the stiffness method, and what the model's geometry gives the
// iterative one: the direct sparse factorisation, the iterative engine, or the first where its
// factor fits in memory and the second beyond.
#pragma once

#include "analysis/request.h"
#include "engines/petsc_condense.h"
#include "engines/reduction.h"
#include "model/assembled.h"
#include "model/error.h"
#include "model/label_ranges.h"

#include <array>
#include <string>
#include <vector>

// The iterative engine's hints from the model: the block size of its nodes, and with coordinates
// the rigid-body motions of its dofs and the start D D_s^-1 (D_s the rows of the retained dofs;
// none when D_s is singular).
IterativeHints iterative_hints(const AssembledModel& model, const LabelRanges& modal_grids,
                               const std::array<long long, 6>& retained);
// The same from the model's parts: its dof map, whether its inputs name no dofs (six a node), and
// its coordinates (null without).
IterativeHints iterative_hints(const DofMap& map, bool six_per_node, const NodeCoordinates* xyz,
                               const LabelRanges& modal_grids,
                               const std::array<long long, 6>& retained);

// The share of the memory a run may still use that the automatic choice leaves to the direct
// engine's factorisation when the iterative engine could take the model instead. The estimate of
// the factor's peak is close (within a tenth on solids and lattices measured here), but a run that
// takes all the machine has leaves nothing to the page cache or to anything else running, and the
// iterative engine needs a small part of it on the models that come near: half.
inline constexpr double direct_share_of_room = 0.5;

// The automatic choice's rule, for every front-end (quorvel-batch's direct engine, quorvel-mpi's
// MUMPS): the share of the memory left the direct engine may take, direct_share_of_room when the
// iterative engine could take the model instead (the choice is automatic, the engine is built,
// the model has coordinates, which give the multigrid its near-null space and CG its start), else
// all of it. Then, after the direct engine refused the model (`refusal`), whether the iterative
// engine runs instead: when it could and the refusal is for want of memory; the note that says
// why then goes to `notes`.
double direct_share(const RunRequest& o, bool has_coordinates);
bool iterative_instead(const RunRequest& o, bool has_coordinates, const Error& refusal,
                       std::vector<std::string>& notes);

// K condensed onto `retained` by the engine the request chooses. With the automatic choice, when
// the direct engine's factorisation would take more than direct_share_of_room of the memory left
// and the iterative engine can run (it is built and the model has coordinates), the iterative
// engine runs and `notes` says why; without the iterative engine the direct one takes all there is.
void condense_by_engine(const RunRequest& o, AssembledModel& model,
                        const std::array<long long, 6>& retained, bool six_per_node, Reduction& r,
                        std::vector<std::string>& notes);
