// The matrix files of quorvel-batch: recognising the format from the content, and reading
// Matrix Market, coordinate text and dense text into entries. No console output: problems are
// thrown as BatchError ("file:line: expected ..."), oddities that change nothing are notes.
//
// Each reader opens the file at `path`, or takes a stream already open (FILE* and the name for
// messages), which it reads from its start and leaves open; a dense text stream must be seekable
// (messages look up the line of a number). A file that cannot be read, at any point, is refused:
// "path: cannot be read: <the system's reason>", never taken for a shorter file.
#pragma once

#include "batch/big_memory.h"
#include "input/dense_rules.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

enum class MatrixFormat { dense_text, matrix_market, coordinate_text };

MatrixFormat detect_format(const std::string& path);
MatrixFormat detect_format(FILE* file, const std::string& path);

struct Triplet {
    int32_t row; // 0-based dofs
    int32_t col;
    double value;
};

struct MatrixEntries {
    std::string description;   // e.g. "Matrix Market coordinate real symmetric"
    long long n = 0;           // the size the file gives; for coordinate text 6 x highest node
    bool size_declared = true; // false for coordinate text, whose size follows from the nodes
    bool one_triangle = false; // entries whose mirror image is absent stand for both
    big_vector<Triplet> entries;
    std::vector<std::string> notes; // things ignored or assumed, for warnings
};

// Reads a Matrix Market or coordinate text file. Values are divided by `divisor`; exact zeros
// are dropped; repeated positions are kept (they are summed later).
MatrixEntries read_sparse_file(const std::string& path, MatrixFormat format, double divisor);
MatrixEntries read_sparse_file(FILE* file, const std::string& path, MatrixFormat format,
                               double divisor);

// Dense text, read as the interactive program reads it: numbers (as "%lf" takes them) until the
// end of the file or the first token that is not a number.
struct DenseText {
    long long count = 0;                               // numbers read
    long long first_not_finite = -1;                   // index of the first infinity or NaN
    bool beyond_limit = false;                         // a number follows the `limit` numbers read
    std::vector<std::pair<long long, double>> nonzero; // (index, value as read), value != 0
    long long stop_line = 0; // line of the token that stopped the reading early, or 0
    std::string stop_token;  // that token, quoted
};

// Reads every number of the file (visit is called for each, when given) or the first `limit`.
DenseText read_dense_text(const std::string& path, long long limit = -1,
                          const std::function<void(long long, double)>& visit = nullptr);
DenseText read_dense_text(FILE* file, const std::string& path, long long limit = -1,
                          const std::function<void(long long, double)>& visit = nullptr);

// The line of the number with the given index, for messages.
long long dense_number_line(const std::string& path, long long index);
long long dense_number_line(FILE* file, const std::string& path, long long index);

// Refuses the value with the given index of an n x n dense text file: "path:line: expected
// <expected> (row r, column c)".
[[noreturn]] void fail_dense_value(const std::string& path, long long index, long long n,
                                   const std::string& expected);

// " before 'token' at line L" when reading stopped early, else "".
std::string dense_stop(const DenseText& text);

// Notes for numbers past the first `values` and for text after the numbers.
void dense_notes(const std::string& path, const DenseText& text, long long values,
                 std::vector<std::string>& notes);

// Dense text as entries for the sparse engine: n is the square side of the count, values divided
// by `divisor`, exact zeros dropped; a count that is not a square or text after the numbers
// gives a note.
MatrixEntries dense_text_entries(const std::string& path, DenseText&& text, double divisor);
