// The matrix readers and the retained node: the second half of the input stage.
#pragma once

#include "control/store.h"

// Infers n from the mass file, loads the mass list and the stiffness matrix, checks the counts,
// asks for the retained node and echoes its dofs.
void read_model(ModelStore& s);

// The double rounded to single precision as the hardware does it (the nearest float, infinity
// past the midpoint above the largest one), without the undefined behaviour of converting a
// value beyond the float range.
float to_single(double x);

// The whole input stage: the dialogue, then the readers.
void input(ModelStore& s);
