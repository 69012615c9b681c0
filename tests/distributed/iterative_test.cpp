// quorvel-mpi's iterative engine on two ranks against quorvel-batch on the same files: the rigid-
// body mass matrix of the direct engine on a frame of six-dof nodes and on a solid from the FE
// solver onto a support; the same failed checks and exit status on a grounded frame; the same
// message and status for a mechanism and for a K22 that is not positive definite, which the
// direct engine explains in both programs.
#include "batch_fixtures.h"
#include "engines/petsc_condense.h"
#include "mpi_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

std::vector<std::string> failed_checks(const json& j) {
    std::vector<std::string> keys;
    for (const json& c : j.at("checks"))
        if (c.at("warning").get<bool>()) keys.push_back(c.at("key").get<std::string>());
    return keys;
}

// A tilted frame of 4 x 3 x 3 six-dof nodes (216 dofs): its stiffness and mass as Matrix Market
// (the lower triangle, so that its entries' mirrors lie on the other rank), its nodes as
// coordinates.
std::string frame(const TempDir& dir, int ground_node) {
    FrameShape shape;
    shape.nx = 4, shape.ny = 3, shape.nz = 3;
    shape.tilt = 0.3;
    shape.ground_node = ground_node;
    const FrameModel f = build_frame(shape);
    write_file(dir / "k.mtx", mm_coordinate(frame_dense(f, false), Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(frame_dense(f, true), Triangle::lower));
    write_file(dir / "xyz.txt", frame_coordinates(f));
    return "--mass m.mtx --stiffness k.mtx --node 1 --coordinates xyz.txt";
}

std::string dense_model(const TempDir& dir, const Dense& K, const Dense& M) {
    write_file(dir / "k.mtx", mm_coordinate(K, Triangle::lower));
    write_file(dir / "m.mtx", mm_coordinate(M, Triangle::lower));
    return "--mass m.mtx --stiffness k.mtx --node 1";
}

// A deck through the FE solver, its matrices onto a support about a point.
std::string solver_model(const TempDir& dir, const TouchingBlocks& blocks, bool given_support) {
    if (!solve(dir, blocks.deck())) return "";
    return "--mass job.mas --stiffness job.sti --coordinates job.inp --ref-point 0.1,0.2,0.3" +
           (given_support ? " --support " + blocks.support() : std::string());
}

// A model, and what quorvel-mpi's iterative engine must do with it beside quorvel-batch.
struct Case {
    const char* name;
    bool needs_solver;                                 // the FE solver makes the model
    std::function<std::string(const TempDir&)> model; // writes it, returns the arguments
    int status; // 0: M2 agrees with the direct engine's; 3: the same checks fail; 1: the same
                // message
};

std::vector<Case> cases() {
    TouchingBlocks solid; // two blocks sharing a face: one sound solid of 4 x 2 x 2 bricks
    solid.offset[0] = 2, solid.offset[1] = 0, solid.offset[2] = 0;
    const TouchingBlocks hinge; // two blocks joined along a line: a mechanism
    return {
        {"a tilted frame of six-dof nodes", false,
         [](const TempDir& dir) { return frame(dir, 0); }, 0},
        {"the frame grounded by springs at a node", false,
         [](const TempDir& dir) { return frame(dir, 7); }, 3},
        {"a beam released in Ry (a mechanism), without coordinates", false,
         [](const TempDir& dir) { return dense_model(dir, released_beam().K, released_beam().M); },
         1},
        {"K22 slightly negative", false,
         [](const TempDir& dir) {
             return dense_model(dir, slightly_negative_stiffness(), example_mass());
         },
         1},
        {"a solid from the FE solver onto a support it chooses", true,
         [=](const TempDir& dir) { return solver_model(dir, solid, false); }, 0},
        {"two solver blocks joined along a line (a mechanism)", true,
         [=](const TempDir& dir) { return solver_model(dir, hinge, true); }, 1},
    };
}

// The cases that need the FE solver, or those that do not, run by both programs.
void expect_cases(bool solver_cases) {
    for (const Case& c : cases()) {
        if (c.needs_solver != solver_cases) continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string args = c.model(dir);
        ASSERT_NE(args, "");
        // The direct engine's figures and checks, the iterative engine's failures: both
        // quorvel-batch's.
        const RunResult direct = shell(dir, batch(args + " --engine sparse --json batch.json"));
        const RunResult batch_iterative = shell(dir, batch(args + " --engine iterative"));
        const RunResult two =
            shell(dir, mpi(2, args + " --engine iterative --json mpi.json --report mpi.txt"));
        ASSERT_EQ(direct.status, c.status) << direct.err;
        ASSERT_EQ(two.status, c.status) << two.err;
        if (c.status == 1) {
            EXPECT_EQ(batch_iterative.status, 1);
            EXPECT_EQ(message(two, "quorvel-mpi"), message(direct, "quorvel-batch"));
            EXPECT_EQ(message(two, "quorvel-mpi"), message(batch_iterative, "quorvel-batch"));
            EXPECT_FALSE(file_exists(dir / "mpi.json"));
            continue;
        }
        const json a = json::parse(read_file(dir / "batch.json"));
        const json b = json::parse(read_file(dir / "mpi.json"));
        EXPECT_EQ(b.at("model").at("engine"), "iterative");
        EXPECT_EQ(failed_checks(b), failed_checks(a));
        EXPECT_LT(difference(a.at("rigid_body_mass_matrix"), b.at("rigid_body_mass_matrix")),
                  1e-9);
        // The solver section is the iterative engine's: its passes and estimated error, and
        // none of MUMPS's figures, which did not run.
        const json& d = b.at("distributed");
        EXPECT_EQ(d.at("solver"), "iterative");
        EXPECT_GE(d.at("refinements").get<int>(), 1);
        EXPECT_LE(d.at("estimated_error").get<double>(), 1e-13);
        EXPECT_FALSE(d.contains("factor_entries"));
        EXPECT_EQ(d.at("near_null_space").get<int>(), 6);
        const std::string text = read_file(dir / "mpi.txt");
        EXPECT_NE(text.find("iterative: CG preconditioned by gamg over 2 MPI ranks"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("MUMPS"), std::string::npos) << text;
    }
}

const char* const no_engine = "this build has no iterative engine (PETSc not found)";

TEST(DistributedIterative, AgreesWithTheBatchProgramOrFailsAsItDoes) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    expect_cases(false);
}

TEST(DistributedIterative, OnSolverModelsAgreesWithTheBatchProgramOrFailsAsItDoes) {
    if (!iterative_engine_built()) GTEST_SKIP() << no_engine;
    if (!have_solver()) GTEST_SKIP() << no_solver;
    expect_cases(true);
}

} // namespace
