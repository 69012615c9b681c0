// The formats behind matrix_input.h, one file each: how a format is recognised from
// its first lines and how its entries are read. A new format adds a file and its two functions
// here, and a case in detect_format and read_sparse_file.
#pragma once

#include "formats/line_reader.h"
#include "formats/matrix_input.h"

#include <string>
#include <string_view>

namespace matrix_text {

// Matrix Market (matrix_market.cpp): the banner on the first line.
bool looks_like_matrix_market(std::string_view first_line);
void read_matrix_market(LineReader& in, const std::string& path, double divisor, MatrixEntries& m);
// The banner and the size line, read from the start of the file; sets m's description,
// one_triangle and n. count is the entries a coordinate file declares, the values of an array.
struct MarketHeader {
    bool coordinate = true, symmetric = false;
    std::string symmetry; // "general" or "symmetric"
    long long n = 0, count = 0;
};
MarketHeader read_market_header(LineReader& in, const std::string& path, MatrixEntries& m);

// Coordinate text (coordinate_text.cpp): five fields, node dof node dof value, on the first line
// that is neither blank nor a comment.
bool looks_like_coordinates(std::string_view line);
void read_coordinate_text(LineReader& in, const std::string& path, double divisor,
                          MatrixEntries& m);

// CalculiX matrices (calculix.cpp): a file named JOB.sti or JOB.mas whose first line that is not
// blank holds three fields, whole number, whole number, number ("1 1  7.1607905982906e+04").
bool is_calculix_name(std::string_view path);
bool looks_like_calculix(std::string_view line);
// Reads "row column value" lines of the upper triangle, blank lines skipped; `equations` (the
// count of the dof map) bounds every index and is n.
void read_calculix(LineReader& in, const std::string& path, double divisor, long long equations,
                   MatrixEntries& m);

// Rutherford-Boeing (rutherford_boeing.cpp): lines 2 to 4 of the header are the card counts
// (four or five whole numbers), the type (three letters such as RSA) with three or four whole
// numbers, and the Fortran formats (starting with '(').
bool looks_like_rutherford_boeing(std::string_view second, std::string_view third,
                                  std::string_view fourth);
// Reads the file at `disk_path`, whose bytes `file` holds; messages name `path`. Real or integer
// assembled matrices, symmetric (the lower triangle) or unsymmetric; n is the file's size.
void read_rutherford_boeing(FILE* file, const std::string& path, const std::string& disk_path,
                            double divisor, MatrixEntries& m);
// The same from a stream alone, through a temporary copy of it (RBio reads files by name).
void read_rutherford_boeing_stream(FILE* file, const std::string& path, double divisor,
                                   MatrixEntries& m);

} // namespace matrix_text
