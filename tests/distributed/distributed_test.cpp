// quorvel-mpi under `mpirun -np 2` on this machine, against quorvel-batch's CHOLMOD engine on the
// same files: a frame of about 10^4 dofs whose parts lie on both ranks, in memory and out of
// core; inputs either program must refuse, refused by both with the same message; and the nodes
// of a mechanism, named alike.
#include "batch_fixtures.h"
#include "mpi_runs.h"
#include "frame_axes.h"
#include "op4_writer.h"
#include "distributed/mumps_solver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// The stiffness (or the mass) of a frame as coordinate text holding both triangles, node k
// labelled label(k): the mirror image of an entry lies far from it in the file, in another
// rank's part.
void write_both_triangles(
    const FrameModel& f, const std::string& path, bool mass = false,
    const std::function<long long(int)>& label = [](int k) { return static_cast<long long>(k); }) {
    std::ofstream out(path);
    out.precision(17);
    out << "# frame " << (mass ? "mass" : "stiffness") << ", both triangles\n";
    for (int node = 1; node <= f.nodes; ++node) {
        const NodeRow& row = f.rows[static_cast<size_t>(node) - 1];
        for (size_t b = 0; b < row.other.size(); ++b) {
            const int other = row.other[b];
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) {
                    const double v = (mass ? row.M : row.K)[b][static_cast<size_t>(i * 6 + j)];
                    if (v == 0.0) continue;
                    out << label(node) << ' ' << i + 1 << ' ' << label(other) << ' ' << j + 1 << ' '
                        << v << '\n';
                    if (other != node)
                        out << label(other) << ' ' << j + 1 << ' ' << label(node) << ' ' << i + 1
                            << ' ' << v << '\n';
                }
        }
    }
}

// The same command line through quorvel-batch and quorvel-mpi on two ranks (`mpi_extra` added
// for quorvel-mpi only), each with the expected status; their JSON reports, batch's first.
std::pair<json, json> both_programs(const TempDir& dir, const std::string& args, int status,
                                    const std::string& mpi_extra = "") {
    const RunResult one = shell(dir, batch(args + " --json batch.json"));
    const RunResult two = shell(dir, mpi(2, args + " --json mpi.json" + mpi_extra));
    EXPECT_EQ(one.status, status) << one.err;
    EXPECT_EQ(two.status, status) << two.err;
    EXPECT_EQ(two.err.find("aborted"), std::string::npos) << two.err;
    if (one.status != status || two.status != status) return {};
    return {json::parse(read_file(dir / "batch.json")), json::parse(read_file(dir / "mpi.json"))};
}

// A tilted frame of k x k x k nodes with point masses: the tests' model.
FrameModel tilted_frame(int k) {
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = k;
    shape.tilt = 0.3;
    shape.point_mass = 200.0;
    return build_frame(shape);
}

struct Frame {
    TempDir dir;
    FrameModel model;
    double entries = 0.0; // stored entries of K and M that the two files give
    Frame() {
        model = tilted_frame(12); // 10,368 dofs
        EXPECT_TRUE(write_matrix_market(model, true, dir / "mass.mtx", "frame mass"));
        write_both_triangles(model, dir / "stiffness.txt");
    }
};

