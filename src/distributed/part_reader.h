// Each rank's part of a matrix file: the lines that start in its share of the file's bytes, read
// by that rank alone, so that no rank ever holds the whole matrix. The parts are read with the
// batch program's readers and fields, and what a reader decides from the whole file (the size of
// coordinate text, whether it holds one triangle, the count of a Matrix Market file) is agreed
// among the ranks afterwards. Messages name the file's own lines, as quorvel-batch does.
#pragma once

#include "distributed/ranks.h"
#include "formats/matrix_input.h"

#include <string>

// Reads this rank's part of a Matrix Market coordinate, coordinate text or CalculiX file (with
// `equations` from its dof map); entries hold the part's entries, the other fields describe the
// whole file and are the same on every rank. Called on every rank; failures (Error) are
// thrown on every rank.
MatrixEntries read_part(const Ranks& ranks, const std::string& path, MatrixFormat format,
                        double divisor, long long equations);

// The format of a file, as detect_format finds it; the dense formats, which quorvel-batch reads,
// are refused.
MatrixFormat sparse_format(const std::string& path);
