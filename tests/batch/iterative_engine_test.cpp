// The iterative engine against the direct one, each run by quorvel-batch on the same files: the
// same rigid-body mass matrix on a frame of six-dof nodes and on a solid from the FE solver onto
// a support, the same failed checks and exit status on a grounded frame, the same message for a
// mechanism and for a K22 that is not positive definite; a sound model converges from the
// geometric start at once; and the automatic choice runs it only when the direct engine's factor
// does not fit.
#include "analysis/assemble.h"
#include "analysis/run.h"
#include "analysis/stages.h"
#include "batch_fixtures.h"
#include "engines/cholmod.h"
#include "engines/memory_room.h"
#include "engines/petsc_condense.h"
#include "frame_model.h"
#include "model/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

const char* const no_engine = "this build has no iterative engine (PETSc not found)";

// A tilted frame of beams: its stiffness and mass as Matrix Market, its nodes as coordinates.
void write_frame(const TempDir& dir, FrameShape shape) {
    shape.tilt = 0.3;
    const FrameModel f = build_frame(shape);
    write_file(dir / "k.mtx", mm_coordinate(frame_dense(f, false), Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(frame_dense(f, true), Triangle::lower));
    write_file(dir / "xyz.txt", frame_coordinates(f));
}

const std::vector<std::string> frame_args = {"--mass", "m.mtx", "--stiffness", "k.mtx",
                                             "--node", "1"};

std::vector<std::string> plus(std::vector<std::string> args,
                              const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

RunResult run_engine(const std::vector<std::string>& args, const char* engine,
                     const TempDir& dir, bool verbose) {
    std::vector<std::string> all = plus(args, {"--engine", engine, "--json", "-", "--report",
                                               std::string("r-") + engine + ".txt"});
    if (verbose) all.push_back("--verbose");
    return run_batch(all, dir.path);
}

std::vector<std::string> failed_checks(const json& j) {
    std::vector<std::string> keys;
    for (const json& c : j.at("checks"))
        if (c.at("warning").get<bool>()) keys.push_back(c.at("key").get<std::string>());
    return keys;
}

// The refinement passes and the estimated error the iterative engine's details give.
struct Convergence {
    int passes = -1;
    double error = -1.0;
};
Convergence convergence_in(const std::string& err) {
    Convergence c;
    const size_t at = err.find("refinement passes on the accurate residual");
    if (at == std::string::npos) return c;
    const size_t start = err.rfind(' ', at - 2);
    c.passes = std::atoi(err.c_str() + start + 1);
    const size_t e = err.find("estimated error of T ", at);
    if (e != std::string::npos) c.error = std::atof(err.c_str() + e + 21);
    return c;
}

double scaled_difference(const json& a, const json& b) {
    double worst = 0.0;
    const json& A = a.at("rigid_body_mass_matrix");
    const json& B = b.at("rigid_body_mass_matrix");
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double scale =
                std::sqrt(std::fabs(B[i][i].get<double>() * B[j][j].get<double>()));
            worst = std::max(worst, std::fabs(A[i][j].get<double>() - B[i][j].get<double>()) /
                                        scale);
        }
    return worst;
}

// A model, and what the iterative engine must do with it beside the direct engine.
struct EngineCase {
    const char* name;
    // Writes the model into the folder and returns the arguments.
    std::function<std::vector<std::string>(const TempDir&)> model;
    enum Expect { agrees, same_failure } expect;
    // agrees: at most this many refinement passes (0: not looked at). From the geometric start
    // the first residual is the round-off of the data, and its correction brings T to the
    // round-off of the sums; a second pass confirms it below 1e-13.
    int max_passes = 0;
};

// Runs each case with both engines and holds the iterative engine to its expectation.
void expect_cases(const std::vector<EngineCase>& cases) {
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> args = c.model(dir);
        if (::testing::Test::HasFailure()) return;
        const bool verbose = c.expect == EngineCase::agrees;
        const RunResult direct = run_engine(args, "sparse", dir, false);
        const RunResult iterative = run_engine(args, "iterative", dir, verbose);
        if (c.expect == EngineCase::same_failure) {
            EXPECT_NE(direct.status, 0) << direct.err;
            EXPECT_EQ(iterative.status, direct.status) << iterative.err;
            if (direct.status == 3) {
                EXPECT_EQ(failed_checks(json::parse(iterative.out)),
                          failed_checks(json::parse(direct.out)));
                EXPECT_EQ(json::parse(iterative.out).at("model").at("engine"), "iterative");
            } else {
                EXPECT_EQ(iterative.err, direct.err);
                EXPECT_EQ(iterative.out, "");
            }
            continue;
        }
        ASSERT_EQ(direct.status, 0) << direct.err;
        ASSERT_EQ(iterative.status, 0) << iterative.err;
        const json jd = json::parse(direct.out), ji = json::parse(iterative.out);
        EXPECT_EQ(ji.at("model").at("engine"), "iterative");
        EXPECT_LT(scaled_difference(ji, jd), 1e-9);
        const Convergence conv = convergence_in(iterative.err);
        EXPECT_GE(conv.passes, 1) << iterative.err;
        EXPECT_GE(conv.error, 0.0) << iterative.err;
        EXPECT_LE(conv.error, 1e-13) << iterative.err;
        if (c.max_passes) {
            EXPECT_LE(conv.passes, c.max_passes) << iterative.err;
        }
    }
}