TEST(Distributed, TwoRanksAgreeWithTheSparseEngine) {
    Frame f;
    const std::string files = "--mass mass.mtx --stiffness stiffness.txt --node 1 ";
    const RunResult one = shell(f.dir, batch(files + "--json batch.json"));
    ASSERT_EQ(one.status, 0) << one.err;
    const json reference = json::parse(read_file(f.dir / "batch.json"));
    double G[6][6];
    geometric_rigid_mass(f.model, 1, G);

    struct Case {
        const char* name;
        int ranks;
        std::string options;
    };
    const Case cases[] = {{"two ranks in memory", 2, ""},
                          {"two ranks out of core", 2, "--out-of-core --ooc-dir ."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = shell(f.dir, mpi(c.ranks, files + "--json mpi.json " + c.options));
        ASSERT_EQ(run.status, 0) << run.err;
        const json j = json::parse(read_file(f.dir / "mpi.json"));
        EXPECT_LT(
            difference(reference.at("rigid_body_mass_matrix"), j.at("rigid_body_mass_matrix")),
            1e-10);
        // And with the geometry, which knows nothing of either solver.
        double geometric = 0.0;
        for (size_t a = 0; a < 6; ++a)
            for (size_t b = 0; b < 6; ++b)
                geometric = std::fmax(
                    geometric,
                    std::fabs(j.at("rigid_body_mass_matrix")[a][b].get<double>() - G[a][b]) /
                        std::sqrt(std::fabs(G[a][a] * G[b][b])));
        EXPECT_LT(geometric, 1e-8);
        // The same checks, passed alike.
        EXPECT_EQ(j.at("warnings").get<double>(), 0.0);
        ASSERT_EQ(j.at("checks").size(), reference.at("checks").size());
        for (size_t k = 0; k < j.at("checks").size(); ++k)
            EXPECT_EQ(j.at("checks")[k].at("key").get<std::string>(),
                      reference.at("checks")[k].at("key").get<std::string>());
        // Each rank held a part of the matrices, none the whole.
        const json& d = j.at("distributed");
        EXPECT_EQ(d.at("ranks").get<double>(), 2.0);
        EXPECT_EQ(d.at("out_of_core").get<bool>(),
                  c.options.find("out-of-core") != std::string::npos);
        ASSERT_EQ(d.at("rank_entries").size(), 2u);
        const double held[2] = {d.at("rank_entries")[0].get<double>(),
                                d.at("rank_entries")[1].get<double>()};
        for (double h : held) {
            EXPECT_GT(h, 0.25 * (held[0] + held[1]));
            EXPECT_GT(d.at("rank_peak_memory_bytes")[0].get<double>(), 0.0);
        }
        EXPECT_GT(d.at("estimated_flops").get<double>(), 0.0);
    }
}

// A check of a JSON report by its key.
const json& check_of(const json& report, const std::string& key) {
    for (const json& c : report.at("checks"))
        if (c.at("key").get<std::string>() == key) return c;
    throw std::out_of_range("no check " + key);
}

// The nodes the grounding check lists, in its order.
std::vector<double> grounding_nodes(const json& report) {
    std::vector<double> nodes;
    for (const json& node : report.at("grounding")) nodes.push_back(node.at("node").get<double>());
    return nodes;
}

// A solid block of eight-node bricks, 14 x 14 x 14 (10,125 equations, three a node), through the
// real FE solver: its CalculiX matrices with their dof map, condensed onto a support set chosen
// from the deck's coordinates, both methods side by side; free, and with a spring to the ground
// (the solver's SPRING1, along y) at one node, which the grounding check names first.
TEST(Distributed, ASolidBlockFromTheSolverAgreesOnASupportSet) {
    const int n = 14;
    auto label = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    const int spring_node = label(3, 0, 2);
    struct Case {
        const char* name;
        std::string extra; // more of the deck, before the step
        int status;
    };
    const Case cases[] = {{"free", "", 0},
                          {"a spring to the ground",
                           "*ELEMENT, TYPE=SPRING1, ELSET=ES\n100000, " +
                               std::to_string(spring_node) + "\n*SPRING, ELSET=ES\n2\n1.e6\n",
                           3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ostringstream deck;
        deck.precision(17);
        deck << "*NODE\n";
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i)
                    deck << label(i, j, k) << ", " << 0.05 * i + 3 << ", " << 0.04 * j - 1 << ", "
                         << 0.03 * k + 2 << "\n";
        deck << "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
        int e = 0;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    deck << ++e << ", " << label(i, j, k) << ", " << label(i + 1, j, k) << ", "
                         << label(i + 1, j + 1, k) << ", " << label(i, j + 1, k) << ", "
                         << label(i, j, k + 1) << ", " << label(i + 1, j, k + 1) << ", "
                         << label(i + 1, j + 1, k + 1) << ", " << label(i, j + 1, k + 1) << "\n";
        deck << "*MATERIAL, NAME=STEEL\n*ELASTIC\n210000000000., 0.3\n*DENSITY\n7850.\n"
                "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL\n"
             << c.extra << "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
        write_file(dir / "job.inp", deck.str());
        if (!have_solver()) GTEST_SKIP() << "the FE solver ccx (Debian calculix-ccx) is not there";
        const RunResult solver = shell(dir, "ccx -i job");
        ASSERT_EQ(solver.status, 0) << solver.out << solver.err;
        ASSERT_TRUE(file_exists(dir / "job.sti")) << solver.out;

        const std::string args =
            "--mass job.mas --stiffness job.sti --coordinates job.inp --ref-point 3,-1,2 --json ";
        const RunResult one = shell(dir, batch(args + "batch.json"));
        const RunResult two = shell(dir, mpi(2, args + "mpi.json"));
        ASSERT_EQ(one.status, c.status) << one.err;
        ASSERT_EQ(two.status, c.status) << two.err;
        const json a = json::parse(read_file(dir / "batch.json"));
        const json b = json::parse(read_file(dir / "mpi.json"));
        EXPECT_EQ(b.at("model").at("support").get<std::string>(),
                  a.at("model").at("support").get<std::string>());
        EXPECT_LT(difference(a.at("rigid_body_mass_matrix"), b.at("rigid_body_mass_matrix")),
                  1e-10);
        if (c.status == 0) {
            EXPECT_LT(b.at("methods_difference").get<double>(), 1e-7);
            EXPECT_LT(std::fabs(b.at("methods_difference").get<double>() -
                                a.at("methods_difference").get<double>()),
                      1e-9);
        }

        // The same checks in the same order, failed alike.
        ASSERT_EQ(b.at("checks").size(), a.at("checks").size());
        for (size_t k = 0; k < a.at("checks").size(); ++k) {
            const json &x = a.at("checks")[k], &y = b.at("checks")[k];
            EXPECT_EQ(y.at("key").get<std::string>(), x.at("key").get<std::string>());
            EXPECT_EQ(y.at("warning").get<bool>(), x.at("warning").get<bool>())
                << x.at("key").get<std::string>();
        }
        // T from the two solvers agrees as M2 does (1e-10), and the rigid-motion figure is a
        // difference of T from the geometry, scaled to the size of T's terms. The grounding figure
        // is K D over max|K| max|D|, a sum of some eighty terms of at most 1 in that scale: its
        // round-off is below 1e-14, and the ranks add the terms in the order one process does,
        // which keeps the nodes listed (on the free block, by figures of round-off) the same.
        const struct {
            const char* key;
            double tolerance;
        } figures[] = {{"rigid_motion", 1e-10}, {"grounding", 1e-13}};
        for (const auto& f : figures)
            EXPECT_NEAR(check_of(b, f.key).at("value").get<double>(),
                        check_of(a, f.key).at("value").get<double>(), f.tolerance)
                << f.key;
        EXPECT_EQ(grounding_nodes(b), grounding_nodes(a));
        EXPECT_EQ(b.at("grounding_left_out"), a.at("grounding_left_out"));
        EXPECT_EQ(b.at("unusual_nodes"), a.at("unusual_nodes"));
        if (c.status == 3) {
            ASSERT_FALSE(grounding_nodes(b).empty());
            EXPECT_EQ(grounding_nodes(b).front(), spring_node);
            EXPECT_TRUE(check_of(b, "grounding").at("warning").get<bool>());
        }
    }
}

// Lines of a text, and of a file.
std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> lines_of(const std::string& path) {
    return lines_in(read_file(path));
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_file(path, text);
}

TEST(Distributed, RefusesWhatTheBatchProgramRefusesWithTheSameMessage) {
    Frame f;
    ASSERT_TRUE(write_matrix_market(f.model, false, f.dir / "stiffness.mtx", "frame stiffness"));
    const std::vector<std::string> good = lines_of(f.dir / "stiffness.mtx");
    const size_t late = good.size() * 9 / 10; // in the second rank's part

    struct Case {
        const char* name;
        std::vector<std::string> stiffness;
        std::string expected;
        std::string mass = ""; // the frame's when empty; with it, the model's node 1 is retained
        std::string mpi = "";  // quorvel-mpi's message where it cannot be the batch program's
    };
    std::vector<Case> cases;
    {
        std::vector<std::string> bad = good;
        bad[late] = "17 12 1.5e+0x3";
        cases.push_back({"a bad value late in the file", bad,
                         "stiffness.mtx:" + std::to_string(late + 1) + ": expected"});
    }
    {
        // A line "r c v" off the diagonal at or after `from`, as "c r v": the other triangle.
        auto mirror = [&](std::vector<std::string>& lines, size_t from) {
            for (size_t k = from;; ++k) {
                long long r = 0, c = 0;
                char value[64];
                if (std::sscanf(lines.at(k).c_str(), "%lld %lld %63s", &r, &c, value) == 3 &&
                    r != c) {
                    lines[k] = std::to_string(c) + " " + std::to_string(r) + " " + value;
                    return k;
                }
            }
        };
        std::vector<std::string> bad = good;
        const size_t at = mirror(bad, late);
        cases.push_back({"an entry of the other triangle late in the file", bad,
                         "stiffness.mtx:" + std::to_string(at + 1) +
                             ": expected every entry of a symmetric file on the same side of the "
                             "diagonal as the first off-diagonal one, found ("});
        // The first rank's part has the first bad line, which only both parts together find.
        bad = good;
        const size_t early = mirror(bad, good.size() / 10);
        bad[late] = "17 12 1.5e+0x3";
        cases.push_back({"an entry of the other triangle early, a bad value late", bad,
                         "stiffness.mtx:" + std::to_string(early + 1) + ": expected every"});
        bad = good;
        long long n = 0, columns = 0, count = 0;
        ASSERT_EQ(std::sscanf(bad.at(2).c_str(), "%lld %lld %lld", &n, &columns, &count), 3);
        bad[2] = std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(count - 1);
        cases.push_back({"more entries than the size line says", bad,
                         "stiffness.mtx:" + std::to_string(good.size()) +
                             ": expected the end of the file after " +
                             std::to_string(count - 1) + " entries, found '" + good.back() + "'"});
    }
    {
        std::vector<std::string> short_file(good.begin(), good.end() - 5);
        cases.push_back({"fewer entries than the size line says", short_file,
                         "stiffness.mtx:" + std::to_string(short_file.size() + 1) + ": expected"});
    }
    {
        // Node 7's Rx and Ry turned into one loose mechanism: a singular 2 x 2 block joined to
        // nothing else.
        std::vector<std::string> loose;
        long long count = 0;
        for (size_t k = 0; k < good.size(); ++k) {
            long long r = 0, c = 0;
            if (good[k][0] != '%' && std::sscanf(good[k].c_str(), "%lld %lld", &r, &c) == 2 &&
                k > 2) {
                if (r == 40 || r == 41 || c == 40 || c == 41) continue;
                ++count;
            }
            loose.push_back(good[k]);
        }
        for (const char* e : {"40 40 1", "41 41 1", "41 40 1"}) loose.push_back(e), ++count;
        for (std::string& l : loose)
            if (l[0] != '%') {
                l = "10368 10368 " + std::to_string(count);
                break;
            }
        cases.push_back({"a loose mechanism", loose,
                         "K22 is singular: an unconnected part of 2 dofs is joined to nothing the "
                         "retained dofs hold (node 7 Rx (dof 40), node 7 Ry (dof 41))"});
    }
    {
        // Diagonals that are not positive, among the first rank's columns and the second's:
        // counted over the ranks, the first named with its value from the rank that holds it.
        auto with_diagonals = [&](const std::map<long long, std::string>& values) {
            std::vector<std::string> lines = good;
            for (size_t k = 3; k < lines.size(); ++k) {
                long long r = 0, c = 0;
                if (std::sscanf(lines[k].c_str(), "%lld %lld", &r, &c) == 2 && r == c &&
                    values.count(r))
                    lines[k] = std::to_string(r) + " " + std::to_string(r) + " " + values.at(r);
            }
            return lines;
        };
        const std::string one_more = " (and 1 more dofs have no positive diagonal); every dof but "
                                     "the reference node's needs stiffness";
        cases.push_back({"diagonals not positive on the second rank",
                         with_diagonals({{10300, "-5"}, {10360, "0"}}),
                         "K22 is not positive definite: node 1717 Rx (dof 10300) has a diagonal "
                         "stiffness of -5" +
                             one_more});
        cases.push_back({"diagonals not positive on both ranks",
                         with_diagonals({{50, "0"}, {10300, "-5"}}),
                         "K22 is not positive definite: node 9 Ty (dof 50) has a diagonal "
                         "stiffness of 0" +
                             one_more});
    }
    // Small models whose K22 is singular or indefinite though everything is held through the
    // retained dofs: mechanisms named by the nodes they move, negative stiffnesses. The second
    // rank holds the columns of the nodes that move.
    auto small = [&](const char* name, const Dense& K, const Dense& M, const std::string& expected,
                     const std::string& mpi = "") {
        cases.push_back({name, lines_in(mm_coordinate(K, Triangle::lower)), expected,
                         mm_coordinate(M, Triangle::lower), mpi});
    };
    const DenseModel beam = released_beam(), turning = rotations_mechanism();
    small("a beam released in Ry", beam.K, beam.M,
          "K22 is singular: a mechanism moves 2 nodes without strain while the retained dofs "
          "stay, in Tz and Ry; the most at nodes 5 and 4");
    small("a node's rotations", turning.K, turning.M,
          "K22 is singular: a mechanism moves 1 node without strain while the retained dofs stay, "
          "in Rx and Ry (rotations only); the most at node 3");
    const std::string negative =
        "K22 is not positive definite, and not for a mechanism: the model has a negative "
        "stiffness, ";
    small("a slightly negative stiffness", slightly_negative_stiffness(), example_mass(),
          negative + "a motion of 1 node in ");
    // Node 2's Tx and Ty coupled beyond what their diagonals allow: MUMPS's factor counts the
    // negative pivots but does not place them.
    Dense coupled = example_stiffness();
    coupled.at(6, 7) = coupled.at(7, 6) = 2.0 * std::sqrt(coupled.at(6, 6) * coupled.at(7, 7));
    const std::string beyond = "too large to be round-off: with 1e-10 of its diagonal added, K22 ";
    small("a negative stiffness", coupled, example_mass(),
          negative + beyond + "still breaks down, at node 2 Ty (dof 8)",
          negative + beyond + "still has 1 negative pivot");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_lines(f.dir / "stiffness.mtx", c.stiffness);
        std::string files = "--mass mass.mtx --stiffness stiffness.mtx --node 1";
        if (!c.mass.empty()) {
            write_file(f.dir / "small_mass.mtx", c.mass);
            files = "--mass small_mass.mtx --stiffness stiffness.mtx --node 1";
        }
        const RunResult one = shell(f.dir, batch(files));
        const RunResult two = shell(f.dir, mpi(2, files));
        EXPECT_EQ(one.status, 1) << one.err;
        EXPECT_EQ(two.status, 1) << two.err;
        EXPECT_NE(message(one, "quorvel-batch").find(c.expected), std::string::npos) << one.err;
        EXPECT_EQ(message(two, "quorvel-mpi"),
                  c.mpi.empty() ? message(one, "quorvel-batch") : c.mpi);
    }
}

