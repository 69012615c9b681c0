// The sparse solver's steps on small matrices: a solution that satisfies the system, and the
// status of a matrix that is not positive definite, after which the later steps do nothing.
#include "batch_fixtures.h"
#include "engines/cholmod.h"
#include "engines/condensation.h"
#include "engines/memory_room.h"
#include "model/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>

namespace {

// The worked example's stiffness with node 1's rows and columns replaced by the identity.
Dense pinned_example() {
    Dense k = example_stiffness();
    for (int d = 0; d < 6; ++d)
        for (int e = 0; e < 12; ++e) k.at(d, e) = k.at(e, d) = d == e ? 1.0 : 0.0;
    return k;
}

TEST(BatchSparseCondenser, StepsSolveTheSystem) {
    const Dense a = pinned_example();
    const SymMatrix A = sym_matrix(a);
    big_vector<double> B(12 * 6), X;
    for (size_t k = 0; k < B.size(); ++k) B[k] = std::sin(1.0 + static_cast<double>(k));
    SparseCondenser solver;
    solver.analyse(A);
    solver.factorise(A);
    solver.solve(B, X);
    ASSERT_EQ(solver.info(), SparseStatus::ok);
    const int passes = solver.refine(A, B, X);
    EXPECT_EQ(solver.info(), SparseStatus::ok);
    EXPECT_GE(passes, 1); // the first correction is always kept
    ASSERT_EQ(X.size(), B.size());
    for (int j = 0; j < 6; ++j)
        for (int r = 0; r < 12; ++r) {
            double ax = 0.0, scale = 0.0;
            for (int c = 0; c < 12; ++c) {
                ax += a.at(r, c) * X[static_cast<size_t>(j * 12 + c)];
                scale += std::fabs(a.at(r, c) * X[static_cast<size_t>(j * 12 + c)]);
            }
            EXPECT_NEAR(ax, B[static_cast<size_t>(j * 12 + r)], 1e-14 * scale)
                << "row " << r << ", column " << j;
        }
}

TEST(BatchSparseCondenser, NotPositiveDefiniteIsAStatusNamingTheDof) {
    struct Case {
        const char* name;
        Dense a;
        std::vector<long long> dofs; // where the breakdown may be found
    };
    Dense negative(12), mechanism = pinned_example();
    for (int d = 0; d < 12; ++d) negative.at(d, d) = d == 8 ? -2.0 : 1.0 + d;
    // Node 2's Rx and Ry as one mechanism: a singular 2 x 2 block with a positive diagonal.
    for (int d = 0; d < 12; ++d)
        mechanism.at(9, d) = mechanism.at(d, 9) = mechanism.at(10, d) = mechanism.at(d, 10) = 0.0;
    mechanism.at(9, 9) = mechanism.at(9, 10) = mechanism.at(10, 9) = mechanism.at(10, 10) = 1.0;
    const Case cases[] = {{"negative diagonal", negative, {8}}, {"mechanism", mechanism, {9, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SymMatrix A = sym_matrix(c.a);
        const big_vector<double> B(12 * 6, 1.0);
        big_vector<double> X(12 * 6, 7.0);
        SparseCondenser solver;
        solver.analyse(A);
        EXPECT_EQ(solver.info(), SparseStatus::ok);
        solver.factorise(A);
        EXPECT_EQ(solver.info(), SparseStatus::not_positive_definite);
        EXPECT_STREQ(solver.failed_step(), "factorisation");
        EXPECT_NE(std::find(c.dofs.begin(), c.dofs.end(), solver.failed_dof()), c.dofs.end())
            << solver.failed_dof();
        solver.solve(B, X);
        EXPECT_EQ(solver.refine(A, B, X), 0);
        EXPECT_EQ(solver.info(), SparseStatus::not_positive_definite);
        EXPECT_EQ(X, big_vector<double>(12 * 6, 7.0)); // untouched
    }
}

// The machine's figures from files of the test's making while the object lives.
struct FakeMemory {
    TempDir dir;
    MemorySources saved = memory_sources();
    // MemAvailable in kB; the cgroup's memory.max ("max" for none) and memory.current.
    FakeMemory(const std::string& available_kb, const std::string& max,
               const std::string& current) {
        write_file(dir / "meminfo",
                   "MemTotal:       99999999 kB\nMemFree:        1 kB\nMemAvailable:   " +
                       available_kb + " kB\n");
        write_file(dir / "cgroup", "0::/job\n");
        std::filesystem::create_directories(dir / "job");
        write_file(dir / "job/memory.max", max + "\n");
        write_file(dir / "job/memory.current", current + "\n");
        memory_sources() = {dir / "meminfo", dir / "cgroup", dir.path};
    }
    ~FakeMemory() { memory_sources() = saved; }
};

// What the run may still take is the least of what the machine has available (not its total
// less this process) and what the control group's limit leaves; the process's own limits are
// those of the test run.
TEST(BatchMemoryRoom, AvailableMemoryAndTheControlGroupsLimit) {
    {
        const FakeMemory fake("1000", "max", "0");
        const MemoryRoom room = memory_room();
        EXPECT_EQ(room.bytes, 1024000.0);
        EXPECT_EQ(room.bound, "memory available on the machine");
    }
    {
        const FakeMemory fake("1000000", "5000000", "4500000");
        const MemoryRoom room = memory_room();
        EXPECT_EQ(room.bytes, 500000.0);
        EXPECT_EQ(room.bound, "the control group's memory limit");
    }
}

// The condensation is refused before the factorisation when what it adds at its peak (the
// factor, the solver's workspace and the solution's arrays) exceeds what the run may take, and
// runs when it does not: the factor alone is not the figure.
TEST(BatchMemoryRoom, TheCondensationsPeakIsComparedWithWhatIsAvailable) {
    FrameShape shape;
    shape.nx = 6, shape.ny = 5, shape.nz = 4;
    const FrameModel f = build_frame(shape);
    const SymMatrix K0 = sym_matrix(frame_dense(f, false));
    const long long n = K0.n;
    SparseCondenser probe;
    probe.analyse(K0);
    ASSERT_EQ(probe.info(), SparseStatus::ok);
    const double factor = probe.factor_bytes(), workspace = probe.workspace_bytes();
    // Two permuted copies of K at least, and T, the residual, the correction: 5 n x 6 doubles.
    EXPECT_GE(workspace, 2.0 * static_cast<double>(K0.row.size()) * 16.0);
    EXPECT_EQ(solution_bytes(n), 5.0 * 6.0 * 8.0 * static_cast<double>(n));
    const double added = factor + workspace + solution_bytes(n);
    ASSERT_GT(factor, 0.0);
    const std::array<long long, 6> retained = {0, 1, 2, 3, 4, 5};
    struct Case {
        double available; // bytes
        bool refused;
    };
    // Between the factor alone and the whole peak: refused, where the factor alone would pass.
    for (const Case& c : {Case{factor + 0.5 * (workspace + solution_bytes(n)), true},
                          Case{added + 4096.0, false}}) {
        SCOPED_TRACE(c.available);
        const FakeMemory fake(std::to_string(static_cast<long long>(c.available / 1024.0)), "max",
                              "0");
        SymMatrix K = K0;
        Reduction r;
        try {
            sparse_condense(K, retained, true, r);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(r.T.size(), static_cast<size_t>(n) * 6);
        } catch (const Error& e) {
            EXPECT_TRUE(c.refused) << e.message;
            EXPECT_EQ(e.message.rfind("the factor of K22 needs about " + readable_bytes(factor) +
                                          ", the factorisation and the solution " +
                                          readable_bytes(added) + " with the solver's workspace",
                                      0),
                      0u)
                << e.message;
            EXPECT_NE(e.message.find("this run may still use (memory available on the machine)"),
                      std::string::npos)
                << e.message;
        }
        EXPECT_EQ(K.val, K0.val); // restored
    }
}

} // namespace
