// The sparse solver's steps on small matrices: a solution that satisfies the system, and the
// status of a matrix that is not positive definite, after which the later steps do nothing.
#include "batch_fixtures.h"
#include "engines/cholmod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

} // namespace