// The solver's files refused as the batch program refuses them: a matrix cut at a line end in the
// second rank's part (the file's last entry is then not the diagonal of its last equation), one
// cut inside its last line, a stiffness whose dof file is not the mass's, and an output that
// would overwrite the dof file.
TEST(Distributed, RefusesACutSolverFileAndAnotherRunsDofsAsTheBatchProgramDoes) {
    TempDir dir;
    write_file(dir / "job.inp", TouchingBlocks().deck());
    if (shell(dir, "ccx -i job").status != 0 || !file_exists(dir / "job.sti"))
        GTEST_SKIP() << "the FE solver ccx (Debian calculix-ccx) is not there";
    const std::string whole = read_file(dir / "job.sti"), dofs = read_file(dir / "job.dof");
    const size_t late = whole.find('\n', whole.size() * 9 / 10) + 1;
    ASSERT_EQ(std::system(("mkdir '" + dir / "other" + "'").c_str()), 0);
    write_file(dir / "other/job.sti", whole);
    write_file(dir / "other/job.dof",
               dofs.substr(dofs.find('\n') + 1) + dofs.substr(0, dofs.find('\n') + 1));
    const std::string files = "--mass job.mas --coordinates job.inp --ref-point 0,0,0 "
                              "--method stiffness --support " +
                              TouchingBlocks().support();
    const struct {
        const char* name;
        std::string stiffness, options, expected;
        int status;
    } cases[] = {
        {"cut at a line end", whole.substr(0, late), "",
         ": expected the last entry on the diagonal of the last equation, ", 1},
        {"cut inside the last line", whole.substr(0, whole.size() - 3), "",
         ": expected a line end, found the end of the file: is the file cut short?", 1},
        {"another run's dofs", whole, "--stiffness other/job.sti",
         "job.dof and other/job.dof, the dof files of the mass and of the stiffness, differ at "
         "equation 1: ",
         1},
        {"the dof file as an output", whole, "--report job.dof",
         "--report job.dof is the mass's dof map job.dof: an output would overwrite it", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "job.sti", c.stiffness);
        const std::string args =
            files + " " +
            (c.options.rfind("--stiffness", 0) == 0 ? c.options
                                                    : "--stiffness job.sti " + c.options);
        const RunResult one = shell(dir, batch(args));
        const RunResult two = shell(dir, mpi(2, args));
        EXPECT_EQ(one.status, c.status) << one.err;
        EXPECT_EQ(two.status, c.status) << two.err;
        EXPECT_NE(message(one, "quorvel-batch").find(c.expected), std::string::npos) << one.err;
        EXPECT_EQ(message(two, "quorvel-mpi"), message(one, "quorvel-batch"));
        EXPECT_EQ(read_file(dir / "job.dof"), dofs);
    }
}

