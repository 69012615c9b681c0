// CalculiX matrices and the dof map: the real solver's JOB.sti, JOB.mas and JOB.dof of a block of
// bricks read back and checked against closed-form facts (its mass, its rigid-body motions), the
// .dof reader's refusals, repeated labels, and large labels kept in memory for the dofs only.
#include "batch_fixtures.h"
#include "formats/dof_map_file.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"
#include "model/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

using nlohmann::json;

namespace {

// Two unit cubes side by side along x: the nodes, and the two bricks (elements 1 and 2).
const std::string two_cubes_nodes =
    "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n"
    "7, 1, 1, 1\n8, 0, 1, 1\n9, 2, 0, 0\n10, 2, 1, 0\n11, 2, 0, 1\n12, 2, 1, 1\n";
const char* const first_cube = "1, 1, 2, 3, 4, 5, 6, 7, 8\n";
const char* const second_cube = "2, 2, 9, 10, 3, 6, 11, 12, 7\n";

struct Point {
    double x, y, z;
};

// A block of nx x ny x nz eight-node bricks of size a x b x c, density rho; node labels with
// gaps (10 apart, from 17), so that a label is never its position. With `tets`, each brick is
// split into six ten-node tetrahedra about its diagonal from (i, j, k) to (i+1, j+1, k+1), which
// meet face to face across the bricks; their midside nodes are labelled from 1000001.
struct Block {
    int nx = 3, ny = 2, nz = 2;
    double a = 0.5, b = 0.25, c = 0.125, rho = 2700.0;
    bool tets = false;
    // Where the block is put: x -> R x + offset (R a rotation).
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double offset[3] = {0, 0, 0};
    std::string extra; // more of the model (elements and their properties), before the material
    Point place(double x, double y, double z) const {
        const double v[3] = {x, y, z};
        double w[3];
        for (int i = 0; i < 3; ++i)
            w[i] = R[i][0] * v[0] + R[i][1] * v[1] + R[i][2] * v[2] + offset[i];
        return {w[0], w[1], w[2]};
    }
    // Another numbering of the same nodes: labels from `first_label`, and with `z_first` the
    // corners numbered along z first.
    long long first_label = 17;
    bool z_first = false;
    long long label(int i, int j, int k) const {
        return first_label + 10LL * (z_first ? k + (nz + 1) * (j + (ny + 1) * i)
                                             : i + (nx + 1) * (j + (ny + 1) * k));
    }
    double mass() const { return rho * (nx * a) * (ny * b) * (nz * c); }

    // The corner nodes of the bricks.
    std::map<long long, Point> nodes() const {
        std::map<long long, Point> out;
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i) out[label(i, j, k)] = place(i * a, j * b, k * c);
        return out;
    }

    // The elements' nodes in the solver's order, and with tets the midside nodes added to `all`.
    std::vector<std::vector<long long>> elements(std::map<long long, Point>& all) const {
        std::vector<std::vector<long long>> out;
        std::map<std::pair<long long, long long>, long long> midside; // by its edge's corners
        using Grid = std::array<int, 3>;
        auto at = [&](const Grid& g) { return label(g[0], g[1], g[2]); };
        auto middle = [&](const Grid& p, const Grid& q) {
            const long long u = at(p), w = at(q);
            const auto [it, added] =
                midside.try_emplace({std::min(u, w), std::max(u, w)}, 1000001 + midside.size());
            if (added)
                all[it->second] =
                    place((p[0] + q[0]) * a / 2, (p[1] + q[1]) * b / 2, (p[2] + q[2]) * c / 2);
            return it->second;
        };
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    if (!tets) {
                        out.push_back({label(i, j, k), label(i + 1, j, k), label(i + 1, j + 1, k),
                                       label(i, j + 1, k), label(i, j, k + 1),
                                       label(i + 1, j, k + 1), label(i + 1, j + 1, k + 1),
                                       label(i, j + 1, k + 1)});
                        continue;
                    }
                    // One tetrahedron for each order of the three axes: from the corner
                    // (i, j, k) a step along each in turn.
                    int axes[3] = {0, 1, 2};
                    do {
                        Grid v[4] = {{i, j, k}};
                        for (int s = 1; s < 4; ++s) {
                            v[s] = v[s - 1];
                            ++v[s][static_cast<size_t>(axes[s - 1])];
                        }
                        // Corners 1 2 3 counter-clockwise seen from corner 4: a positive
                        // volume (the placement is a rotation, which keeps its sign).
                        int d[3][3];
                        for (int r = 0; r < 3; ++r)
                            for (int q = 0; q < 3; ++q) d[r][q] = v[r + 1][q] - v[0][q];
                        const int volume = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                                           d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                                           d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
                        if (volume < 0) std::swap(v[1], v[2]);
                        out.push_back({at(v[0]), at(v[1]), at(v[2]), at(v[3]), middle(v[0], v[1]),
                                       middle(v[1], v[2]), middle(v[2], v[0]), middle(v[0], v[3]),
                                       middle(v[1], v[3]), middle(v[2], v[3])});
                    } while (std::next_permutation(std::begin(axes), std::end(axes)));
                }
        return out;
    }

    std::string deck() const {
        std::map<long long, Point> all = nodes();
        const std::vector<std::vector<long long>> elems = elements(all);
        std::string s = "*NODE\n";
        char line[200];
        for (const auto& [n, p] : all) {
            std::snprintf(line, sizeof line, "%lld, %.17g, %.17g, %.17g\n", n, p.x, p.y, p.z);
            s += line;
        }
        s += tets ? "*ELEMENT, TYPE=C3D10, ELSET=EALL\n" : "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
        for (size_t e = 0; e < elems.size(); ++e) {
            s += std::to_string(e + 1);
            for (long long n : elems[e]) s += ", " + std::to_string(n);
            s += "\n";
        }
        s += extra;
        s += "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
             "*SOLID SECTION, ELSET=EALL, MATERIAL=AL\n"
             "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
        return s;
    }
};

// The full symmetric matrix of a one-triangle reading, row-major.
std::vector<double> full(const MatrixEntries& m) {
    const size_t n = static_cast<size_t>(m.n);
    std::vector<double> a(n * n, 0.0);
    for (const Triplet& t : m.entries) {
        a[static_cast<size_t>(t.row) * n + static_cast<size_t>(t.col)] += t.value;
        if (t.row != t.col)
            a[static_cast<size_t>(t.col) * n + static_cast<size_t>(t.row)] += t.value;
    }
    return a;
}

