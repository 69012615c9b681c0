// Physics check: a free-free frame of beams whose rigid-body mass properties follow from the
// node coordinates alone. The whole reduction runs through the condensation of a real run.
#include "reduction/condense.h"
#include "report/report.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

const Vec3 nodes[] = {{0, 0, 0}, {2, 0, 0}, {2, 1.5, 0}, {0.5, 1, 1.75}, {-1, 0.5, 0.5}};
const int elements[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {3, 4}, {4, 0}};
const double node_mass[] = {1.5, 2.25, 0.75, 3.0, 1.25};
const double node_rotary[] = {0.125, 0.25, 0.5, 0.0625, 0.375}; // about each axis
constexpr int nn = 5, n = 6 * nn;

Vec3 cross(Vec3 a, Vec3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 unit(Vec3 a) {
    double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / l, a[1] / l, a[2] / l};
}

// Global stiffness of the frame: 3D beam elements (axial, torsion, bending in two planes).
std::vector<double> frame_stiffness() {
    const double E = 200.0, G = 80.0, A = 3.0, Iy = 2.0, Iz = 1.5, J = 1.0;
    std::vector<double> K(n * n, 0.0);
    for (const auto& el : elements) {
        const Vec3 p = nodes[el[0]], q = nodes[el[1]];
        const Vec3 d = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const Vec3 ex = unit(d);
        const Vec3 ey = unit(cross(std::fabs(ex[2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0}, ex));
        const Vec3 ez = cross(ex, ey);
        double k[12][12] = {};
        auto put = [&](int a, int b, double v) { k[a][b] = k[b][a] = v; };
        put(0, 0, E * A / L), put(6, 6, E * A / L), put(0, 6, -E * A / L);
        put(3, 3, G * J / L), put(9, 9, G * J / L), put(3, 9, -G * J / L);
        // Bending about local z: v (1, 7) and rotation z (5, 11).
        const double bz = E * Iz / (L * L * L);
        put(1, 1, 12 * bz), put(7, 7, 12 * bz), put(1, 7, -12 * bz);
        put(1, 5, 6 * L * bz), put(1, 11, 6 * L * bz), put(5, 7, -6 * L * bz),
            put(7, 11, -6 * L * bz);
        put(5, 5, 4 * L * L * bz), put(11, 11, 4 * L * L * bz), put(5, 11, 2 * L * L * bz);
        // Bending about local y: w (2, 8) and rotation y (4, 10).
        const double by = E * Iy / (L * L * L);
        put(2, 2, 12 * by), put(8, 8, 12 * by), put(2, 8, -12 * by);
        put(2, 4, -6 * L * by), put(2, 10, -6 * L * by), put(4, 8, 6 * L * by),
            put(8, 10, 6 * L * by);
        put(4, 4, 4 * L * L * by), put(10, 10, 4 * L * L * by), put(4, 10, 2 * L * L * by);
        // K = R^T k R with R the local axes (rows) repeated on the four 3-vectors.
        const Vec3 R[3] = {ex, ey, ez};
        double t[12][12] = {};
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) t[3 * b + i][3 * b + j] = R[i][j];
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b) {
                double sum = 0;
                for (int i = 0; i < 12; ++i)
                    for (int j = 0; j < 12; ++j) sum += t[i][a] * k[i][j] * t[j][b];
                int ga = 6 * el[a / 6] + a % 6, gb = 6 * el[b / 6] + b % 6;
                K[ga * n + gb] += sum;
            }
    }
    return K;
}

// The rigid-body mass matrix about node r from the geometry: sum over nodes of D^T M D, where D
// carries the six motions of node r to the node (u = u_r + theta x (p - p_r)).
void geometric_mass(int r, double M2[6][6]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) M2[i][j] = 0;
    for (int k = 0; k < nn; ++k) {
        const Vec3 p = {nodes[k][0] - nodes[r][0], nodes[k][1] - nodes[r][1],
                        nodes[k][2] - nodes[r][2]};
        double D[6][6] = {};
        for (int i = 0; i < 6; ++i) D[i][i] = 1;
        // theta x p = -[p]x theta
        D[0][4] = p[2], D[0][5] = -p[1];
        D[1][3] = -p[2], D[1][5] = p[0];
        D[2][3] = p[1], D[2][4] = -p[0];
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                for (int d = 0; d < 6; ++d)
                    M2[i][j] += D[d][i] * (d < 3 ? node_mass[k] : node_rotary[k]) * D[d][j];
    }
}

TEST(Frame, RigidBodyMassMatchesTheGeometry) {
    const std::vector<double> K = frame_stiffness();
    for (int node : {1, 4}) {
        SCOPED_TRACE(node);
        ModelStore s;
        s.out = std::fopen("/dev/null", "w");
        s.n = n;
        s.nrg = s.d2 = 6;
        s.nmds = n - 6;
        s.rnn = node;
        for (int i = 0; i < 6; ++i) s.iret[i] = 6 * (node - 1) + i;
        s.stiff = K;
        for (int k = 0; k < nn; ++k)
            for (int d = 0; d < 6; ++d) {
                float v = static_cast<float>(d < 3 ? node_mass[k] : node_rotary[k]);
                s.mass.push_back({6 * k + d, 6 * k + d, v});
            }
        s.mnz = static_cast<int>(s.mass.size()) - 1;
        ASSERT_EQ(condense(s, CondenseWatch()).status, CondenseStatus::done);
        std::fclose(s.out);

        double expected[6][6];
        geometric_mass(node - 1, expected);
        double scale = 0;
        for (const auto& row : expected)
            for (double x : row) scale = std::max(scale, std::fabs(x));
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                EXPECT_NEAR(s.M2[i][j], expected[i][j], 1e-9 * scale) << i << j;

        // Centre of gravity and inertia about it, straight from the point masses.
        double total = 0;
        Vec3 cg = {0, 0, 0};
        for (int k = 0; k < nn; ++k) {
            total += node_mass[k];
            for (int a = 0; a < 3; ++a) cg[a] += node_mass[k] * (nodes[k][a] - nodes[node - 1][a]);
        }
        for (double& c : cg) c /= total;
        double inertia[3][3] = {};
        for (int k = 0; k < nn; ++k) {
            Vec3 p;
            for (int a = 0; a < 3; ++a) p[a] = nodes[k][a] - nodes[node - 1][a] - cg[a];
            const double p2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    inertia[a][b] += node_mass[k] * ((a == b ? p2 : 0) - p[a] * p[b]) +
                                     (a == b ? node_rotary[k] : 0);
        }
        const MassProperties props = mass_properties(s.M2);
        EXPECT_NEAR(props.mbar, total, 1e-9 * total);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR((a == 0 ? props.xg : a == 1 ? props.yg : props.zg), cg[a], 1e-9 * 3.0);
        // The reported off-diagonal terms are those of the inertia tensor with the products of
        // inertia negated: -sum m p_a p_b.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(props.I[a][b], inertia[a][b], 1e-9 * 30.0) << a << b;
    }
}

} // namespace