// Solid blocks from the FE solver that touch along an edge (a hinge: one mechanism) or at a corner
// (three): both programs name the same number of mechanisms, nodes and components, and in turn
// nodes as far from the hinge line or the corner, the largest motions first. Nodes that lie
// equally far move equally, and round-off may name either of them first.
TEST(Distributed, NamesTheNodesOfAMechanismAsTheBatchProgramDoes) {
    struct Case {
        const char* name;
        TouchingBlocks blocks;
        bool hinge; // about the line (x, z) = (n, n), else about the corner (n, n, n)
        std::string head;
    };
    TouchingBlocks hinge, corner;
    corner.offset[1] = 2;
    const Case cases[] = {
        {"two blocks joined along a line", hinge, true,
         "K22 is singular: a mechanism moves 24 nodes without strain while the retained dofs "
         "stay, in Tx and Tz; the most at nodes "},
        {"two blocks sharing a node", corner, false,
         "K22 is singular: 3 mechanisms move 26 nodes without strain while the retained dofs "
         "stay, in Tx, Ty and Tz; the most at nodes "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "job.inp", c.blocks.deck());
        if (!have_solver()) GTEST_SKIP() << "the FE solver ccx (Debian calculix-ccx) is not there";
        const RunResult solver = shell(dir, "ccx -i job");
        ASSERT_EQ(solver.status, 0) << solver.out << solver.err;
        ASSERT_TRUE(file_exists(dir / "job.sti")) << solver.out;
        const std::string args = "--mass job.mas --stiffness job.sti --coordinates job.inp "
                                 "--ref-point 0,0,0 --method stiffness --support " +
                                 c.blocks.support();
        const RunResult one = shell(dir, batch(args));
        const RunResult two = shell(dir, mpi(2, args));
        EXPECT_EQ(one.status, 1) << one.err;
        EXPECT_EQ(two.status, 1) << two.err;
        const std::string a = message(one, "quorvel-batch"), b = message(two, "quorvel-mpi");
        ASSERT_EQ(a.rfind(c.head, 0), 0u) << a;
        ASSERT_EQ(b.rfind(c.head, 0), 0u) << b;
        const std::map<long long, std::array<int, 3>> loose = c.blocks.loose();
        auto distances = [&](const std::string& list) {
            std::vector<double> out;
            for (long long l : labels_in(list)) {
                const auto at = loose.find(l);
                if (at == loose.end()) {
                    ADD_FAILURE() << "node " << l << " does not move: " << list;
                    continue;
                }
                const std::array<int, 3>& g = at->second;
                const int n = c.blocks.n;
                out.push_back(std::hypot(g[0] - n, g[2] - n, c.hinge ? 0 : g[1] - n));
            }
            return out;
        };
        const std::vector<double> from_batch = distances(a.substr(c.head.size()));
        EXPECT_EQ(from_batch.size(), 5u) << a;
        EXPECT_EQ(distances(b.substr(c.head.size())), from_batch) << a << "\n" << b;
    }
}

