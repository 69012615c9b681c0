// The reading rules of the dense text format, for every program that reads it: the size follows
// from the count of numbers, mass values of magnitude 1e-12 or less count as zero, the others are
// divided by the unit divisor and kept in single precision, and a value that is not finite, or
// not finite once in single precision, is refused. No I/O here.
#pragma once

#include "model/store.h"

#include <vector>

// The largest n with n * n <= count.
long long square_side(long long count);

// The double rounded to single precision as the hardware does it (the nearest float, infinity
// past the midpoint above the largest one), without the undefined behaviour of converting a
// value beyond the float range.
float to_single(double x);

// The mass list of a dense mass file, built number by number in file order before the size is
// known.
struct DenseMassList {
    explicit DenseMassList(double divisor) : divisor(divisor) {}

    // One number of the file and its 0-based position; zeros may be left out.
    void add(long long index, double value);

    // Why the first `values` numbers cannot be taken, the first refused one in file order.
    enum Refusal { none, not_finite, too_large_for_single };
    struct Refused {
        Refusal why;
        long long index;
    };
    Refused first_refused(long long values) const;

    // The entries within the n x n matrix, their positions turned into rows and columns; the
    // list is handed over.
    std::vector<MassEntry> take(int n);

    double divisor;
    long long first_not_finite = -1;
    long long first_too_large = -1; // finite, but infinite once stored in single precision
    // Kept values; `row` holds the position in the file until take().
    std::vector<MassEntry> entries;
};
