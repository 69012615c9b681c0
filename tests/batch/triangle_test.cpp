// One triangle or the whole matrix: coordinate text (quorvel-batch's reader, which quorvel-mpi
// runs on its parts) and the Python module's arrays decide it by one rule, and the matrix
// assembled from each small case is the one it stands for, written out here in full.
#include "batch_fixtures.h"

#include "formats/matrix_input.h"
#include "model/sym_matrix.h"
#include "python/in_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using Dof = std::pair<long long, int>; // (node, dof); an array's (row or column, 1)

struct Given {
    Dof row, col;
    double value;
};

// The matrix as assembled from the entries: every stored value, at its position and its mirror.
std::map<std::pair<Dof, Dof>, double> assembled(MatrixEntries&& m, double& asymmetry) {
    std::vector<Dof> dof(static_cast<size_t>(m.n));
    for (size_t k = 0; k < dof.size(); ++k)
        dof[k] = m.labels.empty() ? Dof{static_cast<long long>(k), 1}
                                  : Dof{m.labels[k].node, m.labels[k].dof};
    const SymMatrix A = build_symmetric(m.n, std::move(m.entries), m.one_triangle);
    asymmetry = A.max_asym;
    std::map<std::pair<Dof, Dof>, double> out;
    for (long long c = 0; c < A.n; ++c)
        for (int64_t p = A.colptr[static_cast<size_t>(c)]; p < A.colptr[static_cast<size_t>(c) + 1];
             ++p) {
            const double v = A.val[static_cast<size_t>(p)];
            if (v == 0.0) continue;
            const Dof r = dof[static_cast<size_t>(A.row[static_cast<size_t>(p)])],
                      col = dof[static_cast<size_t>(c)];
            out[{r, col}] = v;
            out[{col, r}] = v;
        }
    return out;
}

TEST(TriangleFormats, OneRuleForOneTriangleInEveryReader) {
    struct Case {
        const char* name;
        bool array; // the Python module's arrays (node fields the 0-based row and column)
        std::vector<Given> given;
        bool one_triangle;
        std::vector<Given> matrix; // the matrix meant, each off-diagonal value once; none: given
        double asymmetry;          // what the symmetry check measures
    };
    const std::vector<Case> cases = {
        // The solver numbers its equations 20, 10, 30: its upper triangle lies on both sides of
        // the diagonal by label.
        {"coordinate text: a triangle in the solver's order, not its labels'",
         false,
         {{{20, 1}, {20, 1}, 4},
          {{20, 1}, {10, 1}, -1},
          {{10, 1}, {10, 1}, 3},
          {{10, 1}, {30, 1}, -2},
          {{20, 1}, {30, 1}, -0.5},
          {{30, 1}, {30, 1}, 5}},
         true,
         {},
         0.0},
        {"coordinate text: the same with internal nodes",
         false,
         {{{-2, 1}, {-2, 1}, 4},
          {{-2, 1}, {7, 1}, -1},
          {{7, 1}, {7, 1}, 3},
          {{7, 1}, {-9, 1}, -2},
          {{-9, 1}, {-9, 1}, 5}},
         true,
         {},
         0.0},
        // A writer of one triangle by nodes gives each node's own block whole.
        {"coordinate text: the nodes' own blocks whole, the others below",
         false,
         {{{1, 1}, {1, 1}, 4},
          {{1, 1}, {1, 2}, 1},
          {{1, 2}, {1, 1}, 1},
          {{1, 2}, {1, 2}, 4},
          {{2, 1}, {1, 1}, -1},
          {{2, 1}, {1, 2}, -3},
          {{2, 1}, {2, 1}, 4}},
         true,
         {{{1, 1}, {1, 1}, 4},
          {{1, 1}, {1, 2}, 1},
          {{1, 2}, {1, 2}, 4},
          {{2, 1}, {1, 1}, -1},
          {{2, 1}, {1, 2}, -3},
          {{2, 1}, {2, 1}, 4}},
         0.0},
        // A zero says what the matrix holds there: the file is whole, and not symmetric.
        {"coordinate text: both triangles, a mirror given as zero",
         false,
         {{{1, 1}, {1, 1}, 4}, {{2, 1}, {1, 1}, -1}, {{2, 1}, {2, 1}, 4}, {{1, 1}, {2, 1}, 0}},
         false,
         {{{1, 1}, {1, 1}, 4}, {{2, 1}, {1, 1}, -0.5}, {{2, 1}, {2, 1}, 4}},
         1.0},
        {"coordinate text: both triangles, a mirror missing",
         false,
         {{{1, 1}, {1, 1}, 4},
          {{2, 1}, {1, 1}, -1},
          {{1, 1}, {2, 1}, -1},
          {{3, 1}, {1, 1}, 2},
          {{2, 1}, {2, 1}, 4},
          {{3, 1}, {3, 1}, 4}},
         false,
         {{{1, 1}, {1, 1}, 4},
          {{2, 1}, {1, 1}, -1},
          {{3, 1}, {1, 1}, 1},
          {{2, 1}, {2, 1}, 4},
          {{3, 1}, {3, 1}, 4}},
         2.0},
        // An assembly that keeps each element's upper triangle in its own numbering.
        {"arrays: a triangle with entries on either side",
         true,
         {{{0, 1}, {0, 1}, 4},
          {{1, 1}, {0, 1}, -1},
          {{1, 1}, {1, 1}, 3},
          {{1, 1}, {2, 1}, -2},
          {{2, 1}, {2, 1}, 5}},
         true,
         {},
         0.0},
        {"arrays: both triangles, a mirror given as zero",
         true,
         {{{0, 1}, {0, 1}, 4},
          {{1, 1}, {0, 1}, -1},
          {{0, 1}, {1, 1}, 0},
          {{1, 1}, {1, 1}, 3},
          {{2, 1}, {2, 1}, 5}},
         false,
         {{{0, 1}, {0, 1}, 4}, {{1, 1}, {0, 1}, -0.5}, {{1, 1}, {1, 1}, 3}, {{2, 1}, {2, 1}, 5}},
         1.0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatrixEntries m;
        if (c.array) {
            std::vector<int64_t> row, col;
            std::vector<double> value;
            for (const Given& g : c.given) {
                row.push_back(g.row.first);
                col.push_back(g.col.first);
                value.push_back(g.value);
            }
            CooArrays a;
            a.rows = a.cols = 3;
            a.row = row.data();
            a.col = col.data();
            a.value = value.data();
            a.count = value.size();
            a.kind = "arrays";
            m = matrix_entries("K", a, 1.0);
        } else {
            std::ostringstream text;
            for (const Given& g : c.given)
                text << g.row.first << ' ' << g.row.second << ' ' << g.col.first << ' '
                     << g.col.second << ' ' << g.value << '\n';
            write_file(dir / "k.txt", text.str());
            m = read_sparse_file(dir / "k.txt", MatrixFormat::coordinate_text, 1.0);
        }
        EXPECT_EQ(m.one_triangle, c.one_triangle);
        double asymmetry = 0.0;
        const auto got = assembled(std::move(m), asymmetry);
        std::map<std::pair<Dof, Dof>, double> expected;
        for (const Given& g : c.matrix.empty() ? c.given : c.matrix) {
            expected[{g.row, g.col}] = g.value;
            expected[{g.col, g.row}] = g.value;
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(asymmetry, c.asymmetry);
    }
}

} // namespace