// A dense matrix as coordinate text of both triangles, dof d (0-based) named by dof_label(d).
std::string labelled_text(const Dense& m,
                          const std::function<std::pair<long long, int>(int)>& dof_label) {
    std::ostringstream out;
    out.precision(17);
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c)
            if (m.at(r, c) != 0.0) {
                const auto [rn, rd] = dof_label(r);
                const auto [cn, cd] = dof_label(c);
                out << rn << ' ' << rd << ' ' << cn << ' ' << cd << ' ' << m.at(r, c) << '\n';
            }
    return out.str();
}

double largest_relative(const json& a, const double b[6][6]) {
    double d = 0.0;
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 6; ++j)
            d = std::fmax(d, std::fabs(a[i][j].get<double>() - b[i][j]) /
                                 std::sqrt(std::fabs(b[i][i] * b[j][j])));
    return d;
}

// Coordinate text names its dofs by node labels: the model is the (node, dof) pairs the two files
// name, whatever the labels' gaps, and a rigid body's rotation node gives its reference node's
// rotations, as quorvel-batch reads them. The reports name their own program.
TEST(Distributed, NumbersCoordinateTextByItsLabelsAsTheBatchProgramDoes) {
    // A frame of 4 x 4 x 4 nodes labelled k^2 + 999 k (1000, 2002, ...; 68,032 at the last).
    TempDir dir;
    const FrameModel frame = tilted_frame(4);
    auto label = [](int k) { return static_cast<long long>(k) * k + 999LL * k; };
    write_both_triangles(frame, dir / "gapped_k.txt", false, label);
    write_both_triangles(frame, dir / "gapped_m.txt", true, label);
    double G[6][6];
    geometric_rigid_mass(frame, 1, G);
    // The worked example with node 1's translations on node 7, its rotations on node 8 and node 2
    // as node 9.
    auto rigid = [](int d) {
        const int node = d / 6, c = d % 6;
        if (node == 1) return std::pair<long long, int>(9, c + 1);
        return std::pair<long long, int>(c < 3 ? 7 : 8, c % 3 + 1);
    };
    write_file(dir / "rigid_k.txt", labelled_text(example_stiffness(), rigid));
    write_file(dir / "rigid_m.txt", labelled_text(example_mass(), rigid));
    // The worked example with node 2 a solver's internal node, which has no coordinates: the
    // geometric method cannot move it, and the methods disagree.
    auto internal = [](int d) { return std::pair<long long, int>(d < 6 ? 1 : -5, d % 6 + 1); };
    write_file(dir / "internal_k.txt", labelled_text(example_stiffness(), internal));
    write_file(dir / "internal_m.txt", labelled_text(example_mass(), internal));
    write_file(dir / "internal_xyz.txt", "1 0 0 0\n");

    struct Case {
        const char* name;
        std::string args;
        const double (*expected)[6]; // the rigid-body mass matrix, known without either program
        double tolerance;
        int status = 0;
    };
    const Case cases[] = {
        {"a reference node with a rotation node",
         "--mass rigid_m.txt --stiffness rigid_k.txt --node 7 --rotation-node 7=8", example_M2[0],
         1e-12},
        {"a frame with gaps in its labels",
         "--mass gapped_m.txt --stiffness gapped_k.txt --node 1000", G, 1e-8},
        {"an internal node",
         "--mass internal_m.txt --stiffness internal_k.txt --node 1 --coordinates internal_xyz.txt",
         example_M2[0], 1e-12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [a, b] = both_programs(dir, c.args, c.status, " --report mpi.txt");
        if (a.is_null()) continue;
        EXPECT_EQ(b.at("notes"), a.at("notes"));
        EXPECT_EQ(b.value("equations_without_coordinates", json()),
                  a.value("equations_without_coordinates", json()));
        EXPECT_LT(difference(a.at("rigid_body_mass_matrix"), b.at("rigid_body_mass_matrix")),
                  1e-10);
        EXPECT_LT(largest_relative(b.at("rigid_body_mass_matrix"), c.expected), c.tolerance);
        EXPECT_EQ(b.at("model").at("dofs"), a.at("model").at("dofs"));
        EXPECT_EQ(b.at("model").at("nodes"), a.at("model").at("nodes"));
        ASSERT_EQ(b.at("checks").size(), a.at("checks").size());
        for (size_t k = 0; k < a.at("checks").size(); ++k) {
            EXPECT_EQ(b.at("checks")[k].at("key"), a.at("checks")[k].at("key"));
            EXPECT_EQ(b.at("checks")[k].at("warning"), a.at("checks")[k].at("warning"));
        }
        EXPECT_EQ(b.at("program").get<std::string>(), "quorvel-mpi");
        EXPECT_EQ(lines_of(dir / "mpi.txt").at(0), "quorvel-mpi 1.3: rigid-body mass properties");
    }
}

// The stiffness of a frame as coordinate text of one triangle by node blocks, node k labelled
// label(k): each node's own block whole, block (a, b) once, in the row of the node that comes
// first in the writer's order (the nodes' order here); then `tail`.
void write_one_triangle(const FrameModel& f, const std::string& path,
                        const std::function<long long(int)>& label, const std::string& tail) {
    std::ofstream out(path);
    out.precision(17);
    for (int node = 1; node <= f.nodes; ++node) {
        const NodeRow& row = f.rows[static_cast<size_t>(node) - 1];
        for (size_t b = 0; b < row.other.size(); ++b)
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) {
                    const double v = row.K[b][static_cast<size_t>(i * 6 + j)];
                    if (v != 0.0)
                        out << label(row.other[b]) << ' ' << j + 1 << ' ' << label(node) << ' '
                            << i + 1 << ' ' << v << '\n';
                }
    }
    out << tail;
}