TEST(BatchCalculix, TheSolversMatricesOfABlockHoldItsMassAndRigidMotions) {
    const Block block;
    TempDir dir;
    if (!solve(dir, block.deck())) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());

    // The map: three translations for every node of the deck, by their labels.
    const std::map<long long, Point> nodes = block.nodes();
    EXPECT_EQ(calculix_dof_file(dir / "job.sti"), dir / "job.dof");
    EXPECT_EQ(calculix_dof_file(dir / "job.mas"), dir / "job.dof");
    const DofMap map = read_dof_map(dir / "job.dof");
    const std::string dof_text = read_file(dir / "job.dof");
    const long long lines = std::count(dof_text.begin(), dof_text.end(), '\n');
    ASSERT_EQ(map.size(), 3 * static_cast<long long>(nodes.size()));
    EXPECT_EQ(map.size(), lines);
    std::vector<long long> labels;
    for (const auto& [n, p] : nodes) {
        labels.push_back(n);
        for (int c = 1; c <= 6; ++c) EXPECT_EQ(map.equation(n, c) >= 0, c <= 3) << n << "." << c;
        EXPECT_FALSE(map.has_all_six(n));
    }
    EXPECT_EQ(map.nodes(), labels);
    EXPECT_EQ(std::count(map.repeated.begin(), map.repeated.end(), true), 0);

    ASSERT_EQ(detect_format(dir / "job.sti"), MatrixFormat::calculix);
    ASSERT_EQ(detect_format(dir / "job.mas"), MatrixFormat::calculix);
    const MatrixEntries K = read_sparse_file(dir / "job.sti", MatrixFormat::calculix, 1.0);
    const MatrixEntries M = read_sparse_file(dir / "job.mas", MatrixFormat::calculix, 1.0);
    ASSERT_EQ(K.n, lines);
    ASSERT_EQ(M.n, lines);
    EXPECT_TRUE(K.one_triangle && M.one_triangle && K.size_declared && M.size_declared);
    const size_t n = static_cast<size_t>(K.n);
    const std::vector<double> k = full(K), m = full(M);

    // Mass: the consistent mass summed over the dofs of one direction, both triangles, is the
    // block's mass; across two directions it is zero.
    const double mass = block.mass();
    for (int c = 1; c <= 3; ++c)
        for (int d = 1; d <= 3; ++d) {
            double sum = 0;
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j)
                    if (map.dofs[i].component == c && map.dofs[j].component == d)
                        sum += m[i * n + j];
            if (c == d)
                EXPECT_NEAR(sum, mass, 1e-12 * mass) << "direction " << c;
            else
                EXPECT_NEAR(sum, 0.0, 1e-12 * mass) << "directions " << c << ", " << d;
        }

    // Stiffness: the three translations and the rotation about z (u = -y, v = x) strain
    // nothing.
    double kmax = 0;
    for (double v : k) kmax = std::max(kmax, std::abs(v));
    ASSERT_GT(kmax, 0.0);
    auto motion = [&](int kind, const DofLabel& d) {
        const Point& p = nodes.at(d.node);
        if (kind < 3) return d.component == kind + 1 ? 1.0 : 0.0;
        return d.component == 1 ? -p.y : d.component == 2 ? p.x : 0.0;
    };
    for (int kind = 0; kind < 4; ++kind) {
        double worst = 0;
        for (size_t i = 0; i < n; ++i) {
            double r = 0;
            for (size_t j = 0; j < n; ++j) r += k[i * n + j] * motion(kind, map.dofs[j]);
            worst = std::max(worst, std::abs(r));
        }
        EXPECT_LT(worst, 1e-10 * kmax) << "rigid motion " << kind;
    }
}

struct DofCase {
    const char* name;
    std::string text;
    std::string message; // after "path:"
};

TEST(BatchDofMap, MalformedLinesAreRefusedWithTheirLine) {
    const std::string dof = "expected a dof 'NODE.COMPONENT' (a node label, a point, a component "
                            "0 to 6), found ";
    const std::string component =
        "expected a component from 1 to 6 after the node label, or 0 for a scalar point, found ";
    const std::vector<DofCase> cases = {
        {"two digits after the point", "1.1\n7.10\n", "2: " + component + "'7.10'"},
        {"a leading zero", "12.03\n", "1: " + component + "'12.03'"},
        {"a scalar point that is also a grid", "1.1\n\n12.0\n12.3\n",
         " 12 is named both as a scalar point (equation 2) and as a grid, node 12 Tz (equation "
         "3): a label is either a scalar point or a grid"},
        {"component 7", "12.7\n", "1: " + component + "'12.7'"},
        {"no point", "12\n", "1: " + dof + "'12'"},
        {"no component", "12.\n", "1: " + dof + "'12.'"},
        {"two points", "12.3.1\n", "1: " + dof + "'12.3.1'"},
        {"an exponent", "1.2e3\n", "1: " + dof + "'1.2e3'"},
        {"a sign", "-1.1\n", "1: " + dof + "'-1.1'"},
        {"two dofs on a line", "1.1 2.1\n", "1: " + dof + "'1.1 2.1'"},
        {"letters", "1.1\nab.c\n", "2: " + dof + "'ab.c'"},
        {"node 0", "0.1\n", "1: expected a node label from 1 to 9223372036854775807, found '0.1'"},
        {"a node beyond the range", "99999999999999999999.1\n",
         "1: expected a node label from 1 to 9223372036854775807, found "
         "'99999999999999999999.1'"},
        {"nothing but blank lines", "\n  \n", " expected at least one dof, found none"},
        {"an empty file", "", " expected at least one dof, found none"},
    };
    TempDir dir;
    for (const DofCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "job.dof", c.text);
        try {
            read_dof_map(dir / "job.dof");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message, dir / "job.dof" + ":" + c.message);
        }
    }
}

TEST(BatchDofMap, LabelsAreReadAsTextInTheirOrder) {
    TempDir dir;
    // "12.3" is node 12, component 3, whatever a floating-point reading would make of it;
    // blanks, CR LF and blank lines are no matter, and a CR alone ends the last line.
    write_file(dir / "job.dof", "  12.3 \r\n\n7.1\n100000000000.6\n12.1\r");
    const DofMap map = read_dof_map(dir / "job.dof");
    ASSERT_EQ(map.size(), 4);
    const std::vector<std::pair<long long, int>> expected = {
        {12, 3}, {7, 1}, {100000000000LL, 6}, {12, 1}};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(map.dofs[k].node, expected[k].first) << k;
        EXPECT_EQ(map.dofs[k].component, expected[k].second) << k;
    }
    EXPECT_EQ(map.equation(12, 1), 3);
    EXPECT_EQ(map.equation(12, 2), -1);
    EXPECT_EQ(map.nodes(), (std::vector<long long>{7, 12, 100000000000LL}));
    EXPECT_EQ(map.name(2), "node 100000000000 Rz (equation 3)");
}

