// A small OP4 writer for the tests: matrices written in each encoding the reader takes (text or
// binary, either byte order, 4- or 8-byte integer words) and each layout of their columns (dense
// runs, sparse strings with the one-word or the two-word header), so that what is read back can
// be held against what was written.
#pragma once

#include <string>
#include <vector>

struct Op4Entry {
    long long row, col; // 1-based
    double value;       // not zero
};

struct Op4TestMatrix {
    std::string name;
    long long rows = 0, cols = 0;
    int form = 1, type = 2;        // real types only: 1 single, 2 double precision
    std::vector<Op4Entry> entries; // by column, then row
};

enum class Op4Layout { dense, nonbigmat, bigmat };

struct Op4Encoding {
    bool text = false;
    bool big_endian = false;
    int word = 4; // binary: bytes of an integer word, 4 or 8
    Op4Layout layout = Op4Layout::dense;
    // Each run of consecutive rows in a record of its own, so that a column with gaps is split
    // over several records.
    bool split_columns = false;
};

// The bytes of a file holding the matrices in order. Dense records run from a column's first to
// its last entry with zeros between (or, split, one record a run); bigmat negates the row count.
// Type 1 values in 4-byte words are written as 4-byte floats: give values that floats hold.
std::string op4_file(const std::vector<Op4TestMatrix>& matrices, const Op4Encoding& encoding);

// "text", "binary LE 4-byte words, bigmat, split" and so on, for test names.
std::string op4_encoding_name(const Op4Encoding& encoding);