FrameShape test_frame() {
    FrameShape frame;
    frame.nx = 4, frame.ny = 3, frame.nz = 3;
    return frame;
}

TEST(IterativeEngine, OnFramesAgreesWithTheDirectEngineOrFailsAsItDoes) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    FrameShape grounded = test_frame();
    grounded.ground_node = 7;
    expect_cases({
        {"a frame of six-dof nodes from the geometric start",
         [](const TempDir& dir) {
             write_frame(dir, test_frame());
             return plus(frame_args, {"--coordinates", "xyz.txt"});
         },
         EngineCase::agrees, 2},
        {"the frame without coordinates, from zero",
         [](const TempDir& dir) {
             write_frame(dir, test_frame());
             return frame_args;
         },
         EngineCase::agrees, 0},
        {"a frame grounded by springs",
         [&](const TempDir& dir) {
             write_frame(dir, grounded);
             return plus(frame_args, {"--coordinates", "xyz.txt"});
         },
         EngineCase::same_failure},
        {"a beam released in Ry (a mechanism)",
         [](const TempDir& dir) {
             const DenseModel m = released_beam();
             write_file(dir / "k.mtx", mm_coordinate(m.K, Triangle::lower));
             write_file(dir / "m.mtx", mm_coordinate(m.M, Triangle::lower));
             return frame_args;
         },
         EngineCase::same_failure},
        {"K22 slightly negative",
         [](const TempDir& dir) {
             write_file(dir / "k.mtx",
                        mm_coordinate(slightly_negative_stiffness(), Triangle::lower));
             write_file(dir / "m.mtx", mm_coordinate(example_mass(), Triangle::lower));
             return frame_args;
         },
         EngineCase::same_failure},
    });
}

// Solids of three-dof nodes from the FE solver, condensed onto a support.
TEST(IterativeEngine, OnSolverSolidsAgreesWithTheDirectEngineOrFailsAsItDoes) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    if (find_on_path("ccx").empty()) GTEST_SKIP() << no_solver;
    TouchingBlocks solid; // two blocks sharing a face: one sound solid of 4 x 2 x 2 bricks
    solid.offset[0] = 2, solid.offset[1] = 0, solid.offset[2] = 0;
    TouchingBlocks hinge; // two blocks joined along a line: a mechanism
    const std::vector<std::string> solid_args = {
        "--mass", "job.mas", "--stiffness", "job.sti", "--coordinates", "job.inp", "--ref-point",
        "0.1,0.2,0.3"};
    expect_cases({
        {"a solid from the FE solver onto a support",
         [&](const TempDir& dir) {
             solve(dir, solid.deck());
             return solid_args;
         },
         EngineCase::agrees, 2},
        {"two solver blocks joined along a line (a mechanism)",
         [&](const TempDir& dir) {
             solve(dir, hinge.deck());
             return plus(solid_args, {"--support", hinge.support()});
         },
         EngineCase::same_failure},
    });
}