TEST(BatchDofMap, RepeatedLabelsAreKeptApart) {
    struct Case {
        const char* name;
        std::vector<DofLabel> labels;
        std::vector<bool> repeated;
        std::vector<long long> equations_of_5_1;
    };
    const std::vector<Case> cases = {
        {"none", {{5, 1}, {5, 2}, {9, 1}}, {false, false, false}, {0}},
        {"a generated node's label",
         {{5, 1}, {5, 2}, {9, 1}, {5, 1}, {5, 1}},
         {false, false, false, true, true},
         {0, 3, 4}},
        {"repeated before the first of another label",
         {{9, 1}, {5, 1}, {9, 1}, {5, 1}},
         {false, false, true, true},
         {1, 3}},
        {"same node, other components", {{5, 2}, {5, 3}, {5, 2}}, {false, false, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DofMap map(c.labels);
        ASSERT_EQ(map.size(), static_cast<long long>(c.labels.size()));
        EXPECT_EQ(map.repeated, c.repeated);
        EXPECT_EQ(map.equations(5, 1), c.equations_of_5_1);
        EXPECT_EQ(map.equation(5, 1), c.equations_of_5_1.empty() ? -1 : c.equations_of_5_1[0]);
        for (size_t k = 0; k < c.labels.size(); ++k) {
            EXPECT_EQ(map.dofs[k].node, c.labels[k].node);
            EXPECT_EQ(map.dofs[k].component, c.labels[k].component);
        }
    }
    // Read from a file the same way.
    TempDir dir;
    write_file(dir / "job.dof", "5.1\n5.2\n5.1\n");
    const DofMap read = read_dof_map(dir / "job.dof");
    EXPECT_EQ(read.repeated, (std::vector<bool>{false, false, true}));
}

TEST(BatchDofMap, LargeLabelsTakeMemoryForTheDofsOnly) {
    // Labels run to 900002 and, in the second file, near the end of the range: an index sized by
    // the largest label could not even be made for the second.
    TempDir dir;
    for (const long long top : {900002LL, 4000000000000000000LL}) {
        SCOPED_TRACE(top);
        const std::string t = std::to_string(top);
        write_file(dir / "job.dof", "1.1\n" + t + ".3\n" + t + ".1\n450000.6\n");
        const DofMap map = read_dof_map(dir / "job.dof");
        EXPECT_EQ(map.size(), 4);
        EXPECT_EQ(map.equation(top, 3), 1);
        EXPECT_EQ(map.equation(top, 1), 2);
        EXPECT_EQ(map.equation(top, 2), -1);
        EXPECT_EQ(map.equation(top + 1, 1), -1);
        EXPECT_EQ(map.nodes(), (std::vector<long long>{1, 450000, top}));
        // The matrices beside it have as many equations as the map.
        write_file(dir / "job.sti", "1 1 1.0\n2 4 2.0\n4 4 3.0\n");
        const MatrixEntries m = read_sparse_file(dir / "job.sti", MatrixFormat::calculix, 1.0);
        EXPECT_EQ(m.n, 4);
    }
}

TEST(BatchDofMap, SixPerNodeNumbersTheNodesInTurn) {
    const DofMap map = six_per_node(12);
    ASSERT_EQ(map.size(), 12);
    EXPECT_EQ(map.equation(1, 1), 0);
    EXPECT_EQ(map.equation(2, 1), 6);
    EXPECT_EQ(map.equation(2, 6), 11);
    EXPECT_EQ(map.equation(3, 1), -1);
    EXPECT_TRUE(map.has_all_six(1) && map.has_all_six(2));
    EXPECT_EQ(map.name(10), "node 2 Ry (equation 11)");
}

TEST(BatchCalculix, RecognisedByNameAndFirstLineOnly) {
    struct Case {
        const char* file;
        std::string text;
        MatrixFormat format;
    };
    const std::string mm = "%%MatrixMarket matrix coordinate real symmetric\n6 6 1\n1 1 1.0\n";
    const std::vector<Case> cases = {
        {"job.sti", "1 1  7.1607905982906e+04\n1 2  8.4e+03\n", MatrixFormat::calculix},
        {"job.mas", "\n\n1 1  4.3333333333333e-01\n", MatrixFormat::calculix},
        {"job.txt", "1 1  7.1607905982906e+04\n", MatrixFormat::dense_text},
        {"job.sti.txt", "1 1  7.1607905982906e+04\n", MatrixFormat::dense_text},
        {"job.sti", "1.0 1 7.0\n", MatrixFormat::dense_text},
        {"job.sti", "1 1 7.0 8.0\n", MatrixFormat::dense_text},
        {"job.sti", "1 1 1 1 7.0\n", MatrixFormat::coordinate_text},
        {"job.mas", "# comment\n1 1 7.0\n", MatrixFormat::dense_text},
        {"job.mas", mm, MatrixFormat::matrix_market},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        write_file(dir / c.file, c.text);
        EXPECT_EQ(detect_format(dir / c.file), c.format);
    }
}

TEST(BatchCalculix, EntriesOfTheUpperTriangleWithTheDofsCount) {
    TempDir dir;
    write_file(dir / "job.dof", "3.1\n3.2\n8.1\n8.2\n");
    write_file(dir / "job.mas", "1 1  2.0000000000000e+00\n1 2  0.0000000000000e+00\n\n"
                                "2 3 -1.0000000000000e+00\n4 4  0.0000000000000e+00\n");
    const MatrixEntries m = read_sparse_file(dir / "job.mas", MatrixFormat::calculix, 2.0);
    EXPECT_EQ(m.n, 4);
    EXPECT_TRUE(m.size_declared);
    EXPECT_TRUE(m.one_triangle);
    ASSERT_EQ(m.entries.size(), 2u); // the explicit zeros dropped
    EXPECT_EQ(m.entries[0].row, 0);
    EXPECT_EQ(m.entries[0].col, 0);
    EXPECT_EQ(m.entries[0].value, 1.0);
    EXPECT_EQ(m.entries[1].row, 1);
    EXPECT_EQ(m.entries[1].col, 2);
    EXPECT_EQ(m.entries[1].value, -0.5);
    // With the map read by the caller, its size is n.
    const MatrixEntries given = read_calculix_file(dir / "job.mas", 1.0, 4);
    EXPECT_EQ(given.n, 4);
    EXPECT_EQ(given.entries.size(), 2u);
}

TEST(BatchCalculix, MalformedFilesAreRefused) {
    const std::vector<DofCase> cases = {
        {"beyond the equations", "1 1 1.0\n1 5 1.0\n",
         "2: expected a column from 1 to 4, found '5'"},
        {"row 0", "0 1 1.0\n", "1: expected a row from 1 to 4, found '0'"},
        {"below the diagonal", "1 1 1.0\n3 2 1.0\n",
         "2: expected an entry of the upper triangle (row <= column), found row 3, column 2"},
        {"two fields", "1 1 1.0\n1 2\n", "2: expected three fields 'ROW COLUMN VALUE', found 2"},
        {"not a number", "1 2 x\n", "1: expected a number, found 'x'"},
        {"not finite", "1 2 inf\n", "1: expected a finite number, found 'inf'"},
        {"no entries", "\n\n", " expected at least one entry, found none"},
    };
    TempDir dir;
    write_file(dir / "job.dof", "3.1\n3.2\n8.1\n8.2\n");
    for (const DofCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "job.sti", c.text);
        try {
            read_sparse_file(dir / "job.sti", MatrixFormat::calculix, 1.0);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message, dir / "job.sti" + ":" + c.message);
        }
    }
    // A matrix without its dof file, and a bad dof file, are refused.
    write_file(dir / "other.sti", "1 1 1.0\n");
    EXPECT_EQ(calculix_dof_file(dir / "other.sti"), "");
    try {
        read_sparse_file(dir / "other.sti", MatrixFormat::calculix, 1.0);
        ADD_FAILURE() << "accepted without other.dof";
    } catch (const Error& e) {
        EXPECT_NE(e.message.find(dir / "other.dof is missing"), std::string::npos) << e.message;
    }
    write_file(dir / "job.dof", "3.1\n3.9\n");
    write_file(dir / "job.sti", "1 1 1.0\n");
    try {
        read_sparse_file(dir / "job.sti", MatrixFormat::calculix, 1.0);
        ADD_FAILURE() << "accepted with a bad job.dof";
    } catch (const Error& e) {
        EXPECT_EQ(e.message.rfind(dir / "job.dof:2: ", 0), 0u) << e.message;
    }
}

// The solver writes each column of the upper triangle from its first row down to its diagonal,
// explicit zeros included, the columns in turn: its files end with the diagonal of the last
// equation. A file cut inside a line has lost the end of that line; one cut at a line end ends
// elsewhere than on that diagonal, and the dof file is checked by the matrices, whose last line
// names its last equation. Each cut of the solver's own files is refused.
TEST(BatchCalculix, ASolverFileCutShortIsRefused) {
    TempDir dir;
    const Block block;
    if (!solve(dir, block.deck())) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());
    const long long n = read_dof_map(dir / "job.dof").size();
    for (const char* name : {"job.mas", "job.sti", "job.dof"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name, whole = read_file(path);
        std::vector<size_t> line_ends; // lengths that end at a line end, the whole file's last
        for (size_t k = 0; k < whole.size(); ++k)
            if (whole[k] == '\n') line_ends.push_back(k + 1);
        ASSERT_EQ(line_ends.back(), whole.size());
        std::vector<size_t> cuts = {whole.size() - 1, whole.size() - 5, whole.size() / 2};
        for (size_t k = 0; k + 1 < line_ends.size(); k += 1 + line_ends.size() / 50)
            cuts.push_back(line_ends[k]);
        for (size_t k = line_ends.size() - std::min<size_t>(line_ends.size(), 4);
             k + 1 < line_ends.size(); ++k)
            cuts.push_back(line_ends[k]);
        for (const size_t cut : cuts) {
            SCOPED_TRACE(cut);
            write_file(path, whole.substr(0, cut));
            try {
                read_sparse_file(dir / "job.mas", MatrixFormat::calculix, 1.0);
                read_sparse_file(dir / "job.sti", MatrixFormat::calculix, 1.0);
                ADD_FAILURE() << "read";
            } catch (const Error& e) {
                const bool at_line_end = whole[cut - 1] == '\n';
                if (!at_line_end) {
                    EXPECT_NE(e.message.find(": expected a line end, found the end of the file: is "
                                             "the file cut short?"),
                              std::string::npos)
                        << e.message;
                } else if (std::string(name) != "job.dof") {
                    EXPECT_NE(e.message.find(": expected the last entry on the diagonal of the "
                                             "last equation, " +
                                             std::to_string(n) + ", found row "),
                              std::string::npos)
                        << e.message;
                }
                EXPECT_EQ(
                    e.message.rfind(
                        std::string(name) == "job.dof" && at_line_end ? dir / "job.mas" : path, 0),
                    0u)
                    << e.message;
            }
        }
        write_file(path, whole);
    }
    // The whole files are read; one cut at a line end, whole message.
    EXPECT_EQ(read_sparse_file(dir / "job.mas", MatrixFormat::calculix, 1.0).n, n);
    const std::string mass = read_file(dir / "job.mas");
    const size_t half = mass.find('\n', mass.size() / 2) + 1;
    const long long lines = std::count(mass.begin(), mass.begin() + static_cast<long>(half), '\n');
    const std::string last = mass.substr(mass.rfind('\n', half - 2) + 1);
    long long row = 0, col = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "%lld %lld", &row, &col), 2);
    write_file(dir / "job.mas", mass.substr(0, half));
    try {
        read_sparse_file(dir / "job.mas", MatrixFormat::calculix, 1.0);
        ADD_FAILURE() << "read";
    } catch (const Error& e) {
        EXPECT_EQ(e.message,
                  dir / "job.mas:" + std::to_string(lines) +
                      ": expected the last entry on the diagonal of the last equation, " +
                      std::to_string(n) + ", found row " + std::to_string(row) + ", column " +
                      std::to_string(col) + ": is the file cut short?");
    }
}

