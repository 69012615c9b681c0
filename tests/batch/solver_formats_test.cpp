// Solver output as quorvel-batch reads it: coordinate text with the solver's own node labels
// (large, gapped, negative for its internal nodes), which give the model's dof map, and
// Rutherford-Boeing files read through RBio, checked first so that RBio never misreads them.
#include "batch_fixtures.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"
#include "model/error.h"

#include <gtest/gtest.h>

#include <suitesparse/RBio.h>

#include <cstdio>
#include <map>

namespace {

std::string num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Coordinate text of a matrix of six dofs a node, node k (1-based) written as label[k - 1]; the
// node blocks on and below the block diagonal in label order, or every entry.
std::string labelled_text(const Dense& m, const std::vector<long long>& label, bool whole) {
    std::string s = "# node dof node dof value\n";
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c) {
            const long long a = label[static_cast<size_t>(r / 6)];
            const long long b = label[static_cast<size_t>(c / 6)];
            if (m.at(r, c) == 0.0 || (!whole && a < b)) continue;
            s += std::to_string(a) + " " + std::to_string(r % 6 + 1) + " " + std::to_string(b) +
                 " " + std::to_string(c % 6 + 1) + " " + num(m.at(r, c)) + "\n";
        }
    return s;
}

// A dof map file: six components of each label in turn.
std::string six_dof_map(const std::vector<long long>& label) {
    std::string s;
    for (long long l : label)
        for (int c = 1; c <= 6; ++c) s += std::to_string(l) + "." + std::to_string(c) + "\n";
    return s;
}

// Writes a symmetric matrix with RBio (whose type says integer when every value is whole), which
// stores its lower triangle (type rsa); or, with one explicit zero above the diagonal where the
// matrix has none, every entry (type rua).
void write_rb(const Dense& m, bool symmetric, const std::string& path) {
    std::vector<SuiteSparse_long> Ap(1, 0), Ai, Zp(1, 0), Zi;
    std::vector<double> Ax;
    bool zero_placed = symmetric;
    for (int c = 0; c < m.n; ++c) {
        for (int r = 0; r < m.n; ++r) {
            if (m.at(r, c) != 0.0) Ai.push_back(r), Ax.push_back(m.at(r, c));
            if (!zero_placed && r < c && m.at(r, c) == 0.0 && m.at(c, r) == 0.0)
                Zi.push_back(r), zero_placed = true;
        }
        Ap.push_back(static_cast<SuiteSparse_long>(Ai.size()));
        Zp.push_back(static_cast<SuiteSparse_long>(Zi.size()));
    }
    ASSERT_TRUE(zero_placed);
    std::string name = path, title = "quorvel test", key = "test";
    char type[4];
    ASSERT_EQ(RBwrite(name.data(), title.data(), key.data(), m.n, m.n, Ap.data(), Ai.data(),
                      Ax.data(), nullptr, symmetric ? nullptr : Zp.data(),
                      symmetric ? nullptr : Zi.data(), 0, type),
              RBIO_OK);
    ASSERT_EQ(std::string(type + 1, 2), symmetric ? "sa" : "ua"); // real or integer values
}

BatchReport run(const std::string& mass, const std::string& stiffness, long long node,
                const std::string& dof_map = "", const std::string& coordinates = "") {
    RunRequest o;
    o.mass = mass;
    o.stiffness = stiffness;
    o.node = node;
    o.dof_map = dof_map;
    o.coordinates = coordinates;
    if (!coordinates.empty()) o.method = RunRequest::side_by_side;
    BatchReport report;
    compute_report(o, report);
    return report;
}

void expect_same_m2(const BatchReport& a, const BatchReport& b) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(a.computed_M2[i][j], b.computed_M2[i][j]) << "M2[" << i << "][" << j << "]";
}

void expect_m2_near(const BatchReport& r, const double M2[6][6], double tolerance) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(r.computed_M2[i][j], M2[i][j], tolerance) << "M2[" << i << "][" << j << "]";
}

const Check* find_check(const BatchReport& r, const std::string& key) {
    for (const Check& c : r.checks.list)
        if (c.key == key) return &c;
    return nullptr;
}

