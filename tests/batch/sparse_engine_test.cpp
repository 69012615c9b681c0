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
#include <cstdio>
#include <cstring>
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

// The residual as a plain loop over the columns of X, each sum in double-double: the reference
// the engine's kernel must equal to the bit.
void plain_residual(const SymMatrix& A, const double* X, const double* B, double* R) {
    const size_t n = static_cast<size_t>(A.n);
    std::vector<double> lo(n * 6, 0.0);
    std::copy(B, B + n * 6, R);
    auto subtract = [](double& h, double& l, double a, double x) {
        const double p = a * x;
        const double pe = std::fma(a, x, -p);
        const double s = h - p;
        const double v = s - h;
        const double se = (h - (s - v)) + (-p - v);
        h = s;
        l = l + (se - pe);
    };
    for (size_t c = 0; c < n; ++c)
        for (int64_t q = A.colptr[c]; q < A.colptr[c + 1]; ++q) {
            const size_t r = static_cast<size_t>(A.row[static_cast<size_t>(q)]);
            const double a = A.val[static_cast<size_t>(q)];
            for (size_t j = 0; j < 6; ++j) {
                subtract(R[j * n + r], lo[j * n + r], a, X[j * n + c]);
                if (r != c) subtract(R[j * n + c], lo[j * n + c], a, X[j * n + r]);
            }
        }
    for (size_t k = 0; k < n * 6; ++k) R[k] = R[k] + lo[k];
}

// The kernel, with the processor's fma and vectors and without, gives the plain loop's numbers to
// the bit: on a frame's stiffness (translations and rotations, magnitudes 1e3 to 1e11) and on
// the worked example, against solutions of every sign and scale and right-hand sides that cancel
// most of A X, so that the residual is a tiny difference of large terms.
TEST(BatchSparseCondenser, ResidualKernelEqualsThePlainLoopToTheBit) {
    FrameShape shape;
    shape.nx = 3, shape.ny = 2, shape.nz = 3;
    shape.tilt = 0.3;
    const SymMatrix frame = sym_matrix(frame_dense(build_frame(shape), false));
    const SymMatrix example = sym_matrix(example_stiffness());
    for (const SymMatrix* A : {&frame, &example}) {
        const size_t n = static_cast<size_t>(A->n);
        std::vector<double> X(n * 6), B(n * 6);
        for (size_t k = 0; k < X.size(); ++k)
            X[k] = std::sin(0.7 * static_cast<double>(k) + 1.0) *
                   std::pow(10.0, static_cast<double>(k % 13) - 6.0);
        sym_multiply(*A, X.data(), B.data(), 6);
        for (size_t k = 0; k < B.size(); ++k) B[k] = B[k] * (1.0 + 1e-13 * std::cos(1.0 * k));
        std::vector<double> expected(n * 6);
        plain_residual(*A, X.data(), B.data(), expected.data());
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(fast ? "fast kernel" : "portable kernel");
            std::vector<double> R(n * 6, 99.0);
            accurate_residual(*A, X.data(), B.data(), R.data(), fast);
            EXPECT_EQ(std::memcmp(R.data(), expected.data(), R.size() * sizeof(double)), 0);
            // Not all zero: the right-hand sides left something to find.
            EXPECT_GT(*std::max_element(R.begin(), R.end()), 0.0);
        }
    }
    if (!fast_residual_available())
        std::printf("note: no AVX2 and fma here; the fast kernel ran as the portable one\n");
}

// The refinement on chains of nodes at node 1's place, held at node 1 (K22's condition growing
// with the chain and its g): T is exactly the identity of every node, so that the error of the
// refined solution is known. A first solve whose error e is small enough that the bound after
// its correction, about 1000 e^2, is well below the stop takes one pass, without the pass that
// would only confirm it (two before); one whose bound is well above it takes more. (The first
// solve's error depends on the rounding of the BLAS kernels the factorisation runs, which differ
// between processors and thread counts: the passes are held to it, not to a figure of one
// machine.) Either way the estimate is no less than the error and, converged, below the stop.
// (The chains whose condition is beyond double precision, where the solution is wrong and no
// refinement can tell, are the checks' affair: BatchChecks.)
TEST(BatchSparseCondenser, RefinementPassesAndAnHonestEstimate) {
    struct Case {
        int nodes;
        double g;
    };
    // First errors seen here: 1e-11 and 2e-10 (one pass); 2e-9 and 1e-7 (two); 3e-6 (three);
    // 3e-4 (four).
    for (const Case& c : {Case{4, 10.0}, Case{9, 3.0}, Case{10, 3.0}, Case{12, 3.0},
                          Case{9, 5.0}, Case{8, 10.0}}) {
        SCOPED_TRACE(std::to_string(c.nodes) + " nodes, g " + std::to_string(c.g));
        const IllConditionedChain chain = ill_conditioned_chain(c.nodes, c.g);
        Dense k = chain.K;
        for (int d = 0; d < 6; ++d)
            for (int e = 0; e < k.n; ++e) k.at(d, e) = k.at(e, d) = d == e ? 1.0 : 0.0;
        const SymMatrix A = sym_matrix(k);
        const long long n = A.n;
        // B: unit motions of node 1, -K21 for the others.
        big_vector<double> B(static_cast<size_t>(n) * 6, 0.0), X;
        for (int j = 0; j < 6; ++j)
            for (int r = 0; r < n; ++r)
                B[static_cast<size_t>(j * n + r)] =
                    r < 6 ? (r == j ? 1.0 : 0.0) : -chain.K.at(r, j);
        auto error = [&] {
            double e = 0.0;
            for (long long k6 = 0; k6 < n * 6; ++k6) {
                const double exact = (k6 % n) % 6 == k6 / n ? 1.0 : 0.0;
                e = std::max(e, std::fabs(X[static_cast<size_t>(k6)] - exact));
            }
            return e;
        };
        SparseCondenser solver;
        solver.analyse(A);
        solver.factorise(A);
        solver.solve(B, X);
        ASSERT_EQ(solver.info(), SparseStatus::ok);
        const double first = error();
        const int passes = solver.refine(A, B, X);
        const double bound = 1000.0 * first * first;
        if (bound < 0.1 * refinement_stop) {
            EXPECT_EQ(passes, 1) << "first error " << first;
        } else if (bound > 10.0 * refinement_stop) {
            EXPECT_GE(passes, 2) << "first error " << first;
        }
        ASSERT_EQ(solver.info(), SparseStatus::ok);
        EXPECT_LE(error(), solver.estimated_error());
        EXPECT_LT(solver.estimated_error(), refinement_stop);
    }
}

// The bound of the error after a correction: the correction times the contraction (a thousand
// times the first correction, at most 1), plus the rounding of doubles.
TEST(BatchSparseCondenser, ErrorBoundAfterACorrection) {
    const double u = std::ldexp(1.0, -53);
    EXPECT_EQ(error_after_correction(0.0, 0.0), u);
    EXPECT_DOUBLE_EQ(error_after_correction(1e-12, 1e-12), 1e-21 + u);
    EXPECT_DOUBLE_EQ(error_after_correction(1e-10, 1e-5), 1e-12 + u); // contraction 1e-2
    EXPECT_DOUBLE_EQ(error_after_correction(1e-8, 0.5), 1e-8 + u);    // no contraction assumed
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
    // Two permuted copies of K at least, and T, the residual, the correction: 6 n x 6 doubles.
    EXPECT_GE(workspace, 2.0 * static_cast<double>(K0.row.size()) * 16.0);
    EXPECT_EQ(solution_bytes(n), 6.0 * 6.0 * 8.0 * static_cast<double>(n));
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