// The worked example as the solver writes a matrix: each column of the upper triangle down to
// its diagonal.
std::string solver_text(const Dense& m) {
    std::string s;
    char line[80];
    for (int j = 0; j < m.n; ++j)
        for (int i = 0; i <= j; ++i)
            if (i == j || m.at(i, j) != 0.0) {
                std::snprintf(line, sizeof line, "%d %d %.17g\n", i + 1, j + 1, m.at(i, j));
                s += line;
            }
    return s;
}

// The two matrices of a run, each in a folder with its own dof file: the two dof files must be
// alike, else the matrices are of two solver runs and refused, naming the first equation where
// they differ. The report names the dof file that gave the model's map.
TEST(BatchCalculix, TheDofFilesOfTheTwoMatricesMustAgree) {
    std::string dofs;
    for (int k = 1; k <= 12; ++k)
        dofs += std::to_string((k + 5) / 6) + "." + std::to_string((k - 1) % 6 + 1) + "\n";
    const std::string seventh = "2.1\n";
    const size_t at = dofs.find(seventh);
    const std::string other_node = dofs.substr(0, at) + "3.1\n" + dofs.substr(at + 4);
    const std::string shorter = dofs.substr(0, dofs.rfind("2.6\n"));
    const std::string tail = ", the dof files of the mass and of the stiffness, differ at ";
    const std::string runs = "; the matrices come from different solver runs\n";
    const struct {
        const char* what;
        std::string stiffness_dofs, error;
    } cases[] = {
        {"alike", dofs, ""},
        {"another node", other_node,
         "quorvel-batch: m/job.dof and k/job.dof" + tail +
             "equation 7: node 2 Tx in the first, node 3 Tx in the second" + runs},
        {"fewer equations", shorter,
         "quorvel-batch: m/job.dof and k/job.dof" + tail +
             "equation 12: node 2 Rz in the first, the end of the file (11 equations) in the "
             "second" +
             runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(std::system(("mkdir '" + dir / "m" + "' '" + dir / "k" + "'").c_str()), 0);
        write_file(dir / "m/job.dof", dofs);
        write_file(dir / "m/job.mas", solver_text(example_mass()));
        write_file(dir / "k/job.dof", c.stiffness_dofs);
        write_file(dir / "k/job.sti", solver_text(example_stiffness()));
        const RunResult r = run_batch({"--mass", "m/job.mas", "--stiffness", "k/job.sti", "--node",
                                       "1", "--json", "out.json", "--report", "out.txt"},
                                      dir.path);
        if (!c.error.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.error);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(read_file(dir / "out.json"));
        EXPECT_EQ(j.at("model").at("dof_map"), "m/job.dof");
        for (size_t i = 0; i < 6; ++i)
            for (size_t k = 0; k < 6; ++k)
                EXPECT_NEAR(j.at("rigid_body_mass_matrix").at(i).at(k).get<double>(),
                            example_M2[0][i][k], 1e-12);
        EXPECT_NE(read_file(dir / "out.txt").find("\n  dof map          m/job.dof\n"),
                  std::string::npos);
        // --dof-map names its own file; a model of six dofs a node has none.
        const RunResult mapped = run_batch({"--mass", "m/job.mas", "--stiffness", "k/job.sti",
                                            "--node", "1", "--dof-map", "k/job.dof", "--json", "-"},
                                           dir.path);
        ASSERT_EQ(mapped.status, 0) << mapped.err;
        EXPECT_EQ(json::parse(mapped.out).at("model").at("dof_map"), "k/job.dof");
        write_file(dir / "mass.txt", dense_text(example_mass()));
        write_file(dir / "stiffness.txt", dense_text(example_stiffness()));
        const RunResult plain = run_batch(
            {"--mass", "mass.txt", "--stiffness", "stiffness.txt", "--node", "1", "--json", "-"},
            dir.path);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_TRUE(json::parse(plain.out).at("model").at("dof_map").is_null());
    }
}

// A block rotated by 0.7 rad about the unit axis (2, -1, 2) / 3 and offset, its matrices written
// by the solver into `dir`; false when ccx is not installed.
bool solved_rotated_block(const TempDir& dir, Block& block) {
    const double axis[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, t = 0.7;
    const double co = std::cos(t), si = std::sin(t);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double cross =
                i == j ? 0.0 : ((j - i + 3) % 3 == 1 ? -1.0 : 1.0) * axis[3 - i - j];
            block.R[i][j] = (i == j ? co : 0.0) + (1 - co) * axis[i] * axis[j] + si * cross;
        }
    block.offset[0] = 4.0, block.offset[1] = -2.5, block.offset[2] = 1.25;
    return solve(dir, block.deck());
}

// Checks a report's mass, centre of gravity (about `ref`) and, with `inertia`, the inertia about
// the centre of gravity against the block's closed form, within `tolerance` relative.
void expect_closed_form(const json& j, const Block& block, double tolerance, bool inertia = true,
                        const Point& ref = {1, 2, 3}) {
    const double m = block.mass();
    for (const char* d : {"x", "y", "z"})
        EXPECT_NEAR(j.at("masses").at(d).get<double>(), m, tolerance * m) << d;
    const double L[3] = {block.nx * block.a, block.ny * block.b, block.nz * block.c};
    const Point centre = block.place(L[0] / 2, L[1] / 2, L[2] / 2);
    const double cg[3] = {centre.x - ref.x, centre.y - ref.y, centre.z - ref.z};
    const char* names[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(j.at("centre_of_gravity").at(names[k]).get<double>(), cg[k], tolerance * 5)
            << names[k];
    if (!inertia) return;
    const double box[3] = {m / 12 * (L[1] * L[1] + L[2] * L[2]),
                           m / 12 * (L[0] * L[0] + L[2] * L[2]),
                           m / 12 * (L[0] * L[0] + L[1] * L[1])};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            double expected = 0.0;
            for (int a = 0; a < 3; ++a) expected += block.R[i][a] * box[a] * block.R[k][a];
            EXPECT_NEAR(j.at("inertia_about_cg").at(i).at(k).get<double>(), expected,
                        tolerance * box[0])
                << i << ", " << k;
        }
}

// quorvel-batch on the solver's files in `dir` (the mass from `mass`) about the point `ref`, with
// `options`; its JSON, or null when the run failed (which fails the test).
json run_on_block(const TempDir& dir, const std::vector<std::string>& options,
                  const std::string& ref = "1,2,3", const std::string& mass = "job.mas") {
    std::vector<std::string> args = {"--mass",      mass, "--coordinates", "job.inp",
                                     "--ref-point", ref,  "--json",        "-"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run_batch(args, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
}

// The whole program on the solver's own files: a rotated and offset block, of eight-node bricks
// and of ten-node tetrahedra, gives the closed-form mass, centre of gravity and inertia, by the
// geometric method to the round-off of the files' 14 digits, and by the stiffness method,
// condensed onto a support of three nodes chosen from the coordinates or given, to the round-off
// the condensation leaves. Both elements' consistent masses hold the rigid-body mass exactly:
// their shape functions reproduce the linear fields of rigid motion, whose mass terms are
// polynomials of degree two at most that their integration rules integrate exactly.
//
// About (1, 2, 3) the stiffness method's inertia about the centre of gravity is checked on the
// bricks only. The 14 digits of the solver's stiffness leave its rigid motions strained by 1e-14 of
// its largest term, and the tetrahedra's K22 is sixteen times softer (smallest eigenvalue scaled to
// a unit diagonal 9.5e-6, the bricks' 1.5e-4): its condensation, exact or ours alike, gives M2
// within 2e-10 to 6e-10 of D^T M D (bricks 2e-11), and the inertia about the centre of gravity, a
// difference of terms some 500 times larger about (1, 2, 3), within 2e-7 to 6e-7 of the smallest
// moment (4e-9 for the bricks). The same matrix with its rigid motions projected out gives M2
// within 3e-14. About a point near the block, where no large terms cancel, the tetrahedra's
// inertia about the centre of gravity holds to 1e-7 as well.
TEST(BatchCalculix, AnOffsetRotatedBlockGivesItsClosedFormByBothMethods) {
    for (const bool tets : {false, true}) {
        SCOPED_TRACE(tets ? "C3D10" : "C3D8");
        TempDir dir;
        Block block;
        block.tets = tets;
        if (!solved_rotated_block(dir, block)) GTEST_SKIP() << no_solver;
        ASSERT_FALSE(HasFailure());
        const json geometry = run_on_block(dir, {"--method", "geometry"});
        if (!geometry.is_null()) expect_closed_form(geometry, block, 1e-12);

        const json both = run_on_block(dir, {"--stiffness", "job.sti"});
        if (!both.is_null()) {
            EXPECT_EQ(both.at("model").at("method").get<std::string>(), "both");
            EXPECT_FALSE(both.at("model").at("support").get<std::string>().empty());
            expect_closed_form(both, block, 1e-7, !tets);
            EXPECT_LT(both.at("methods_difference").get<double>(), 1e-7);
        }
        const Point near = block.place(0.4, 0.3, 0.2);
        char point[100];
        std::snprintf(point, sizeof point, "%.17g,%.17g,%.17g", near.x, near.y, near.z);
        const json close = run_on_block(dir, {"--stiffness", "job.sti"}, point);
        if (!close.is_null()) expect_closed_form(close, block, 1e-7, true, near);
        // A support given by hand: the corner nodes 17 (x, y, z), 47 (two) and 137 (one).
        const json given = run_on_block(dir, {"--stiffness", "job.sti", "--method", "stiffness",
                                              "--support", "17:123,47:23,137:3"});
        if (!given.is_null() && !both.is_null()) {
            EXPECT_EQ(given.at("model").at("support").get<std::string>(), "17:123,47:23,137:3");
            for (size_t i = 0; i < 6; ++i)
                for (size_t k = 0; k < 6; ++k)
                    EXPECT_NEAR(given.at("rigid_body_mass_matrix").at(i).at(k).get<double>(),
                                both.at("rigid_body_mass_matrix").at(i).at(k).get<double>(),
                                1e-7 * block.mass() * 10);
        }
    }
}

// The stiffness method condenses about the centre of the nodes and carries the rigid-body mass
// matrix to the reference point by the rigid transfer, so that a distant reference point costs no
// digits: the inertia about the centre of gravity is the same about (1, 2, 3), 1 km and 10 km
// away (to 1e-9 of the largest moment), the run passes every check, and M2 agrees with the
// geometric method's D^T M D about the same point.
TEST(BatchCalculix, AFarReferencePointCostsNoDigitsOfTheInertia) {
    TempDir dir;
    Block block;
    if (!solved_rotated_block(dir, block)) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());
    json base;
    for (const Point& ref : {Point{1, 2, 3}, Point{1000, 0, 0}, Point{1e4, 0, 0}}) {
        char point[100];
        std::snprintf(point, sizeof point, "%.17g,%.17g,%.17g", ref.x, ref.y, ref.z);
        SCOPED_TRACE(point);
        const json j = run_on_block(dir, {"--stiffness", "job.sti"}, point);
        if (j.is_null()) continue;
        expect_closed_form(j, block, 1e-7, true, ref);
        EXPECT_LT(j.at("methods_difference").get<double>(), 1e-10);
        if (base.is_null()) {
            base = j;
            continue;
        }
        double largest = 0.0;
        for (size_t i = 0; i < 3; ++i)
            largest = std::fmax(largest, base.at("inertia_about_cg").at(i).at(i).get<double>());
        for (size_t i = 0; i < 3; ++i)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(j.at("inertia_about_cg").at(i).at(k).get<double>(),
                            base.at("inertia_about_cg").at(i).at(k).get<double>(), 1e-9 * largest)
                    << i << ", " << k;
    }
}

// The mass of one solver run with the stiffness of another of the same block, its nodes
// numbered otherwise, and the coordinates of the first: each matrix alone is sound, and together
// they would give the block a wrong inertia (Ixx 11.8 and Iyy 383 for 13.2 and 97.6, the checks
// blaming the model); the two dof files tell the runs apart.
TEST(BatchCalculix, TheMatricesOfTwoSolverRunsAreRefused) {
    const Block first;
    Block second;
    second.first_label = 18;
    second.z_first = true;
    TempDir one, two;
    if (!solve(one, first.deck())) GTEST_SKIP() << no_solver;
    ASSERT_TRUE(solve(two, second.deck()));
    ASSERT_FALSE(HasFailure());
    const RunResult r =
        run_batch({"--mass", "job.mas", "--stiffness", two / "job.sti", "--coordinates", "job.inp",
                   "--ref-point", "1,2,3", "--json", "-"},
                  one.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorvel-batch: job.dof and " + two / "job.dof" +
                         ", the dof files of the mass and of the stiffness, differ at equation 1: "
                         "node 17 Tx in the first, node 18 Tx in the second; the matrices come "
                         "from different solver runs\n");
    // The same run's stiffness from another folder is taken.
    TempDir three;
    write_file(three / "job.sti", read_file(one / "job.sti"));
    write_file(three / "job.dof", read_file(one / "job.dof"));
    const json same = run_on_block(one, {"--stiffness", three / "job.sti"});
    if (!same.is_null()) {
        EXPECT_EQ(same.at("model").at("dof_map"), "job.dof");
        expect_closed_form(same, first, 1e-7, true);
    }
}

// The solver's matrices copied into Matrix Market files, with the solver's .dof file given as
// --dof-map: a model of three dofs a node whose size (81) is no multiple of 6 gives the same
// figures, bit for bit, as the solver's own files.
TEST(BatchCalculix, TheSolversMatricesInMatrixMarketWithTheirDofMap) {
    TempDir dir;
    Block block;
    block.nx = 2;
    if (!solved_rotated_block(dir, block)) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());
    for (const char* name : {"sti", "mas"}) {
        const std::string body = read_file(dir / (std::string("job.") + name));
        long long lines = 0;
        for (char ch : body) lines += ch == '\n';
        write_file(dir / (std::string(name) + ".mtx"),
                   "%%MatrixMarket matrix coordinate real symmetric\n81 81 " +
                       std::to_string(lines) + "\n" + body);
    }
    const json solver = run_on_block(dir, {"--stiffness", "job.sti"});
    const json market =
        run_on_block(dir, {"--stiffness", "sti.mtx", "--dof-map", "job.dof"}, "1,2,3", "mas.mtx");
    if (solver.is_null() || market.is_null()) return;
    EXPECT_EQ(market.at("model").at("dofs").get<double>(), 81);
    for (const char* key : {"rigid_body_mass_matrix", "geometric_rigid_body_mass_matrix"})
        for (size_t i = 0; i < 6; ++i)
            for (size_t k = 0; k < 6; ++k)
                EXPECT_EQ(market.at(key).at(i).at(k).get<double>(),
                          solver.at(key).at(i).at(k).get<double>())
                    << key;
    expect_closed_form(market, block, 1e-7);
}

TEST(BatchCalculix, ASupportThatCannotHoldTheBodyIsRefused) {
    TempDir dir;
    Block block;
    if (!solved_rotated_block(dir, block)) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* support;
        int status;
        const char* message;
    } cases[] = {
        // 17, 27 and 37 lie on one edge of the block: nothing holds the rotation about it.
        {"17:123,27:23,37:3", 1, "the support 17:123,27:23,37:3 cannot hold the body"},
        {"17:123,47:23,99:3", 1, "the support 17:123,47:23,99:3 is not in the model: node 99"},
        {"17:123,47:2", 2, "--support expects nodes and components such as"},
        {"17:124,47:23,137:3", 2, "--support expects nodes and components such as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.support);
        const RunResult r =
            run_batch({"--mass", "job.mas", "--stiffness", "job.sti", "--coordinates", "job.inp",
                       "--ref-point", "1,2,3", "--method", "stiffness", "--support", c.support},
                      dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(std::string("quorvel-batch: ") + c.message, 0), 0u) << r.err;
    }
}

// A block whose end face is a rigid body (reference node 100, rotation node 101): with
// --rotation-node the reference node has six dofs and the stiffness is condensed onto it.
TEST(BatchCalculix, ARigidEndFacesReferenceNodeTakesItsRotationsFromTheRotationNode) {
    TempDir dir;
    // The two cubes (density 2700), the face x = 0 held by the rigid body.
    const std::string deck = two_cubes_nodes + "100, 0, 0.5, 0.5\n101, 0, 0.5, 0.5\n" +
                             "*ELEMENT, TYPE=C3D8, ELSET=EALL\n" + first_cube + second_cube +
                             "*NSET, NSET=FACE\n1, 4, 5, 8\n"
                             "*RIGID BODY, NSET=FACE, REF NODE=100, ROT NODE=101\n"
                             "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
                             "*SOLID SECTION, ELSET=EALL, MATERIAL=AL\n"
                             "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    if (!solve(dir, deck)) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> args = {"--mass",        "job.mas", "--stiffness", "job.sti",
                                           "--coordinates", "job.inp", "--node",      "100",
                                           "--json",        "-"};
    std::vector<std::string> with_rotations = args;
    with_rotations.insert(with_rotations.end(), {"--rotation-node", "100=101"});
    const RunResult r = run_batch(with_rotations, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_LT(j.at("methods_difference").get<double>(), 1e-9);
    EXPECT_NEAR(j.at("masses").at("average").get<double>(), 5400.0, 1e-9 * 5400);
    // The centre of the two cubes, (1, 0.5, 0.5), is 1 along x from the reference node.
    EXPECT_NEAR(j.at("centre_of_gravity").at("x").get<double>(), 1.0, 1e-9);
    EXPECT_NEAR(j.at("centre_of_gravity").at("y").get<double>(), 0.0, 1e-9);
    EXPECT_NEAR(j.at("centre_of_gravity").at("z").get<double>(), 0.0, 1e-9);
    const double I[3] = {5400.0 / 12 * 2, 5400.0 / 12 * 5, 5400.0 / 12 * 5};
    for (size_t i = 0; i < 3; ++i)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(j.at("inertia_about_cg").at(i).at(k).get<double>(), i == k ? I[i] : 0.0,
                        1e-9 * I[1]);

    const RunResult without = run_batch(args, dir.path);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.err.rfind("quorvel-batch: node 100 has not all six dofs: a rigid body's "
                                "reference node takes its rotations from --rotation-node",
                                0),
              0u)
        << without.err;

    // The same matrices as coordinate text, which names the rotation node's own dofs as the dof
    // map does: numbered by the map before the rotation node is renamed, the same model.
    const DofMap map = read_dof_map(dir / "job.dof");
    for (const char* name : {"job.mas", "job.sti"}) {
        std::istringstream in(read_file(dir / name));
        std::ostringstream text;
        long long row, col;
        std::string value;
        while (in >> row >> col >> value) {
            const DofLabel& a = map.dofs[static_cast<size_t>(row - 1)];
            const DofLabel& b = map.dofs[static_cast<size_t>(col - 1)];
            text << a.node << ' ' << a.component << ' ' << b.node << ' ' << b.component << ' '
                 << value << '\n';
        }
        write_file(dir / (std::string(name) + ".txt"), text.str());
    }
    const RunResult labelled =
        run_batch({"--mass", "job.mas.txt", "--stiffness", "job.sti.txt", "--dof-map", "job.dof",
                   "--coordinates", "job.inp", "--node", "100", "--rotation-node", "100=101",
                   "--json", "-"},
                  dir.path);
    ASSERT_EQ(labelled.status, 0) << labelled.err;
    const json k = json::parse(labelled.out);
    EXPECT_NEAR(k.at("masses").at("average").get<double>(), 5400.0, 1e-9 * 5400);
    for (size_t i = 0; i < 3; ++i)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(k.at("inertia_about_cg").at(i).at(c).get<double>(),
                        j.at("inertia_about_cg").at(i).at(c).get<double>(), 1e-9 * I[1]);
}