// Whether coordinate text holds one triangle is decided from the whole file, whatever part of it
// each rank reads, as quorvel-batch decides it: a triangle in the writer's order of the nodes,
// which is not that of their labels, is one triangle, and a file whose block is given with its
// mirror image as zeros, alone in the second rank's part, is whole (and not symmetric).
TEST(Distributed, DecidesOneTriangleAsTheBatchProgramDoes) {
    TempDir dir;
    const FrameModel frame = tilted_frame(3);
    double G[6][6];
    geometric_rigid_mass(frame, 1, G);
    // Odd nodes low labels, even ones high: the writer's order is neither way by label.
    auto mixed = [](int k) { return k % 2 ? static_cast<long long>(k) : 100000LL - k; };
    auto same = [](int k) { return static_cast<long long>(k); };
    write_both_triangles(frame, dir / "mixed_m.txt", true, mixed);
    write_one_triangle(frame, dir / "mixed_k.txt", mixed, "");
    write_both_triangles(frame, dir / "m.txt", true, same);
    // Node 2's block with node 1 given again on the other side, as zeros, after comments as long
    // as the entries.
    const std::string body = read_file(dir / "mixed_k.txt");
    std::string tail;
    while (tail.size() < 2 * body.size()) tail += "# ........................................\n";
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j)
            tail += "2 " + std::to_string(i) + " 1 " + std::to_string(j) + " 0\n";
    write_one_triangle(frame, dir / "zeros_k.txt", same, tail);

    const struct {
        const char* name;
        std::string args;
        int status;
    } cases[] = {
        {"a triangle in the writer's order", "--mass mixed_m.txt --stiffness mixed_k.txt --node 1",
         0},
        {"a mirror given as zeros in another part", "--mass m.txt --stiffness zeros_k.txt --node 1",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [a, b] = both_programs(dir, c.args, c.status);
        if (a.is_null()) continue;
        EXPECT_EQ(b.at("model").at("stiffness_format"), a.at("model").at("stiffness_format"));
        EXPECT_LT(difference(a.at("rigid_body_mass_matrix"), b.at("rigid_body_mass_matrix")),
                  1e-10);
        if (c.status == 0) {
            EXPECT_LT(largest_relative(b.at("rigid_body_mass_matrix"), G), 1e-8);
        }
        ASSERT_EQ(b.at("checks").size(), a.at("checks").size());
        for (size_t k = 0; k < a.at("checks").size(); ++k)
            EXPECT_EQ(b.at("checks")[k].at("warning"), a.at("checks")[k].at("warning"));
    }
}

// The geometric method alone numbers the dofs that both files name, as quorvel-batch does: point
// masses on the translations beside a stiffness that names six dofs a node are a model of six
// dofs a node, not of three.
TEST(Distributed, TheGeometricMethodNumbersTheDofsOfBothFilesAsTheBatchProgramDoes) {
    TempDir dir;
    FrameShape shape;
    shape.tilt = 0.3;
    const FrameModel frame = build_frame(shape);
    write_both_triangles(frame, dir / "k.txt");
    std::ostringstream mass;
    for (int node = 1; node <= frame.nodes; ++node)
        for (int c = 1; c <= 3; ++c)
            mass << node << ' ' << c << ' ' << node << ' ' << c << ' ' << 10 + node << '\n';
    write_file(dir / "m.txt", mass.str());
    write_file(dir / "xyz.txt", frame_coordinates(frame));
    const std::string args = "--mass m.txt --stiffness k.txt --coordinates xyz.txt --method "
                             "geometry --ref-node 1";
    const RunResult one = shell(dir, batch(args + " --json batch.json"));
    const RunResult two = shell(dir, mpi(2, args + " --json mpi.json"));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    const json a = json::parse(read_file(dir / "batch.json"));
    const json b = json::parse(read_file(dir / "mpi.json"));
    EXPECT_EQ(a.at("model").at("dofs"), 6 * frame.nodes);
    EXPECT_EQ(b.at("model").at("dofs"), a.at("model").at("dofs"));
    EXPECT_EQ(b.at("model").at("nodes"), a.at("model").at("nodes"));
    EXPECT_LT(difference(a.at("rigid_body_mass_matrix"), b.at("rigid_body_mass_matrix")), 1e-12);
}

// Onto a support set, a reference point far from the body is not condensed about: the rigid-body
// motions are taken about the centre of the nodes and M2 carried to the point, as quorvel-batch
// does, so that the inertia about the centre of gravity is the same about a point near the frame
// and 100 km or 1000 km away, to 1e-9 of the largest moment, and the same as quorvel-batch's.
TEST(Distributed, AFarReferencePointCostsNoDigitsOfTheInertia) {
    TempDir dir;
    const FrameModel frame = tilted_frame(4);
    ASSERT_TRUE(write_matrix_market(frame, true, dir / "m.mtx", "frame mass"));
    ASSERT_TRUE(write_matrix_market(frame, false, dir / "k.mtx", "frame stiffness"));
    write_file(dir / "xyz.txt", frame_coordinates(frame));
    json near;
    double largest = 0.0;
    for (const char* point : {"1,2,3", "1e5,0,0", "0,-1e6,0"}) {
        SCOPED_TRACE(point);
        const std::string args = std::string("--mass m.mtx --stiffness k.mtx --coordinates xyz.txt ") +
                                 "--ref-point " + point;
        const RunResult one = shell(dir, batch(args + " --json batch.json"));
        const RunResult two = shell(dir, mpi(2, args + " --json mpi.json"));
        ASSERT_EQ(two.status, one.status) << two.err;
        const json a = json::parse(read_file(dir / "batch.json"));
        const json b = json::parse(read_file(dir / "mpi.json"));
        if (near.is_null()) {
            ASSERT_EQ(one.status, 0) << one.err;
            near = b;
            for (size_t i = 0; i < 3; ++i)
                largest = std::fmax(largest, near.at("inertia_about_cg").at(i).at(i).get<double>());
        }
        for (size_t i = 0; i < 3; ++i)
            for (size_t k = 0; k < 3; ++k) {
                const double I = b.at("inertia_about_cg").at(i).at(k).get<double>();
                EXPECT_NEAR(I, near.at("inertia_about_cg").at(i).at(k).get<double>(),
                            1e-9 * largest)
                    << i << ", " << k;
                EXPECT_NEAR(I, a.at("inertia_about_cg").at(i).at(k).get<double>(), 1e-9 * largest)
                    << i << ", " << k;
            }
    }
}

