// The stages of a run after the input stage.
#pragma once

#include "control/store.h"

// Reordering, partitioning, transformation, mass projection and the report, in that order, then
// the dump files closed; an error stop on the way ends the process.
void reduce_and_report(ModelStore& s);