// Two materials and a point mass: an aluminium cube (0..1) and a steel cube (1..2) side by side
// along x, and 10 kg at their far corner (2, 1, 1). Mass, centre of gravity and inertia about it
// in closed form, from the parts' own inertia and the parallel-axis rule.
TEST(BatchCalculix, TwoMaterialsAndAPointMassGiveTheirClosedForm) {
    TempDir dir;
    const std::string deck = two_cubes_nodes + "*ELEMENT, TYPE=C3D8, ELSET=E1\n" + first_cube +
                             "*ELEMENT, TYPE=C3D8, ELSET=E2\n" + second_cube +
                             "*ELEMENT, TYPE=MASS, ELSET=PM\n3, 12\n*MASS, ELSET=PM\n10.\n"
                             "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
                             "*MATERIAL, NAME=ST\n*ELASTIC\n210000000000., 0.3\n*DENSITY\n7850.\n"
                             "*SOLID SECTION, ELSET=E1, MATERIAL=AL\n"
                             "*SOLID SECTION, ELSET=E2, MATERIAL=ST\n"
                             "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    if (!solve(dir, deck)) GTEST_SKIP() << no_solver;
    ASSERT_FALSE(HasFailure());

    struct Part {
        double m, centre[3], own[3]; // mass, centre, inertia about its centre (principal, x y z)
    };
    const double cube = 1.0 / 6; // a unit cube's inertia over its mass
    const Part parts[] = {{2700, {0.5, 0.5, 0.5}, {2700 * cube, 2700 * cube, 2700 * cube}},
                          {7850, {1.5, 0.5, 0.5}, {7850 * cube, 7850 * cube, 7850 * cube}},
                          {10, {2, 1, 1}, {0, 0, 0}}};
    double m = 0, cg[3] = {};
    for (const Part& q : parts) {
        m += q.m;
        for (int i = 0; i < 3; ++i) cg[i] += q.m * q.centre[i];
    }
    for (double& x : cg) x /= m;
    double I[3][3] = {};
    for (const Part& q : parts) {
        const double d[3] = {q.centre[0] - cg[0], q.centre[1] - cg[1], q.centre[2] - cg[2]};
        const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                I[i][k] += (i == k ? q.own[i] : 0.0) + q.m * ((i == k ? dd : 0.0) - d[i] * d[k]);
    }
    const struct {
        const char* method;
        double tolerance;
    } runs[] = {{"geometry", 1e-12}, {"both", 1e-7}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.method);
        const RunResult r =
            run_batch({"--mass", "job.mas", "--stiffness", "job.sti", "--coordinates", "job.inp",
                       "--ref-point", "0,0,0", "--method", run.method, "--json", "-"},
                      dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_NEAR(j.at("masses").at("average").get<double>(), m, run.tolerance * m);
        const char* names[3] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(j.at("centre_of_gravity").at(names[i]).get<double>(), cg[i],
                        run.tolerance * 2);
        for (size_t i = 0; i < 3; ++i)
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(j.at("inertia_about_cg").at(i).at(k).get<double>(), I[i][k],
                            run.tolerance * I[1][1])
                    << i << ", " << k;
    }
}