// --analyse alone: the estimates go to --json as JSON, the text where the text report goes.
// A bulk data deck's displacement frames (a turned rectangular frame on the reference node, a
// cylindrical one on the others), scalar points on springs and a modal grid: the same figures
// and checks as quorvel-batch, and the closed forms.
TEST(Distributed, DisplacementFramesScalarPointsAndModalGridsAsTheBatchProgramTakesThem) {
    TempDir dir;
    const Model m = write_deck_model(dir.path);
    const Expected want = expected(m);
    const std::string files = "--mass M.mtx --stiffness K.mtx --dof-map model.bdf --coordinates "
                              "model.bdf --modal-grids 900 ";
    const struct {
        const char* what;
        std::string args;
        int status; // 3: the methods differ by the scalar points' masses
        long long frame;
    } runs[] = {
        {"onto node 1", "--node 1", 3, 5},
        {"onto a support", "--ref-node 1", 3, 0},
        {"geometric", "--ref-node 1 --method geometry", 0, 0},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        const auto [one, two] = both_programs(dir, files + run.args, run.status);
        if (one.is_null()) continue;
        const json& M2 = one.at("rigid_body_mass_matrix");
        EXPECT_LT(difference(M2, two.at("rigid_body_mass_matrix")), 1e-10);
        EXPECT_LT(largest_relative(M2, run.status == 0 ? want.geometric : want.stiffness), 1e-8);
        EXPECT_EQ(one.at("unusual_nodes"), two.at("unusual_nodes"));
        // The same checks (but the grounding of the geometric method alone, which quorvel-mpi
        // does not run), none failed but the methods' agreement.
        std::vector<std::string> keys;
        for (const json& b : two.at("checks")) {
            keys.push_back(b.at("key"));
            EXPECT_EQ(b.at("warning").get<bool>(), b.at("key") == "methods_agree") << b.dump();
        }
        std::vector<std::string> batch_keys;
        for (const json& a : one.at("checks")) {
            if (run.status == 0 && a.at("key") == "grounding") continue;
            batch_keys.push_back(a.at("key"));
            EXPECT_EQ(a.at("warning").get<bool>(), a.at("key") == "methods_agree") << a.dump();
        }
        EXPECT_EQ(batch_keys, keys);
        EXPECT_EQ(one.contains("reference_frame"), run.frame != 0);
        EXPECT_EQ(two.contains("reference_frame"), run.frame != 0);
        if (run.frame != 0) {
            EXPECT_EQ(two.at("reference_frame").at("frame"), run.frame);
            EXPECT_LT(difference(one.at("reference_frame").at("rigid_body_mass_matrix"),
                                 two.at("reference_frame").at("rigid_body_mass_matrix")),
                      1e-10);
        }
    }
}

TEST(Distributed, TheAnalysisAloneWritesItsEstimatesAsJson) {
    TempDir dir;
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = 4;
    const FrameModel frame = build_frame(shape);
    ASSERT_TRUE(write_matrix_market(frame, true, dir / "m.mtx", "mass"));
    ASSERT_TRUE(write_matrix_market(frame, false, dir / "k.mtx", "stiffness"));
    const std::string files = "--mass m.mtx --stiffness k.mtx --node 1 --analyse ";
    auto estimates = [&](const json& j) {
        EXPECT_EQ(j.at("program").get<std::string>(), "quorvel-mpi");
        EXPECT_EQ(j.at("model").at("dofs").get<double>(), 6.0 * frame.nodes);
        const json& d = j.at("distributed");
        EXPECT_TRUE(d.at("analysed_only").get<bool>());
        EXPECT_GT(d.at("estimated_flops").get<double>(), 0.0);
        EXPECT_GT(d.at("estimated_in_core_bytes_largest_rank").get<double>(), 0.0);
        EXPECT_EQ(d.at("rank_estimated_in_core_bytes").size(), 2u);
    };
    {
        SCOPED_TRACE("--json to a file");
        const RunResult run = shell(dir, mpi(2, files + "--json a.json"));
        ASSERT_EQ(run.status, 0) << run.err;
        estimates(json::parse(read_file(dir / "a.json")));
        // 4 x 4 x 4 nodes: K22 leaves out the reference node's six dofs.
        EXPECT_EQ(run.out.rfind("quorvel-mpi: the solver's analysis of K22 (378 dofs; the solver "
                                "takes all 384 with the 6 retained ones pinned)\n",
                                0),
                  0u)
            << run.out;
    }
    {
        SCOPED_TRACE("--json to standard output");
        const RunResult run = shell(dir, mpi(2, files + "--json -"));
        ASSERT_EQ(run.status, 0) << run.err;
        json j;
        ASSERT_NO_THROW(j = json::parse(run.out)) << run.out;
        estimates(j);
    }
}

