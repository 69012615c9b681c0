// Each rank's part of a matrix file: the lines that start in its share of the file's bytes, read
// by that rank alone, so that no rank ever holds the whole matrix. The parts are read with the
// batch program's readers and fields, and what a reader decides from the whole file (the size of
// coordinate text, whether it holds one triangle, the count of a Matrix Market file) is agreed
// among the ranks afterwards. Messages name the file's own lines, as quorvel-batch does.
#pragma once

#include "distributed/ranks.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"

#include <string>

// Reads this rank's part of a Matrix Market coordinate, coordinate text or CalculiX file (with
// `equations` from its dof map); entries hold the part's entries, the other fields describe the
// whole file and are the same on every rank. The entries of coordinate text index the labels
// of the part (m.labels, with their lines) until the model numbers them: number_entries with a
// dof map, or number_part_six_per_node. Called on every rank; failures (Error) are
// thrown on every rank.
MatrixEntries read_part(const Ranks& ranks, const std::string& path, MatrixFormat format,
                        double divisor, long long equations);

// The format of a file, as detect_format finds it; the dense formats, which quorvel-batch reads,
// are refused.
MatrixFormat sparse_format(const std::string& path);

// The dof map of the (node, dof) labels that the coordinate text parts name on all the ranks,
// as label_map makes it from the whole files (every rank gets it).
DofMap gathered_label_map(const Ranks& ranks, const std::vector<const MatrixEntries*>& parts);

// Gives a coordinate text part the equations of a model of six dofs a node, as
// number_six_per_node does; n becomes six times the highest node of all the parts. `other`
// names the file that holds no labels. Called on every rank.
void number_part_six_per_node(const Ranks& ranks, MatrixEntries& m, const std::string& path,
                              const std::string& other);