// The worked example with node 1 labelled 900002 and node 2 an internal node of the solver: the
// rigid-body mass matrix about node 1 in closed form, and bit for bit that of the same matrices
// in Matrix Market with a dof map (node 2 there labelled 7, in the same equation).
TEST(BatchSolverLabels, GappedAndInternalLabelsGiveTheWorkedExample) {
    TempDir dir;
    const Dense M = example_mass(), K = example_stiffness();
    write_file(dir / "m.txt", labelled_text(M, {900002, -5}, true));
    write_file(dir / "k.txt", labelled_text(K, {900002, -5}, false));
    const BatchReport r = run(dir / "m.txt", dir / "k.txt", 900002);
    EXPECT_EQ(r.n, 12);
    EXPECT_EQ(r.nodes, 2);
    EXPECT_EQ(r.stiffness_format, "coordinate text, one triangle");
    expect_m2_near(r, example_M2[0], 1e-12);

    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::lower));
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "map.dof", six_dof_map({900002, 7}));
    expect_same_m2(r, run(dir / "m.mtx", dir / "k.mtx", 900002, dir / "map.dof"));

    // The same labels with the dof map, in coordinate text and Matrix Market mixed.
    write_file(dir / "m7.txt", labelled_text(M, {900002, 7}, true));
    expect_same_m2(r, run(dir / "m7.txt", dir / "k.mtx", 900002, dir / "map.dof"));

    // The geometric method: the internal node has no coordinates and no motion, which a note
    // says; it is not counted among the nodes whose coordinates are missing.
    write_file(dir / "xyz.txt", "900002 10 -3 7\n");
    const BatchReport g = run(dir / "m.txt", dir / "k.txt", 900002, "", dir / "xyz.txt");
    EXPECT_EQ(g.rows_without_coordinates, 0);
    EXPECT_EQ(g.notes,
              (std::vector<std::string>{
                  "6 equations belong to a solver's internal nodes (negative labels), "
                  "which have no coordinates: they take no part in the geometric motion"}));
    EXPECT_EQ(g.geometric_M2[0][0], M.at(0, 0)); // node 1's mass alone
}

// A penalty diagonal (a dof the solver holds) is flagged and named by its label.
TEST(BatchSolverLabels, APenaltyDiagonalIsNamedByItsLabel) {
    TempDir dir;
    Dense K = example_stiffness();
    K.at(8, 8) += 1e36; // node 2 Tz
    write_file(dir / "m.txt", labelled_text(example_mass(), {1201, -5}, true));
    write_file(dir / "k.txt", labelled_text(K, {1201, -5}, false));
    const BatchReport r = run(dir / "m.txt", dir / "k.txt", 1201);
    const Check* penalty = find_check(r, "penalty_diagonals");
    ASSERT_NE(penalty, nullptr);
    EXPECT_TRUE(penalty->warning);
    EXPECT_EQ(penalty->value, 1.0);
    EXPECT_EQ(penalty->detail,
              "constrained dofs held by a penalty, the first at internal node -5 Tz (equation 9)");
}

// Labels up to 900002 on a frame of 337 nodes: the model has the 2022 dofs the files name, not
// six for every label up to the largest, and its rigid-body mass matrix is the geometry's.
TEST(BatchSolverLabels, LargeLabelsTakeMemoryForTheDofsOnly) {
    FrameShape shape;
    shape.nx = 1, shape.ny = 1, shape.nz = 337;
    shape.dz = 0.5;
    const FrameModel f = build_frame(shape);
    ASSERT_EQ(f.dofs(), 2022);
    std::vector<long long> label(337);
    for (int k = 0; k < 337; ++k) label[static_cast<size_t>(k)] = 900002 - 2670LL * (336 - k);
    label[100] = -3; // an internal node amid the others
    std::string text[2];
    for (int mass = 0; mass < 2; ++mass)
        for (int node = 1; node <= f.nodes; ++node) {
            const NodeRow& row = f.rows[static_cast<size_t>(node - 1)];
            for (size_t b = 0; b < row.other.size(); ++b)
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) {
                        const double v = (mass ? row.M : row.K)[b][static_cast<size_t>(6 * i + j)];
                        if (v != 0.0)
                            text[mass] +=
                                std::to_string(label[static_cast<size_t>(node - 1)]) + " " +
                                std::to_string(i + 1) + " " +
                                std::to_string(label[static_cast<size_t>(row.other[b] - 1)]) + " " +
                                std::to_string(j + 1) + " " + num(v) + "\n";
                    }
        }
    TempDir dir;
    write_file(dir / "k.txt", text[0]);
    write_file(dir / "m.txt", text[1]);
    const MatrixEntries k = read_sparse_file(dir / "k.txt", MatrixFormat::coordinate_text, 1.0);
    EXPECT_EQ(k.n, 2022);
    EXPECT_EQ(k.labels.size(), 2022u);

    const BatchReport r = run(dir / "m.txt", dir / "k.txt", label[0]);
    EXPECT_EQ(r.n, 2022);
    EXPECT_EQ(r.nodes, 337);
    double G[6][6];
    geometric_rigid_mass(f, 1, G);
    EXPECT_LT(relative_difference(r.computed_M2, G), 1e-9);
}