// The check `key` of a JSON report.
const json& json_check(const json& j, const std::string& key) {
    for (const json& c : j.at("checks"))
        if (c.at("key").get<std::string>() == key) return c;
    throw std::out_of_range("no check " + key);
}

std::vector<std::string> with_ref(std::vector<std::string> args, const std::string& point) {
    args.insert(args.end(), {"--ref-point", point});
    return args;
}

// The solver's matrix file `from` with every value multiplied by `factor`, written to `to`.
void scale_matrix(const std::string& from, const std::string& to, double factor) {
    std::istringstream in(read_file(from));
    std::string out;
    long long row, column;
    double value;
    char line[100];
    while (in >> row >> column >> value) {
        std::snprintf(line, sizeof line, "%lld %lld %.17g\n", row, column, value * factor);
        out += line;
    }
    write_file(to, out);
}

// A spring to the ground (the solver's SPRING1, along y) at one node of the block: the grounding
// check names that node first and fails, while the free block stays at round-off. Nor do the
// figures depend on the units: the grounded block in mm, t and N/mm (coordinates x 1000, mass
// and stiffness x 1e-3) gives the same.
TEST(BatchCalculix, ASpringToTheGroundIsNamedFirst) {
    Block block;
    const long long spring_node = block.label(3, 0, 2);
    TempDir free_dir, grounded_dir;
    if (!solve(free_dir, block.deck())) GTEST_SKIP() << no_solver;
    block.extra = "*ELEMENT, TYPE=SPRING1, ELSET=ES\n1000, " + std::to_string(spring_node) +
                  "\n*SPRING, ELSET=ES\n2\n1.e6\n";
    solve(grounded_dir, block.deck());
    ASSERT_FALSE(HasFailure());
    // One support in every run: on a grounded model T depends on it, and the block's symmetry
    // leaves the choice to round-off.
    const std::vector<std::string> args = {
        "--mass",   "job.mas", "--stiffness", "job.sti",           "--coordinates", "job.inp",
        "--report", "r.txt",   "--support",   "17:123,47:23,97:3", "--json",        "-"};
    const RunResult free = run_batch(with_ref(args, "1,2,3"), free_dir.path);
    ASSERT_EQ(free.status, 0) << free.err;
    const json jf = json::parse(free.out);
    const json& free_check = json_check(jf, "grounding");
    EXPECT_LT(free_check.at("value").get<double>(), free_check.at("limit").get<double>());
    EXPECT_EQ(jf.at("grounding").size(), 10u);
    EXPECT_EQ(jf.at("grounding_left_out").at("equations").get<double>(), 0);

    const RunResult grounded = run_batch(with_ref(args, "1,2,3"), grounded_dir.path);
    EXPECT_EQ(grounded.status, 3) << grounded.err;
    EXPECT_NE(grounded.err.find("quorvel-batch: warning: grounding"), std::string::npos)
        << grounded.err;
    const json jg = json::parse(grounded.out);
    const json& check = json_check(jg, "grounding");
    EXPECT_TRUE(check.at("warning").get<bool>());
    EXPECT_EQ(check.at("detail").get<std::string>().rfind(
                  "largest at node " + std::to_string(spring_node) + " ", 0),
              0u)
        << check.at("detail").get<std::string>();
    const json& nodes = jg.at("grounding");
    ASSERT_EQ(nodes.size(), 10u);
    EXPECT_EQ(nodes.at(0).at("node").get<double>(), spring_node);
    EXPECT_EQ(nodes.at(0).at("value").get<double>(), check.at("value").get<double>());
    EXPECT_LT(nodes.at(1).at("value").get<double>(), check.at("limit").get<double>());
    char line[80];
    std::snprintf(line, sizeof line, "largest first\n  node %lld: %.1e (%s)\n", spring_node,
                  nodes.at(0).at("value").get<double>(),
                  nodes.at(0).at("motion").get<std::string>().c_str());
    EXPECT_NE(read_file(grounded_dir / "r.txt").find(line), std::string::npos) << line;

    std::string mm;
    for (const auto& [n, p] : block.nodes()) {
        std::snprintf(line, sizeof line, "%lld %.17g %.17g %.17g\n", n, p.x * 1000, p.y * 1000,
                      p.z * 1000);
        mm += line;
    }
    ASSERT_EQ(std::system(("mkdir '" + grounded_dir / "mm" + "'").c_str()), 0);
    write_file(grounded_dir / "mm/xyz.txt", mm);
    write_file(grounded_dir / "mm/job.dof", read_file(grounded_dir / "job.dof"));
    scale_matrix(grounded_dir / "job.mas", grounded_dir / "mm/job.mas", 1e-3);
    scale_matrix(grounded_dir / "job.sti", grounded_dir / "mm/job.sti", 1e-3);
    std::vector<std::string> mm_args = args;
    mm_args[5] = "xyz.txt";
    const RunResult in_mm = run_batch(with_ref(mm_args, "1000,2000,3000"), grounded_dir / "mm");
    EXPECT_EQ(in_mm.status, 3) << in_mm.err;
    const json jm = json::parse(in_mm.out);
    for (const char* key : {"grounding", "rigid_motion", "methods_agree"}) {
        const double base = json_check(jg, key).at("value").get<double>();
        EXPECT_NEAR(json_check(jm, key).at("value").get<double>(), base, 1e-6 * base) << key;
    }
    EXPECT_EQ(jm.at("grounding").at(0).at("node").get<double>(), spring_node);
    EXPECT_EQ(jm.at("grounding").at(0).at("motion").get<std::string>(),
              nodes.at(0).at("motion").get<std::string>());
}

