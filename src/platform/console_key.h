// Single-key read from the console, without echo and without Enter.
#pragma once

#include <cstdio>

// Blocks until one key is pressed; the key's value is ignored. On a terminal the key is read in
// raw mode from the terminal itself, so a line end left over from an earlier answer does not
// count; otherwise one character is read from the stream (end of input counts as the key).
void wait_for_key(FILE* in);
