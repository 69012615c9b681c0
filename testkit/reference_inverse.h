// The inverse as plain loops, line by line as the elimination is described: the judge the fast
// inverse is held against, bit for bit.
#pragma once

// Same contract as inverse(): a (m x m) is reduced in place, inv receives the inverse; returns
// -1, or the step whose pivot is below 1e-200 in magnitude (the last pivot included).
int reference_inverse(double* a, double* inv, int m);
