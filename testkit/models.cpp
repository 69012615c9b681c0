#include "models.h"

#include <cstddef>
#include <random>

namespace {

constexpr int nx = 5, ny = 10;

// Stiffness of a beam along its own x axis, 12 x 12, dofs (u v w rx ry rz) at both ends.
void beam_local(double len, double k[12][12]) {
    const double E = 2.1e11, G = 8.1e10, A = 1.2e-2, Iy = 1.1e-4, Iz = 0.9e-4, J = 1.6e-4;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) k[i][j] = 0.0;
    auto put = [&](int i, int j, double v) {
        k[i][j] += v;
        if (i != j) k[j][i] += v;
    };
    const double ea = E * A / len, gj = G * J / len;
    put(0, 0, ea), put(6, 6, ea), put(0, 6, -ea);
    put(3, 3, gj), put(9, 9, gj), put(3, 9, -gj);
    const double l2 = len * len, l3 = l2 * len;
    // Bending in the x-y plane (v, rz).
    put(1, 1, 12 * E * Iz / l3), put(7, 7, 12 * E * Iz / l3), put(1, 7, -12 * E * Iz / l3);
    put(1, 5, 6 * E * Iz / l2), put(1, 11, 6 * E * Iz / l2);
    put(5, 7, -6 * E * Iz / l2), put(7, 11, -6 * E * Iz / l2);
    put(5, 5, 4 * E * Iz / len), put(11, 11, 4 * E * Iz / len), put(5, 11, 2 * E * Iz / len);
    // Bending in the x-z plane (w, ry).
    put(2, 2, 12 * E * Iy / l3), put(8, 8, 12 * E * Iy / l3), put(2, 8, -12 * E * Iy / l3);
    put(2, 4, -6 * E * Iy / l2), put(2, 10, -6 * E * Iy / l2);
    put(4, 8, 6 * E * Iy / l2), put(8, 10, 6 * E * Iy / l2);
    put(4, 4, 4 * E * Iy / len), put(10, 10, 4 * E * Iy / len), put(4, 10, 2 * E * Iy / len);
}

// Adds a beam from node p to node q along global axis `axis` (0, 1, 2) to K.
void add_beam(std::vector<double>& K, int n, int p, int q, int axis, double len) {
    double kl[12][12];
    beam_local(len, kl);
    // Rows of R: the beam's local axes in global coordinates (right-handed).
    const double R[3][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                               {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
                               {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
    const double(*r)[3] = R[axis];
    // T = diag(R, R, R, R); K_global = T^T K_local T.
    double T[12][12] = {};
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) T[3 * b + i][3 * b + j] = r[i][j];
    double kt[12][12], kg[12][12];
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            double s = 0;
            for (int l = 0; l < 12; ++l) s += kl[i][l] * T[l][j];
            kt[i][j] = s;
        }
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            double s = 0;
            for (int l = 0; l < 12; ++l) s += T[l][i] * kt[l][j];
            kg[i][j] = s;
        }
    const int dof[12] = {6 * p, 6 * p + 1, 6 * p + 2, 6 * p + 3, 6 * p + 4, 6 * p + 5,
                         6 * q, 6 * q + 1, 6 * q + 2, 6 * q + 3, 6 * q + 4, 6 * q + 5};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            K[static_cast<size_t>(dof[i]) * n + static_cast<size_t>(dof[j])] += kg[i][j];
}

} // namespace

std::vector<double> frame_stiffness(int n, unsigned seed) {
    const int nodes = n / 6;
    const int storeys = (nodes + nx * ny - 1) / (nx * ny);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> spread(0.8, 1.25);
    std::vector<double> dx(nx), dy(ny), dz(storeys);
    for (double& d : dx) d = 4.0 * spread(rng);
    for (double& d : dy) d = 3.0 * spread(rng);
    for (double& d : dz) d = 3.5 * spread(rng);
    std::vector<double> K(static_cast<size_t>(n) * n, 0.0);
    auto id = [](int i, int j, int k) { return i + nx * (j + ny * k); };
    for (int node = 0; node < nodes; ++node) {
        const int i = node % nx, j = node / nx % ny, k = node / (nx * ny);
        if (i + 1 < nx && id(i + 1, j, k) < nodes) add_beam(K, n, node, id(i + 1, j, k), 0, dx[i]);
        if (j + 1 < ny && id(i, j + 1, k) < nodes) add_beam(K, n, node, id(i, j + 1, k), 1, dy[j]);
        if (id(i, j, k + 1) < nodes) add_beam(K, n, node, id(i, j, k + 1), 2, dz[k]);
    }
    return K;
}

std::vector<double> dense_stiffness(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> coupling(-1.0, 1.0), diag(1.0, 2.0);
    const double scale = 1e6;
    std::vector<double> K(static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c) {
            const double v = r == c ? n * diag(rng) * scale : coupling(rng) * scale;
            K[static_cast<size_t>(r) * n + c] = K[static_cast<size_t>(c) * n + r] = v;
        }
    return K;
}

std::vector<double> lumped_mass(int n, unsigned seed) {
    std::mt19937_64 rng(seed + 17);
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    std::vector<double> M(static_cast<size_t>(n) * n, 0.0);
    for (int node = 0; node < n / 6; ++node) {
        const double mass = 250.0 * spread(rng), rotary = 2.0 * spread(rng);
        for (int d = 0; d < 6; ++d) {
            const size_t k = static_cast<size_t>(6 * node + d);
            M[k * n + k] = d < 3 ? mass : rotary;
        }
    }
    return M;
}
