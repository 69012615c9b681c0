// Reads the numbers of a matrix file exactly as repeated fscanf("%lf") calls on it would: same
// tokens accepted, same values, reading stops at the same place.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct NumberReader {
    FILE* file = nullptr;
    std::vector<char> buf; // unread text is buf[pos, len)
    size_t pos = 0;
    size_t len = 0;
    bool at_end = false;      // the file has no more bytes beyond buf
    bool stopped = false;     // a read has failed: no further number is read
    int error = 0;            // errno of a failed read of the file (it then counts as ended), or 0
    std::string token;        // scratch for the rare tokens the fast path leaves to the C library
    std::vector<double> half; // numbers of the second half of a block read on another thread
};

void start_reading(NumberReader& r, FILE* file);

// Reads the next number into v. Returns false, and keeps failing, once a read fails (end of
// file, a token that does not start with a number, or an error reading the file, which leaves
// its errno in `error`: callers must look at it before taking the end for the end of the file).
bool next_number(NumberReader& r, double& v);

// Reads up to `max` numbers into out, exactly as that many next_number calls would (stopping
// at the same place), parsing large blocks of text on two threads. Returns how many were read.
size_t read_numbers(NumberReader& r, double* out, size_t max);

// Bytes consumed from the file so far (for progress display).
long long bytes_consumed(const NumberReader& r);