// A small Rutherford-Boeing file, symmetric, 6 x 6 diagonal, with its lines as a test changes
// them: 1 title, 2 card counts, 3 type and sizes, 4 formats, 5 pointers, 6 indices, 7-8 values.
std::vector<std::string> rb_lines() {
    return {"diagonal                                                                key",
            "             4             1             1             2",
            "RSA                        6             6             6             0",
            "(7I8)           (6I8)           (3E26.16)",
            "       1       2       3       4       5       6       7",
            "       1       2       3       4       5       6",
            "  1.0E+00  2.0E+00  3.0E+00",
            "  4.0E+00  5.0E+00  6.0E+00"};
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::string rb_with(size_t line, const std::string& text) {
    std::vector<std::string> l = rb_lines();
    l[line - 1] = text;
    return join(l);
}

TEST(BatchRutherfordBoeing, TheHandWrittenFileIsReadAsWritten) {
    TempDir dir;
    write_file(dir / "a.rb", join(rb_lines()));
    ASSERT_EQ(detect_format(dir / "a.rb"), MatrixFormat::rutherford_boeing);
    const MatrixEntries m = read_sparse_file(dir / "a.rb", MatrixFormat::rutherford_boeing, 2.0);
    EXPECT_EQ(m.n, 6);
    EXPECT_TRUE(m.one_triangle);
    EXPECT_EQ(m.description, "Rutherford-Boeing RSA (real symmetric)");
    ASSERT_EQ(m.entries.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(m.entries[static_cast<size_t>(k)].row, k);
        EXPECT_EQ(m.entries[static_cast<size_t>(k)].col, k);
        EXPECT_EQ(m.entries[static_cast<size_t>(k)].value, (k + 1) / 2.0);
    }
}

// Every file RBio would misread or refuse, or that holds what the program does not take: refused
// with the line and what was expected.
TEST(BatchRutherfordBoeing, MalformedFilesAreRefusedWithLineAndExpectation) {
    const std::vector<std::string> base = rb_lines();
    struct Case {
        const char* name;
        std::string text;
        std::string message; // after "<path>:"
    };
    const Case cases[] = {
        {"pattern only", rb_with(3, "PSA 6 6 6 0"),
         "3: expected a matrix with values (type R or I), found 'PSA': a pattern-only file holds "
         "no values"},
        {"complex", rb_with(3, "CUA 6 6 6 0"),
         "3: expected a real matrix (type R or I), found 'CUA': complex matrices are not read"},
        {"elemental", rb_with(3, "RSE 6 6 6 4"),
         "3: expected an assembled matrix (type ??A), found 'RSE': elemental matrices are not "
         "read"},
        {"rectangular", rb_with(3, "RRA 6 6 6 0"),
         "3: expected a symmetric or unsymmetric matrix (type ?S? or ?U?), found 'RRA'"},
        {"not square", rb_with(3, "RUA 6 5 6"), "3: expected a square matrix, found 6 x 5"},
        {"right-hand sides", rb_with(2, "5 1 1 2 1"),
         "2: expected no right-hand side cards, found 1: files with right-hand sides are not "
         "read"},
        {"D exponent", rb_with(8, "  4.0D+00  5.0E+00  6.0E+00"),
         "8: expected a value with an exponent letter E, found '4.0D+00'"},
        {"fields run together", rb_with(8, "  4.0E+00-5.0E+00  6.0E+00"),
         "8: expected a number, found '4.0E+00-5.0E+00'"},
        {"a tab", rb_with(7, "  1.0E+00\t2.0E+00  3.0E+00"),
         "7: expected a number, found '1.0E+00\t2.0E+00'"},
        {"pointers and indices on one line", rb_with(5, base[4] + " 1"),
         "5: expected the row indices to start on a line of their own, found '1'"},
        {"pointer going back",
         rb_with(5, "       1       3       2       4       5       6       7"),
         "5: expected column pointer 3 from 3 to 7, found '2'"},
        {"last pointer", rb_with(5, "       1       2       3       4       5       6       6"),
         "5: expected column pointer 7 from 7 to 7, found '6'"},
        {"entry above the diagonal", rb_with(6, "       1       1       3       4       5       6"),
         "6: expected the row index of entry 2 (column 2) from 2 to 6, ascending, in the lower "
         "triangle, found '1'"},
        {"a blank line", join({base[0], base[1], base[2], base[3], base[4], "", base[5]}),
         "6: expected the row indices, found a blank line"},
        {"truncated values", join({base[0], base[1], base[2], base[3], base[4], base[5], base[6]}),
         "8: expected 6 values, found the end of the file after 3"},
        {"truncated header", join({base[0], base[1], base[2], base[3]}),
         "5: expected 7 column pointers, found the end of the file after 0"},
        {"more than the values", join(base) + "7.0\n",
         "9: expected the end of the file after the 6 values, found '7.0'"},
        {"a size the file does not hold",
         join({base[0], base[1], "RSA 2000000000 2000000000 1 0", base[3], "1 2"}),
         "6: expected 2000000001 column pointers, found the end of the file after 2"},
        {"too many entries", rb_with(3, "RSA 6 6 22 0"),
         "3: expected from 1 to 21 entries for a 6 x 6 symmetric matrix, found 22"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "bad.rb", c.text);
        try {
            ASSERT_EQ(detect_format(dir / "bad.rb"), MatrixFormat::rutherford_boeing);
            read_sparse_file(dir / "bad.rb", MatrixFormat::rutherford_boeing, 1.0);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.message, dir / "bad.rb" + ":" + c.message);
        }
    }
}