// The geometric start is what makes a sound model converge at once: from zero the same frame
// needs more passes.
TEST(IterativeEngine, TheGeometricStartSavesRefinementPasses) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    TempDir dir;
    write_frame(dir, test_frame());
    const RunResult from_geometry =
        run_engine(plus(frame_args, {"--coordinates", "xyz.txt", "--method", "stiffness"}),
                   "iterative", dir, true);
    const RunResult from_zero = run_engine(frame_args, "iterative", dir, true);
    ASSERT_EQ(from_geometry.status, 0) << from_geometry.err;
    ASSERT_EQ(from_zero.status, 0) << from_zero.err;
    EXPECT_LT(convergence_in(from_geometry.err).passes, convergence_in(from_zero.err).passes)
        << from_geometry.err << from_zero.err;
}

// The automatic choice: the direct engine where its factorisation takes at most half the memory
// left (the report as it always was), the iterative engine with a note beyond that when the model
// has coordinates (the factor does not fit, or fits without room to spare), and the direct
// engine's refusal when the model has none. The rooms are set from the direct engine's own
// estimate of its peak, read through a meminfo of the test's making.
TEST(IterativeEngine, TheAutomaticChoiceLeavesTheDirectEngineHalfTheMemoryAtMost) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    FrameShape frame;
    frame.nx = 3, frame.ny = 3, frame.nz = 2;
    TempDir dir;
    write_frame(dir, frame);
    RunRequest o;
    o.mass = dir / "m.mtx";
    o.stiffness = dir / "k.mtx";
    o.node = 1;
    o.coordinates = dir / "xyz.txt";
    o.method = RunRequest::side_by_side;
    BatchReport roomy;
    compute_report(o, roomy, nullptr);
    EXPECT_EQ(roomy.engine, "sparse");

    const std::function<void(const std::string&)> silent;
    Stages quiet(silent);
    const AssembledModel model = assemble_model(o, nullptr, quiet);
    SparseCondenser solver;
    solver.analyse(model.K, true);
    const double peak = solver.factor_bytes() + solver.workspace_bytes() + solution_bytes(model.n());

    struct Case {
        double room;          // bytes
        const char* engine;   // the engine that runs
        const char* note;     // how the note begins ("" for none)
    };
    const Case cases[] = {
        {64e3, "iterative", "the iterative engine ran, chosen as the factor of K22 needs about"},
        {1.4 * peak, "iterative",
         "the iterative engine ran, chosen as the sparse factorisation of K22 would take about"},
        {3.0 * peak, "sparse", ""},
    };
    const MemorySources saved = memory_sources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const long long kb = static_cast<long long>(c.room / 1024);
        write_file(dir / "meminfo", "MemTotal: " + std::to_string(kb) + " kB\nMemAvailable: " +
                                        std::to_string(kb) + " kB\n");
        memory_sources().meminfo = dir / "meminfo";
        memory_sources().self_cgroup = dir / "none";
        BatchReport tight;
        std::string refusal;
        try {
            compute_report(o, tight, nullptr);
            RunRequest without = o;
            without.coordinates.clear();
            without.method = RunRequest::by_stiffness;
            BatchReport alone;
            compute_report(without, alone, nullptr);
            EXPECT_EQ(alone.engine, "sparse");
        } catch (const Error& e) {
            refusal = e.message;
            EXPECT_EQ(e.kind, ErrorKind::memory);
        }
        memory_sources() = saved;
        EXPECT_EQ(tight.engine, c.engine);
        bool noted = false;
        for (const std::string& note : tight.notes)
            noted = noted || (*c.note && note.rfind(c.note, 0) == 0);
        EXPECT_EQ(noted, *c.note != 0);
        EXPECT_LT(relative_difference(tight.computed_M2, roomy.computed_M2), 1e-9);
        // Without coordinates the direct engine takes what there is: refused only where it does
        // not fit at all.
        EXPECT_EQ(refusal.empty(), c.room > peak) << refusal;
    }
}

} // namespace