// The folder for the factor's files is checked before anything is read or written, not found
// missing by the solver once the analysis is done.
TEST(Distributed, AFolderForTheFactorThatCannotTakeItIsRefusedFirst) {
    TempDir dir;
    FrameShape shape;
    shape.nx = shape.ny = shape.nz = 3;
    const FrameModel frame = build_frame(shape);
    ASSERT_TRUE(write_matrix_market(frame, true, dir / "m.mtx", "mass"));
    ASSERT_TRUE(write_matrix_market(frame, false, dir / "k.mtx", "stiffness"));
    write_file(dir / "a_file", "");
    const struct {
        const char* dir;
        const char* message;
    } cases[] = {{"nowhere", "quorvel-mpi: --ooc-dir nowhere: No such file or directory\n"},
                 {"a_file", "quorvel-mpi: --ooc-dir a_file: not a folder\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const RunResult run =
            shell(dir, mpi(2, std::string("--mass m.mtx --stiffness k.mtx --node 1 --verbose "
                                          "--out-of-core --report out.txt --ooc-dir ") +
                                  c.dir));
        EXPECT_EQ(run.status, 1);
        // The message, and no stage before it (--verbose tells each one as "quorvel-mpi: ...");
        // what follows it, under the sanitizers, is the leak checker's summary.
        EXPECT_EQ(run.err.substr(0, std::string(c.message).size()), c.message) << run.err;
        EXPECT_EQ(run.err.find("quorvel-mpi:", 1), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists(dir / "out.txt"));
    }
}

// Usage errors (status 2) before anything is written: an output that is an input of any kind
// (left as it was), and --rotation-node on a model that names no dofs.
TEST(Distributed, RefusesAnOutputThatIsAnInputAndARotationNodeWithoutLabels) {
    TempDir dir;
    // The worked example as CalculiX matrices (upper triangles) with the .dof beside them, as
    // Matrix Market with a dof map, and its node coordinates.
    std::string sti, mas, dof;
    const Dense K = example_stiffness(), M = example_mass();
    char line[128];
    for (int r = 0; r < 12; ++r) {
        dof += std::to_string(r / 6 + 1) + "." + std::to_string(r % 6 + 1) + "\n";
        for (int c = r; c < 12; ++c) {
            std::snprintf(line, sizeof line, "%d %d %.17g\n", r + 1, c + 1, K.at(r, c));
            sti += line;
            std::snprintf(line, sizeof line, "%d %d %.17g\n", r + 1, c + 1, M.at(r, c));
            mas += line;
        }
    }
    write_file(dir / "job.sti", sti);
    write_file(dir / "job.mas", mas);
    write_file(dir / "job.dof", dof);
    write_file(dir / "map.dof", dof);
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::lower));
    write_file(dir / "xyz.txt", "1 0 0 0\n2 2 1 2\n");
    const RunResult good = shell(dir, mpi(2, "--mass job.mas --stiffness job.sti --node 1"));
    ASSERT_EQ(good.status, 0) << good.err;

    struct Case {
        const char* name;
        std::string args;
        std::string message;
        std::string input; // the file an output would have overwritten
    };
    const Case cases[] = {
        {"the .dof beside CalculiX matrices",
         "--mass job.mas --stiffness job.sti --node 1 --json job.dof",
         "--json job.dof is the mass's dof map job.dof: an output would overwrite it", "job.dof"},
        {"--dof-map", "--mass m.mtx --stiffness k.mtx --dof-map map.dof --node 1 --report map.dof",
         "--report map.dof is the dof map map.dof: an output would overwrite it", "map.dof"},
        {"--coordinates",
         "--mass m.mtx --stiffness k.mtx --node 1 --coordinates xyz.txt --report ./xyz.txt",
         "--report ./xyz.txt is the coordinates file xyz.txt: an output would overwrite it",
         "xyz.txt"},
        {"--rotation-node on Matrix Market",
         "--mass m.mtx --stiffness k.mtx --node 1 --rotation-node 1=2",
         "--rotation-node renames the dofs of a dof map, and this model has none (node k owns "
         "dofs 6k-5 .. 6k, its rotations its own): give --dof-map, or matrices that name their "
         "dofs",
         ""},
        {"--analyse with the iterative engine",
         "--mass m.mtx --stiffness k.mtx --node 1 --engine iterative --analyse",
         "--analyse gives the direct solver's estimates; --engine iterative has none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.input.empty() ? "" : read_file(dir / c.input);
        const RunResult run = shell(dir, mpi(2, c.args));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(message(run, "quorvel-mpi"), c.message);
        if (!c.input.empty()) {
            EXPECT_EQ(read_file(dir / c.input), before);
        }
    }
}

// An OP4 file, which quorvel-batch reads, is refused by its format rather than misread as text.
TEST(Distributed, RefusesAnOp4FileByItsFormat) {
    TempDir dir;
    write_file(dir / "m.mtx", mm_coordinate(example_mass(), Triangle::lower));
    write_file(dir / "k.op4", op4_file({{"KAA", 12, 12, 6, 2, {{1, 1, 1.0}, {12, 12, 1.0}}}},
                                       Op4Encoding{true}));
    const RunResult run = shell(dir, mpi(2, "--mass m.mtx --stiffness k.op4 --node 1"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(message(run, "quorvel-mpi"),
              "k.op4: OP4 files are read by quorvel-batch; quorvel-mpi reads the sparse formats "
              "(Matrix Market coordinate, coordinate text, CalculiX matrices)");
}

// MUMPS's warnings (INFOG(1) > 0, a sum of bits): those on what the program does not use or
// measures itself are notes; any other says the pivots may be wrong, which fails the run.
TEST(Distributed, SolverWarningsThatPutThePivotsInDoubtFailTheRun) {
    const struct {
        int infog1;
        size_t notes;
        bool doubt;
    } cases[] = {{0, 0, false},     {1, 1, false}, {2, 1, false},     {8, 1, false},
                 {1 + 8, 2, false}, {16, 0, true}, {16 + 8, 1, true}, {32, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.infog1);
        MumpsFigures f;
        take_warning(c.infog1, 3, "factorisation", f);
        EXPECT_EQ(f.notes.size(), c.notes);
        EXPECT_EQ(!f.doubt.empty(), c.doubt) << f.doubt;
        for (const std::string& note : f.notes)
            EXPECT_NE(
                note.find("(MUMPS warning " + std::to_string(c.infog1) + " at the factorisation)"),
                std::string::npos)
                << note;
    }
}

} // namespace