// The worked example written by RBio, symmetric and unsymmetric, gives the results of Matrix
// Market bit for bit: six dofs a node without a map, and with a dof map of gapped labels.
TEST(BatchRutherfordBoeing, TheWorkedExampleAsInMatrixMarket) {
    TempDir dir;
    const Dense M = example_mass(), K = example_stiffness();
    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::lower));
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "mg.mtx", mm_coordinate(M, Triangle::both));
    write_file(dir / "kg.mtx", mm_coordinate(K, Triangle::both));
    write_rb(M, true, dir / "m.rsa");
    write_rb(K, true, dir / "k.rsa");
    write_rb(M, false, dir / "m.rua");
    write_rb(K, false, dir / "k.rua");
    write_file(dir / "map.dof", six_dof_map({40, 3}));
    for (int node = 1; node <= 2; ++node) {
        SCOPED_TRACE(node);
        const BatchReport rsa = run(dir / "m.rsa", dir / "k.rsa", node);
        EXPECT_EQ(rsa.mass_format, "Rutherford-Boeing RSA (real symmetric)");
        EXPECT_EQ(rsa.stiffness_format, "Rutherford-Boeing ISA (integer symmetric)"); // whole
        expect_m2_near(rsa, example_M2[node - 1], 1e-12);
        expect_same_m2(rsa, run(dir / "m.mtx", dir / "k.mtx", node));
        const BatchReport rua = run(dir / "m.rua", dir / "k.rua", node);
        EXPECT_EQ(rua.stiffness_format, "Rutherford-Boeing IUA (integer unsymmetric)");
        expect_same_m2(rua, run(dir / "mg.mtx", dir / "kg.mtx", node));
    }
    const long long node = 40;
    expect_same_m2(run(dir / "m.rsa", dir / "k.rsa", node, dir / "map.dof"),
                   run(dir / "m.mtx", dir / "k.mtx", node, dir / "map.dof"));

    // A tilted frame: values of every digit, which RBio writes exactly.
    FrameShape shape;
    shape.tilt = 0.3, shape.point_mass = 40.0;
    const FrameModel f = build_frame(shape);
    ASSERT_TRUE(write_matrix_market(f, true, dir / "fm.mtx", "frame"));
    ASSERT_TRUE(write_matrix_market(f, false, dir / "fk.mtx", "frame"));
    write_rb(frame_dense(f, true), true, dir / "fm.rsa");
    write_rb(frame_dense(f, false), true, dir / "fk.rsa");
    const BatchReport frame = run(dir / "fm.rsa", dir / "fk.rsa", 3);
    EXPECT_EQ(frame.stiffness_format, "Rutherford-Boeing RSA (real symmetric)");
    expect_same_m2(frame, run(dir / "fm.mtx", dir / "fk.mtx", 3));
}

