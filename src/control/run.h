// The stages of a run, each ending the process through the error stop when it cannot go on.
#pragma once

#include "model/store.h"

// The unit and file dialogue, the matrix readers and the retained node.
void run_input(ModelStore& s);

// Reordering, partitioning, transformation, mass projection and the report, in that order, then
// the dump files closed.
void reduce_and_report(ModelStore& s);