// The report names what is unusual: the labels of the nodes the solver generates (a beam
// expanded into bricks: every node of the section carries the beam node's label), and nodes
// without coordinates, whose equations take T's rows in the grounding check so that the free
// model shows no force there.
TEST(BatchCalculix, TheReportNamesRepeatedLabelsAndNodesWithoutCoordinates) {
    TempDir beam_dir, cubes_dir;
    auto run = [](const TempDir& dir, const char* coordinates, const char* method) {
        return run_batch({"--mass", "job.mas", "--stiffness", "job.sti", "--coordinates",
                          coordinates, "--ref-point", "0,0,0", "--method", method, "--report",
                          "r.txt", "--json", "-"},
                         dir.path);
    };
    const std::string beam = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 2, 0, 0\n4, 3, 0, 0\n5, 4, 0, 0\n"
                             "*ELEMENT, TYPE=B32R, ELSET=EB\n1, 1, 2, 3\n2, 3, 4, 5\n"
                             "*MATERIAL, NAME=ST\n*ELASTIC\n210000000000., 0.3\n*DENSITY\n7850.\n"
                             "*BEAM SECTION, ELSET=EB, MATERIAL=ST, SECTION=RECT\n0.1, 0.05\n"
                             "0, 0, 1\n*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    if (!solve(beam_dir, beam)) GTEST_SKIP() << no_solver;
    const RunResult b = run(beam_dir, "job.inp", "geometry");
    // The section's nodes carry their beam node's label: the geometry would put their mass at
    // the beam node and lose the section's own inertia, which fails a check naming them.
    ASSERT_EQ(b.status, 3) << b.err;
    EXPECT_NE(b.err.find("quorvel-batch: warning: mass on equations without a position: "),
              std::string::npos)
        << b.err;
    const json jb = json::parse(b.out);
    const std::string unplaced =
        json_check(jb, "mass_without_position").at("detail").get<std::string>();
    for (const char* node : {"node 1", "node 2", "node 3", "node 4", "node 5"})
        EXPECT_NE(unplaced.substr(unplaced.rfind(':')).find(node), std::string::npos) << unplaced;
    EXPECT_EQ(jb.at("unusual_nodes").at("repeated_labels").get<double>(), 5);
    const double carried[5] = {8, 4, 8, 4, 8}; // section nodes at the ends, fewer between
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(jb.at("unusual_nodes").at("first_repeated").at(k).at("label").get<double>(),
                  static_cast<double>(k + 1));
        EXPECT_EQ(jb.at("unusual_nodes").at("first_repeated").at(k).at("nodes").get<double>(),
                  carried[k]);
    }
    EXPECT_EQ(jb.at("grounding_left_out").at("equations").get<double>(), 96);
    EXPECT_NE(read_file(beam_dir / "r.txt")
                  .find("\nUnusual nodes\n  5 labels carried by more than one node (generated by "
                        "the solver, carrying their original's label): 1 (8 nodes), 2 (4 nodes), "
                        "3 (8 nodes), 4 (4 nodes), 5 (8 nodes)\n"),
              std::string::npos)
        << read_file(beam_dir / "r.txt");

    // The two cubes, node 12 (2, 1, 1) left out of the coordinates.
    const std::string deck = two_cubes_nodes + "*ELEMENT, TYPE=C3D8, ELSET=EALL\n" + first_cube +
                             second_cube +
                             "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
                             "*SOLID SECTION, ELSET=EALL, MATERIAL=AL\n"
                             "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    solve(cubes_dir, deck);
    ASSERT_FALSE(HasFailure());
    std::string xyz = two_cubes_nodes.substr(6);
    xyz.erase(xyz.find("12, 2, 1, 1\n"));
    write_file(cubes_dir / "xyz.txt", xyz);
    const RunResult c = run(cubes_dir, "xyz.txt", "stiffness");
    ASSERT_EQ(c.status, 0) << c.err;
    const json jc = json::parse(c.out);
    EXPECT_EQ(jc.at("unusual_nodes").at("repeated_labels").get<double>(), 0);
    EXPECT_EQ(jc.at("unusual_nodes").at("equations_without_position").get<double>(), 3);
    EXPECT_EQ(jc.at("unusual_nodes").at("nodes_without_position").get<double>(), 1);
    EXPECT_EQ(jc.at("unusual_nodes").at("first_without_position").at(0).get<std::string>(),
              "node 12 Tx (equation 34)");
    EXPECT_EQ(jc.at("grounding_left_out").at("rows_from").get<std::string>(), "T");
    EXPECT_FALSE(json_check(jc, "grounding").at("warning").get<bool>());
    EXPECT_NE(read_file(cubes_dir / "r.txt")
                  .find("  3 equations of 1 node internal or without coordinates: node 12 Tx "
                        "(equation 34), node 12 Ty (equation 35), node 12 Tz (equation 36)\n"),
              std::string::npos)
        << read_file(cubes_dir / "r.txt");
}

