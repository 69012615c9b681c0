// quorvel-batch against the interactive program: the same rigid-body mass matrix bit for bit on
// dense models, in-process and through both programs (with the same dumps); and the sparse
// engine against the dense.
#include "analysis/geometric.h"
#include "batch_fixtures.h"
#include "input/readers.h"
#include "reduction/condense.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

using nlohmann::json;

namespace {

// The interactive program's own reading and reduction stages on two files, in-process.
void interactive_M2(const std::string& mass, const std::string& stiffness, int node, bool lbm,
                    double M2[6][6]) {
    ModelStore s;
    std::string answer = std::to_string(node) + "\n";
    s.in = fmemopen(answer.data(), answer.size(), "r");
    s.out = std::fopen("/dev/null", "w");
    s.mass_scale = lbm ? 386.0 : 1.0;
    s.filename[MASS_IN] = mass;
    s.filename[STIFF_IN] = stiffness;
    s.pFile[MASS_IN] = std::fopen(mass.c_str(), "rb");
    s.pFile[STIFF_IN] = std::fopen(stiffness.c_str(), "rb");
    read_model(s);
    if (condense(s, CondenseWatch()).status != CondenseStatus::done)
        throw std::runtime_error("the interactive condensation failed");
    std::memcpy(M2, s.M2, sizeof s.M2);
    std::fclose(s.in);
    std::fclose(s.out);
}

// A tilted 48-dof frame whose values need all 17 digits, as dense text.
Dense frame(bool mass) {
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = 2;
    shape.tilt = 0.4;
    shape.point_mass = 120.0;
    return frame_dense(build_frame(shape), mass);
}

struct DenseCase {
    const char* name;
    std::string mass, stiffness;
    int node;
    bool lbm;
};

// The exact engine and the interactive program run the same core (condense()), so agreeing with
// each other shows only that quorvel-batch reads the files and hands them over as the interactive
// program does; what the core computes is checked below against figures made without it.
TEST(BatchAgreement, DenseEngineGivesTheInteractiveM2BitForBit) {
    // The worked example's mass with a value dropped as zero (1e-12) and one kept (just above).
    Dense odd = example_mass();
    odd.at(0, 3) = 1e-12;
    odd.at(3, 0) = 1.0000001e-12;
    const DenseCase cases[] = {
        {"worked example, node 1", dense_text(example_mass()), dense_text(example_stiffness()), 1,
         false},
        {"worked example, node 2, lbm", dense_text(example_mass()), dense_text(example_stiffness()),
         2, true},
        {"frame, lbm", dense_text(frame(true)), dense_text(frame(false)), 3, true},
        {"frame, kg", dense_text(frame(true)), dense_text(frame(false)), 8, false},
        {"reading rules", dense_text(odd), dense_text(example_stiffness()), 2, false},
    };
    TempDir dir;
    for (const DenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "mass.txt", c.mass);
        write_file(dir / "stiffness.txt", c.stiffness);
        double expected[6][6];
        interactive_M2(dir / "mass.txt", dir / "stiffness.txt", c.node, c.lbm, expected);
        const BatchReport r =
            compute(dir / "mass.txt", dir / "stiffness.txt", c.node, c.lbm ? "lbm" : "kg", true);
        EXPECT_EQ(r.engine, "dense");
        EXPECT_EQ(std::memcmp(r.computed_M2, expected, sizeof expected), 0);
    }
}

// D^T M D with the masses the exact engine keeps (each value divided by the unit's divisor and
// rounded to single precision), about `reference`: the rigid-body mass matrix by the geometry,
// without condensing the stiffness.
void geometric_M2(const Dense& mass, double divisor, const std::vector<NodePoint>& points,
                  const double reference[3], double M2[6][6]) {
    Dense kept = mass;
    for (double& v : kept.a) v = static_cast<double>(static_cast<float>(v / divisor));
    const size_t n = static_cast<size_t>(kept.n);
    std::vector<long long> node(n);
    std::vector<int> component(n);
    for (size_t k = 0; k < n; ++k)
        node[k] = static_cast<long long>(k / 6 + 1), component[k] = static_cast<int>(k % 6 + 1);
    NodeCoordinates xyz;
    xyz.points = points;
    const GeometricMass g = geometric_rigid_mass(sym_matrix(kept), node, component, xyz, reference);
    std::memcpy(M2, g.M2, sizeof g.M2);
}

