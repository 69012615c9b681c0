// The one way a run ends early.
#pragma once

#include "model/store.h"

// Ends the process with status 1 after an error message has been printed, waiting for a key
// first when asked to.
[[noreturn]] void error_stop(ModelStore& s, bool wait);

// Ends the process with the given status (console flushed, open files closed).
[[noreturn]] void end_run(ModelStore& s, int status);
