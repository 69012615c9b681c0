// The four diagnostic dump files of the intermediate matrices, and the checked writing and
// closing of an output file. Failures are thrown as WriteFailed; the caller decides how the run
// ends.
#pragma once

#include "model/store.h"

#include <cstdio>
#include <string>

// An output file that could not be written whole.
struct WriteFailed {
    std::string name; // the file's name as the user gave it
    int error;        // errno of the failure (EIO when the system gave none)
};

// Creates (or truncates) the four dump files in the working directory. A file that cannot be
// created gets a one-line warning on the console and the run goes on without it.
void create_dumps(ModelStore& s);

// Writes rows x per_row values of a row-major matrix whose rows are `stride` apart, one line a
// row, each value with the given conversion; columns at or past `columns` are written as 0.
// Nothing is written when f is null. Throws WriteFailed.
void write_dump(FILE* f, const std::string& name, const double* matrix, int rows, int per_row,
                int stride, int columns, const char* format);

// Closes f (when not null) and empties the handle; throws WriteFailed when the file was not
// written whole.
void close_output(FILE*& f, const std::string& name);
