// Fast conversion of doubles to text, character for character what printf's conversions give.
#pragma once

// Longest field put_g4w10 writes: sign, four digits, point, "e-308" and some room.
constexpr int g4w10_max = 24;

// Writes v as printf's "%10.4g" does (4 significant digits, general form, right-aligned in a
// field of at least 10 characters) and returns the end of what was written (no terminator).
char* put_g4w10(char* out, double v);