void write_model(const TempDir& dir, const DenseModel& m) {
    write_file(dir / "k.mtx", mm_coordinate(m.K, Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(m.M, Triangle::lower));
}

// A mechanism, a part of the model that can move without strain while the retained dofs stay,
// is named by the nodes that move: how many, and the first few, the largest motion first.
struct MechanismCase {
    const char* name;
    // Writes the model into the folder and returns the arguments.
    std::function<std::vector<std::string>(const TempDir&)> model;
    std::set<long long> loose;      // the nodes that move
    std::set<long long> first;      // those of the largest motion
    std::string mechanisms, moving; // "a mechanism moves" or "3 mechanisms move"; components
};

void expect_mechanism_named(const MechanismCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::vector<std::string> args = c.model(dir);
    ASSERT_FALSE(args.empty());
    const RunResult r = run_batch(args, dir.path);
    EXPECT_EQ(r.status, 1);
    const std::string head =
        "quorvel-batch: K22 is singular: " + c.mechanisms + " " + std::to_string(c.loose.size()) +
        (c.loose.size() == 1 ? " node" : " nodes") +
        " without strain while the retained dofs stay, in " + c.moving + "; the most at node";
    if (r.err.rfind(head, 0) != 0 || r.err.back() != '\n') {
        ADD_FAILURE() << r.err;
        return;
    }
    const std::string list = r.err.substr(head.size());
    const std::vector<long long> labels = labels_in(list);
    EXPECT_LE(labels.size(), 5u);
    for (long long l : labels) EXPECT_EQ(c.loose.count(l), 1u) << l;
    EXPECT_TRUE(!labels.empty() && c.first.count(labels[0]) == 1) << list;
}

// Solid blocks from the solver, joined along a line or at one node.
TEST(BatchMechanism, SolverBlocksJoinedAtALineOrANodeAreNamedByTheirNodes) {
    if (find_on_path("ccx").empty()) GTEST_SKIP() << no_solver;
    const std::vector<std::string> solids = {"--mass",        "job.mas",   "--stiffness", "job.sti",
                                             "--coordinates", "job.inp",   "--ref-point", "0,0,0",
                                             "--method",      "stiffness", "--support"};
    auto blocks_case = [&](const char* name, TouchingBlocks b, const char* mechanisms,
                           const char* moving, bool hinge) {
        std::set<long long> loose, far;
        double farthest = 0.0;
        for (const auto& [l, g] : b.loose()) {
            loose.insert(l);
            // Distance from the hinge line (x, z) = (n, n), or from the corner (n, n, n).
            const double d = std::hypot(g[0] - b.n, g[2] - b.n, hinge ? 0.0 : g[1] - b.n);
            if (d > farthest + 1e-9) far.clear(), farthest = d;
            if (d > farthest - 1e-9) far.insert(l);
        }
        return MechanismCase{name,
                             [b, solids](const TempDir& dir) {
                                 if (!solve(dir, b.deck())) return std::vector<std::string>();
                                 std::vector<std::string> args = solids;
                                 args.push_back(b.support());
                                 return args;
                             },
                             loose,
                             hinge ? far : loose,
                             mechanisms,
                             moving};
    };
    TouchingBlocks hinge, corner, rounded;
    corner.offset[1] = 2;
    // Three bricks a side of 0.13: the pivots of the join come out positive, 2e-13 of their
    // diagonals, and the factorisation passes but for the test of its pivots.
    rounded.n = 3;
    rounded.h = 0.13;
    rounded.offset[0] = rounded.offset[1] = rounded.offset[2] = 3;
    expect_mechanism_named(blocks_case("two blocks joined along a line", hinge,
                                       "a mechanism moves", "Tx and Tz", true));
    expect_mechanism_named(blocks_case("two blocks sharing a node", corner, "3 mechanisms move",
                                       "Tx, Ty and Tz", false));
    expect_mechanism_named(blocks_case("two blocks sharing a node, pivots zero to round-off",
                                       rounded, "3 mechanisms move", "Tx, Ty and Tz", false));
}

// Beam models written here: a released beam end, a node's rotations.
TEST(BatchMechanism, ReleasedBeamAndLooseRotationsAreNamedByTheirNodes) {
    const MechanismCase cases[] = {
        {"a beam released in Ry",
         [](const TempDir& dir) {
             write_model(dir, released_beam());
             return std::vector<std::string>{"--mass", "m.mtx",  "--stiffness",
                                             "k.mtx",  "--node", "1"};
         },
         {4, 5},
         {5},
         "a mechanism moves",
         "Tz and Ry"},
        {"a node's rotations",
         [](const TempDir& dir) {
             write_model(dir, rotations_mechanism());
             return std::vector<std::string>{"--mass", "m.mtx",  "--stiffness",
                                             "k.mtx",  "--node", "1"};
         },
         {3},
         {3},
         "a mechanism moves",
         "Rx and Ry (rotations only)"},
    };
    for (const MechanismCase& c : cases) expect_mechanism_named(c);
}

} // namespace
