// Single-key read from the console, without echo and without Enter.
#pragma once

#include <cstdio>

// Blocks until one key is pressed; the key's value is ignored. On a terminal the key is read in
// raw mode from the terminal itself, and whatever was typed before the call (a line end left over
// from an earlier answer, answers typed ahead) is discarded first, so only a fresh key counts;
// otherwise one character is read from the stream (end of input counts as the key).
void wait_for_key(FILE* in);
