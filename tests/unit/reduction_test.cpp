// The reduction core on small hand-worked cases.
#include "reduction/reduction.h"
#include "report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;

std::vector<double> flat(const Matrix& m) {
    std::vector<double> x;
    for (const auto& row : m) x.insert(x.end(), row.begin(), row.end());
    return x;
}

// Runs the inverse on a copy; returns its status, the inverse and the reduced matrix.
int invert(const Matrix& k, std::vector<double>& inv, std::vector<double>& a) {
    a = flat(k);
    inv.assign(a.size(), 7.0);
    return inverse(a.data(), inv.data(), static_cast<int>(k.size()));
}

TEST(Reorder, RetainedNodeMovesToTheFront) {
    const int n = 12, node2[6] = {6, 7, 8, 9, 10, 11}, node1[6] = {0, 1, 2, 3, 4, 5};
    std::vector<double> stiff(n * n, 0.0);
    for (int d = 0; d < n; ++d) stiff[d * n + d] = d + 1;
    stiff[1 * n + 7] = 100.0;
    reorder_stiffness(stiff.data(), n, node2);
    for (int d = 0; d < n; ++d) EXPECT_EQ(stiff[d * n + d], (d + 6) % 12 + 1) << d;
    EXPECT_EQ(stiff[7 * n + 1], 100.0);

    std::vector<MassEntry> mass = {
        {0, 0, 1.f}, {6, 6, 2.f}, {8, 8, 3.f}, {12, 12, 4.f}, {1, 7, 5.f}};
    reorder_mass(mass, node2);
    const int expected[][2] = {{6, 6}, {0, 0}, {2, 2}, {12, 12}, {7, 1}};
    for (size_t k = 0; k < mass.size(); ++k) {
        EXPECT_EQ(mass[k].row, expected[k][0]) << k;
        EXPECT_EQ(mass[k].column, expected[k][1]) << k;
        EXPECT_EQ(mass[k].value, static_cast<float>(k + 1));
    }
    std::vector<double> before = stiff;
    reorder_stiffness(stiff.data(), n, node1);
    EXPECT_EQ(stiff, before);
}

