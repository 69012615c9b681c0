// The equations of a distributed model, numbered as every front-end numbers them
// (analysis/numbering.h): the labels of coordinate text gathered over the ranks, each rank's
// part numbered.
#pragma once

#include "analysis/numbering.h"
#include "distributed/ranks.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"

#include <string>

// The labels of both files over all the ranks decide between a map of their own and six dofs a
// node, as quorvel-batch decides.
void settle_labels(const Ranks& ranks, const RunRequest& o, DofMap&& labels, Numbering& n);

// Gives this rank's part of a coordinate text file (the mass when `is_mass`) its equations;
// `map` numbers the labels (n.map, or the model's map it was moved into).
void number_part(const Ranks& ranks, const RunRequest& o, const Numbering& n, const DofMap& map,
                 MatrixEntries& m, bool is_mass);