// The exact engine against figures made without its core: the worked example's rigid-body mass
// matrices worked by hand (example_M2, as in examples/README.md and tests/e2e/golden), and, for
// English mass units and the tilted frames, the geometric D^T M D of the masses the engine keeps.
// The frames' stiffness holds the rigid-body motions to its round-off only: measured 2.9e-13 and
// 4.2e-13 here, the limit 2e-12.
TEST(BatchAgreement, ExactEngineMatchesFiguresMadeWithoutItsCore) {
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = 2;
    shape.tilt = 0.4;
    shape.point_mass = 120.0;
    const FrameModel f = build_frame(shape);
    std::vector<NodePoint> frame_points;
    for (int a = 1; a <= f.nodes; ++a) {
        const auto& x = f.xyz[static_cast<size_t>(a) - 1];
        frame_points.push_back({a, {x[0], x[1], x[2]}});
    }
    const std::vector<NodePoint> example_points = {{1, {0, 0, 0}}, {2, {2, 1, 2}}};
    struct Case {
        const char* name;
        Dense mass, stiffness;
        int node;
        bool lbm;
        const std::vector<NodePoint>& points;
        const double (*by_hand)[6]; // the hand-worked matrix, or null
        double limit;
    };
    const Case cases[] = {
        {"worked example, node 1", example_mass(), example_stiffness(), 1, false, example_points,
         example_M2[0], 1e-15},
        {"worked example, node 2", example_mass(), example_stiffness(), 2, false, example_points,
         example_M2[1], 1e-15},
        {"worked example, node 2, lbm", example_mass(), example_stiffness(), 2, true,
         example_points, nullptr, 1e-15},
        {"frame, lbm", frame_dense(f, true), frame_dense(f, false), 3, true, frame_points, nullptr,
         2e-12},
        {"frame, kg", frame_dense(f, true), frame_dense(f, false), 8, false, frame_points, nullptr,
         2e-12},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "mass.txt", dense_text(c.mass));
        write_file(dir / "stiffness.txt", dense_text(c.stiffness));
        const BatchReport r =
            compute(dir / "mass.txt", dir / "stiffness.txt", c.node, c.lbm ? "lbm" : "kg", true);
        ASSERT_EQ(r.engine, "dense");
        double expected[6][6];
        geometric_M2(c.mass, c.lbm ? 386.0 : 1.0, c.points,
                     c.points[static_cast<size_t>(c.node) - 1].x, expected);
        if (c.by_hand) {
            // The geometry of the worked example gives the hand-worked figures themselves.
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) ASSERT_EQ(expected[i][j], c.by_hand[i][j]);
        }
        const double difference = relative_difference(r.computed_M2, expected);
        EXPECT_LE(difference, c.limit);
        std::printf("%s: %.2e from the reference\n", c.name, difference);
    }
}

TEST(BatchAgreement, BothProgramsReportTheSameMatrix) {
    TempDir dir;
    write_file(dir / "mass.txt", dense_text(frame(true)));
    write_file(dir / "stiffness.txt", dense_text(frame(false)));
    // English units, mass in lbm, the report file, node 3, and a key to end.
    const RunResult interactive =
        run_quorvel(dir.path, "1\n1\nmass.txt\nstiffness.txt\nreport.txt\n3\nx");
    ASSERT_EQ(interactive.status, 0) << interactive.out;
    const RunResult batch =
        run_batch({"--mass", "mass.txt", "--stiffness", "stiffness.txt", "--node", "3",
                   "--mass-unit", "lbm", "--engine", "exact", "--json", "-", "--dumps", "batch"},
                  dir.path);
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const char* dump : {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out"})
        EXPECT_EQ(read_file(dir / "batch/" + dump), read_file(dir / dump)) << dump;
    const json M2 = json::parse(batch.out).at("rigid_body_mass_matrix");

    // The report file: a title line, then six rows of six "%10.5e" values.
    std::istringstream report(read_file(dir / "report.txt"));
    std::string title;
    std::getline(report, title);
    std::getline(report, title);
    ASSERT_EQ(title, " Rigid-body Mass Matrix");
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j) {
            std::string token;
            report >> token;
            char mine[40];
            std::snprintf(mine, sizeof mine, "%10.5e", M2.at(i).at(j).get<double>());
            EXPECT_EQ(token, mine) << i << " " << j;
        }
}

TEST(BatchAgreement, SparseAndDenseEnginesAgree) {
    FrameShape shape;
    shape.nx = 2, shape.ny = 3, shape.nz = 2;
    shape.tilt = 0.5;
    shape.point_mass = 75.0;
    const FrameModel f = build_frame(shape);
    Dense mass = frame_dense(f, true);
    // Masses that single precision holds exactly, so that both engines use the same values.
    for (double& v : mass.a) v = static_cast<float>(v);
    const Dense stiffness = frame_dense(f, false);
    TempDir dir;
    write_file(dir / "mass.txt", dense_text(mass));
    write_file(dir / "stiffness.txt", dense_text(stiffness));
    write_file(dir / "mass.mtx", mm_coordinate(mass, Triangle::lower));
    write_file(dir / "stiffness.mtx", mm_coordinate(stiffness, Triangle::upper));
    for (int node : {1, 7, 12}) {
        SCOPED_TRACE(node);
        const BatchReport dense =
            compute(dir / "mass.txt", dir / "stiffness.txt", node, "kg", true);
        const BatchReport sparse = compute(dir / "mass.mtx", dir / "stiffness.mtx", node);
        ASSERT_EQ(dense.engine, "dense");
        ASSERT_EQ(sparse.engine, "sparse");
        EXPECT_LT(relative_difference(sparse.computed_M2, dense.computed_M2), 1e-9);
        EXPECT_EQ(sparse.checks.warnings, 0);
    }
}

} // namespace