TEST(Inverse, HandWorkedCases) {
    const double z = -0.0;
    struct Case {
        Matrix k, inverse;
    };
    const Case cases[] = {
        // Rows 1 and 5, then 2 and 4 are exchanged; the pivots -2 divide rows 2 and 5.
        {{{4, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 2},
          {0, 0, 1, 0, -2, 0},
          {0, 0, 0, 2, 0, 0},
          {0, 0, -2, 0, 8, 0},
          {0, 2, 0, 0, 0, 8}},
         {{0.25, 0, 0, 0, 0, 0},
          {0, 2, 0, 0, 0, -0.5},
          {z, z, 2, z, 0.5, z},
          {0, 0, 0, 0.5, 0, 0},
          {0, 0, 0.5, 0, 0.25, 0},
          {z, -0.5, z, z, z, 0.25}}},
        {{{2, 0}, {0, 4}}, {{0.5, 0}, {0, 0.25}}},
        {{{5}}, {{0.2}}},
        // Row 0 is never flushed.
        {{{1e-11, 0}, {0, 1}}, {{1e11, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<double> inv, a;
        ASSERT_EQ(invert(c.k, inv, a), -1);
        std::vector<double> expected = flat(c.inverse);
        for (size_t e = 0; e < inv.size(); ++e) {
            EXPECT_EQ(inv[e], expected[e]) << e;
            EXPECT_EQ(std::signbit(inv[e]), std::signbit(expected[e])) << e;
        }
    }
    std::vector<double> inv, a;
    ASSERT_EQ(invert({{1, 2}, {2, 1}}, inv, a), -1);
    EXPECT_NEAR(inv[0], -1.0 / 3, 1e-15);
    EXPECT_NEAR(inv[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(inv[2], 2.0 / 3, 1e-15);
    EXPECT_NEAR(inv[3], -1.0 / 3, 1e-15);
}

TEST(Inverse, RowSearchExchangesOneAfterAnother) {
    // Column 0 reads 1, 2, 3: rows 0 and 1 are exchanged, then rows 0 and 2, leaving the former
    // rows 2, 0, 1 from the top (one exchange with the largest would give 2, 1, 0).
    std::vector<double> inv, a;
    ASSERT_EQ(invert({{1, 5, 1}, {2, 1, 7}, {3, 2, 2}}, inv, a), -1);
    const double f = 1.0 / 3.0;
    EXPECT_EQ(a[0], 3.0);
    EXPECT_EQ(a[4], 5.0 - f * 2.0); // the former row 0, reduced
    EXPECT_EQ(a[5], 1.0 - f * 2.0);
    // Ties never exchange: column 0 reading 3, 3, 1 keeps row 0 first.
    ASSERT_EQ(invert({{3, 1, 0}, {3, 2, 0}, {1, 0, 1}}, inv, a), -1);
    EXPECT_EQ(a[1], 1.0);
}

TEST(Inverse, ZeroPivotsAreReported) {
    const struct {
        Matrix k;
        int pivot;
    } cases[] = {
        {{{1, 0, 0}, {0, 1e-11, 0}, {0, 0, 1}}, 1},
        {{{1, 1, 0}, {1, 1 + 1e-11, 0}, {0, 0, 1}}, 1},
        // The last pivot is tested too: a singular matrix never yields an inverse.
        {{{1, 0}, {0, 1e-11}}, 1},
        {{{1, 1}, {1, 1}}, 1},
    };
    for (const auto& c : cases) {
        std::vector<double> inv, a;
        EXPECT_EQ(invert(c.k, inv, a), c.pivot);
    }
}

TEST(Transformation, TopBlockIsTheIdentityAndProjectionFollowsTheList) {
    // m = 1: CC = inv * K21, C = [I6; -CC].
    const double inv[1] = {0.5}, K21[6] = {2, -4, 0, 1, 0, 6};
    double CC[6], C[42];
    form_cc(inv, K21, CC, 1);
    form_c(CC, C, 1);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(C[i * 6 + j], i == j ? 1.0 : 0.0);
    const double lower[6] = {-1, 2, -0.0, -0.5, -0.0, -3};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(C[36 + j], lower[j]);

    std::vector<double> a(42);
    double M2[6][6];
    project_mass({}, C, 7, a.data(), M2);
    for (const auto& row : M2)
        for (double x : row) EXPECT_EQ(x, 0.0);
    // A mass of 3 on dof 6 alone: M2 = 3 * c c^T with c the last row of C.
    project_mass({{6, 6, 3.f}}, C, 7, a.data(), M2);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_EQ(M2[i][j], lower[i] * (3.0 * lower[j]));
}

TEST(MassProperties, PointMasses) {
    // A mass of 2 at the node, then at (1, 0, 0) from it.
    double at_node[6][6] = {{2}, {0, 2}, {0, 0, 2}};
    double offset[6][6] = {{2}, {0, 2, 0, 0, 0, 2}, {0, 0, 2, 0, -2},
                           {},  {0, 0, -2, 0, 2},   {0, 2, 0, 0, 0, 2}};
    for (auto* m2 : {at_node, offset}) {
        MassProperties p = mass_properties(m2);
        EXPECT_EQ(p.mbar, 2.0);
        EXPECT_EQ(p.xg, m2 == offset ? 1.0 : 0.0);
        EXPECT_EQ(p.yg, 0.0);
        EXPECT_TRUE(std::signbit(p.yg)); // the negated zero element
        EXPECT_EQ(p.zg, 0.0);
        for (const auto& row : p.I)
            for (double x : row) EXPECT_EQ(x, 0.0);
    }
    // Unequal translational masses: the centre of gravity divides by their mean.
    double uneven[6][6] = {{1}, {0, 2, 0, 0, 0, 6}, {0, 0, 3}};
    EXPECT_EQ(mass_properties(uneven).xg, 3.0);
    double small[6][6] = {{5e-11, -5e-11, 1e-10}};
    flush_small(small);
    EXPECT_EQ(small[0][0], 0.0);
    EXPECT_EQ(small[0][1], 0.0);
    EXPECT_EQ(small[0][2], 1e-10);
}

} // namespace
