// A progress bar on standard error for the long steps of a large model (reading the matrices,
// the inverse, writing the inverse dump). It is drawn only when standard error is a terminal and
// the step has already taken a moment, and it is erased when the step ends, so that a quick run
// and everything written to standard output look the same as without it.
#pragma once

// Starts a step labelled `what` (a short text).
void progress_begin(const char* what);

// The share of the step done, 0 to 1. Cheap enough to call often; from one thread only.
void progress_show(double fraction);

// Ends the step, erasing the bar if it was drawn.
void progress_end();
