// The four diagnostic dump files of the intermediate matrices.
#pragma once

#include "control/store.h"

// Creates (or truncates) the four dump files in the working directory. A file that cannot be
// created gets a one-line warning and the run goes on without it.
void create_dumps(ModelStore& s);

// Writes rows x per_row values of a row-major matrix whose rows are `stride` apart, one line a
// row, each value with the given conversion; columns at or past `columns` are written as 0.
// Ends the run if the file cannot be written.
void write_dump(ModelStore& s, FileRole role, const double* matrix, int rows, int per_row,
                int stride, int columns, const char* format);

// Closes the report file or a dump, ending the run with a message if it was not written whole.
void close_output(ModelStore& s, FileRole role);

// Ends the run when a write to the file has failed.
void check_written(ModelStore& s, FileRole role);