// Files that do not fit together: refused with the file and what was expected.
TEST(BatchSolverFormats, FilesThatDoNotFitTogetherAreRefused) {
    TempDir dir;
    const Dense M = example_mass(), K = example_stiffness();
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "k.txt", labelled_text(K, {1, 2}, true));
    write_file(dir / "m-internal.txt", labelled_text(M, {1, -5}, true));
    write_file(dir / "m-zero.txt", "1 1 1 1 2\n0 1 0 1 3\n");
    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::lower));
    write_file(dir / "k2.txt", "1 1 1 1 5\n2 1 2 1 5\n");
    write_file(dir / "map.dof", six_dof_map({1, 7}));
    Dense nine(9);
    for (int k = 0; k < 9; ++k) nine.at(k, k) = 1.5;
    write_rb(nine, true, dir / "m9.rsa");
    write_file(dir / "m9.mtx", mm_coordinate(nine, Triangle::lower));
    struct Case {
        const char* name;
        std::string mass, stiffness, dof_map;
        std::string message;
    };
    const Case cases[] = {
        {"an internal node with a file without labels", "m-internal.txt", "k.mtx", "",
         "m-internal.txt:5: internal node -5 Tx: a model of six dofs a node has no place for a "
         "solver's internal node (" +
             dir / "k.mtx" +
             " holds no labels, so its equations are six a node from node 1); give both matrices "
             "as coordinate text, or the equations' labels with --dof-map"},
        {"a label the dof map has not", "m-internal.txt", "k.mtx", "map.dof",
         "m-internal.txt:5: internal node -5 Tx is not in the dof map " + dir / "map.dof"},
        {"a label the dof map has not, stiffness", "m.mtx", "k2.txt", "map.dof",
         "k2.txt:2: node 2 Tx is not in the dof map " + dir / "map.dof"},
        {"node 0", "m-zero.txt", "k.txt", "",
         "m-zero.txt:2: expected a row node from 1 to 9223372036854775807, or below 0 for an "
         "internal node, found '0'"},
        {"Rutherford-Boeing, not six dofs a node", "m9.rsa", "m9.rsa", "",
         "the model has 9 dofs, not a multiple of 6 (six dofs a node): --dof-map names the node and "
         "component of each"},
        {"Matrix Market, not six dofs a node", "m9.mtx", "m9.mtx", "",
         "the model has 9 dofs, not a multiple of 6 (six dofs a node): --dof-map names the node and "
         "component of each"},
        {"Rutherford-Boeing with a dof map of another size", "m9.rsa", "k.mtx", "map.dof",
         "m9.rsa: has 9 equations, the dof map 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run(dir / c.mass, dir / c.stiffness, 1, c.dof_map.empty() ? "" : dir / c.dof_map);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind, ErrorKind::input);
            const std::string expected =
                c.message.find(':') < c.message.find(' ') ? dir.path + "/" + c.message : c.message;
            EXPECT_EQ(e.message, expected);
        }
    }
}

} // namespace
