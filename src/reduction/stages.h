// The reduction stages of a run: reordering, partitioning, transformation, mass projection.
#pragma once

#include "control/store.h"

void pivot(ModelStore& s);
void partition(ModelStore& s);
void transformation_matrix(ModelStore& s);
void mass_projection(ModelStore& s);
