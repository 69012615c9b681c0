// The matrix readers and the retained node: the second half of the input stage.
#pragma once

#include "model/store.h"

// Infers n from the mass file, loads the mass list and the stiffness matrix, checks the counts,
// asks for the retained node and echoes its dofs. A model that cannot be taken is told on the
// console and ends the stage with InputStop.
void read_model(ModelStore& s);

// The whole input stage: the dialogue, then the readers.
void input(ModelStore& s);
