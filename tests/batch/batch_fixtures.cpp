#include "batch_fixtures.h"

#include "model/error.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const double example_k[12][12] = {
    {4, 0, 0, 0, 8, -4, -4, 0, 0, 0, 0, 0},      {0, 1, 0, -2, 0, 4, 0, -1, 0, 0, 0, -2},
    {0, 0, 1, 1, -4, 0, 0, 0, -1, 0, 2, 0},      {0, -2, 1, 7, -4, -8, 0, 2, -1, -2, 2, 4},
    {8, 0, -4, -4, 36, -8, -8, 0, 4, 0, -12, 0}, {-4, 4, 0, -8, -8, 24, 4, -4, 0, 0, 0, -12},
    {-4, 0, 0, 0, -8, 4, 4, 0, 0, 0, 0, 0},      {0, -1, 0, 2, 0, -4, 0, 1, 0, 0, 0, 2},
    {0, 0, -1, -1, 4, 0, 0, 0, 1, 0, -2, 0},     {0, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 0},
    {0, 0, 2, 2, -12, 0, 0, 0, -2, 0, 8, 0},     {0, -2, 0, 4, 0, -12, 0, 2, 0, 0, 0, 8}};

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

bool kept(Triangle t, int r, int c) {
    return t == Triangle::both || (t == Triangle::lower ? r >= c : r <= c);
}

} // namespace

const double example_M2[2][6][6] = {{{4, 0, 0, 0, 6, -3},
                                     {0, 4, 0, -6, 0, 6},
                                     {0, 0, 4, 3, -6, 0},
                                     {0, -6, 3, 15.5, -6, -12},
                                     {6, 0, -6, -6, 24.5, -6},
                                     {-3, 6, 0, -12, -6, 15.5}},
                                    {{4, 0, 0, 0, -2, 1},
                                     {0, 4, 0, 2, 0, -2},
                                     {0, 0, 4, -1, 2, 0},
                                     {0, 2, -1, 5.5, -2, -4},
                                     {-2, 0, 2, -2, 8.5, -2},
                                     {1, -2, 0, -4, -2, 5.5}}};

Dense example_stiffness() {
    Dense k(12);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) k.at(r, c) = example_k[r][c];
    return k;
}

Dense example_mass() {
    Dense m(12);
    const double diagonal[12] = {1, 1, 1, 0, 0, 0, 3, 3, 3, 0.5, 0.5, 0.5};
    for (int d = 0; d < 12; ++d) m.at(d, d) = diagonal[d];
    return m;
}

SymMatrix sym_matrix(const Dense& m) {
    big_vector<Triplet> entries;
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c)
            if (m.at(r, c) != 0.0) entries.push_back({r, c, m.at(r, c)});
    return build_symmetric(m.n, std::move(entries), false);
}

Dense frame_dense(const FrameModel& f, bool mass) {
    Dense m(static_cast<int>(f.dofs()));
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c) m.at(r, c) = frame_entry(f, mass, r, c);
    return m;
}

std::string frame_coordinates(const FrameModel& f) {
    std::string xyz;
    for (int k = 0; k < f.nodes; ++k) {
        const auto& x = f.xyz[static_cast<size_t>(k)];
        char line[120];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g\n", k + 1, x[0], x[1], x[2]);
        xyz += line;
    }
    return xyz;
}

std::string dense_text(const Dense& m) {
    std::string s;
    for (int r = 0; r < m.n; ++r) {
        for (int c = 0; c < m.n; ++c) s += number(m.at(r, c)) + " ";
        s += "\n";
    }
    return s;
}

std::string mm_coordinate(const Dense& m, Triangle t, const char* field) {
    std::string body;
    int count = 0;
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c)
            if (m.at(r, c) != 0.0 && kept(t, r, c)) {
                body += std::to_string(r + 1) + " " + std::to_string(c + 1) + " " +
                        number(m.at(r, c)) + "\n";
                ++count;
            }
    return std::string("%%MatrixMarket matrix coordinate ") + field + " " +
           (t == Triangle::both ? "general" : "symmetric") + "\n% written by the tests\n" +
           std::to_string(m.n) + " " + std::to_string(m.n) + " " + std::to_string(count) + "\n" +
           body;
}

std::string mm_array(const Dense& m, bool symmetric) {
    std::string s = std::string("%%MatrixMarket matrix array real ") +
                    (symmetric ? "symmetric" : "general") + "\n" + std::to_string(m.n) + " " +
                    std::to_string(m.n) + "\n";
    for (int c = 0; c < m.n; ++c)
        for (int r = symmetric ? c : 0; r < m.n; ++r) s += number(m.at(r, c)) + "\n";
    return s;
}

std::string coordinate_text(const Dense& m, const char* separator, Triangle t, bool node_blocks) {
    std::string s;
    for (int r = 0; r < m.n; ++r)
        for (int c = 0; c < m.n; ++c) {
            if (m.at(r, c) == 0.0) continue;
            if (node_blocks ? r / 6 < c / 6 : !kept(t, r, c)) continue;
            s += std::to_string(r / 6 + 1) + separator + std::to_string(r % 6 + 1) + separator +
                 std::to_string(c / 6 + 1) + separator + std::to_string(c % 6 + 1) + separator +
                 number(m.at(r, c)) + "\n";
        }
    return s;
}

BatchReport compute(const std::string& mass, const std::string& stiffness, long long node,
                    const std::string& mass_unit, bool exact) {
    RunRequest o;
    o.mass = mass;
    o.stiffness = stiffness;
    o.node = node;
    o.mass_unit = mass_unit;
    o.mass_divisor = mass_unit == "lbm" ? 386.0 : 1.0;
    o.exact_engine = exact;
    BatchReport report;
    compute_report(o, report);
    return report;
}

RunResult run_batch(const std::vector<std::string>& args, const std::string& dir) {
    // The shell reads the command from standard input and replaces itself with the program,
    // which then finds its standard input at its end.
    std::string command = "exec '" QUORVEL_BATCH_EXE "'";
    for (const std::string& a : args) {
        std::string quoted;
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " '" + quoted + "'";
    }
    return run_program("/bin/sh", dir, command + "\n");
}

double relative_difference(const double a[6][6], const double b[6][6]) {
    double worst = 0.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            worst = std::fmax(worst, std::fabs(a[i][j] - b[i][j]) /
                                         std::sqrt(std::fabs(b[i][i] * b[j][j])));
    return worst;
}

DenseModel released_beam() {
    FrameShape shape;
    shape.nx = 2, shape.ny = shape.nz = 1;
    make_exact(shape);
    const FrameModel one = build_frame(shape);
    const Dense k = frame_dense(one, false), m = frame_dense(one, true);
    Dense K(30), M(30);
    for (int beam = 0; beam < 4; ++beam) {
        Dense e = k;
        if (beam == 2) { // the end moment about y at its first node released: condensed out
            const int b = 4;
            for (int r = 0; r < 12; ++r)
                for (int c = 0; c < 12; ++c)
                    if (r != b && c != b) e.at(r, c) -= k.at(r, b) * k.at(b, c) / k.at(b, b);
            for (int d = 0; d < 12; ++d) e.at(b, d) = e.at(d, b) = 0.0;
        }
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c) {
                K.at(6 * beam + r, 6 * beam + c) += e.at(r, c);
                M.at(6 * beam + r, 6 * beam + c) += m.at(r, c);
            }
    }
    return {K, M};
}

DenseModel rotations_mechanism() {
    const Dense k = example_stiffness(), m = example_mass();
    Dense K(18), M(18);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) K.at(r, c) = k.at(r, c), M.at(r, c) = m.at(r, c);
    auto spring = [&](const std::vector<std::pair<int, double>>& dofs, double stiffness) {
        for (const auto& [a, ca] : dofs)
            for (const auto& [b, cb] : dofs) K.at(a, b) += stiffness * ca * cb;
    };
    for (int d : {0, 1, 2, 5}) spring({{6 + d, 1.0}, {12 + d, -1.0}}, 1e6);
    spring({{9, 1.0}, {15, -1.0}, {16, -1.0}}, 1e6);
    for (int d = 12; d < 18; ++d) M.at(d, d) = 1.0;
    return {K, M};
}

// The worked example's stiffness with K22 (node 2's block) less a little more than its softest
// motion's stiffness, so that scaled to a unit diagonal it has an eigenvalue of about -2e-11, far
// above round-off but within the shift the search for a mechanism factorises with.
Dense slightly_negative_stiffness() {
    const Dense K = example_stiffness();
    Dense slightly = K;
    Eigen::Matrix<double, 6, 6> S;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            S(i, j) = K.at(6 + i, 6 + j) / std::sqrt(K.at(6 + i, 6 + i) * K.at(6 + j, 6 + j));
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> softest(S);
    const double take = softest.eigenvalues()(0) + 2e-11;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            slightly.at(6 + i, 6 + j) -= take * softest.eigenvectors()(i, 0) *
                                         softest.eigenvectors()(j, 0) *
                                         std::sqrt(K.at(6 + i, 6 + i) * K.at(6 + j, 6 + j));
    return slightly;
}

long long TouchingBlocks::label(int part, int i, int j, int k) const {
    if (part == 1) {
        i += offset[0], j += offset[1], k += offset[2];
        if (!in_first(i, j, k)) return 1001 + i + 100 * j + 10000 * k;
    }
    return 1 + i + (n + 1) * (j + (n + 1) * k);
}

std::map<long long, std::array<int, 3>> TouchingBlocks::loose() const {
    std::map<long long, std::array<int, 3>> out;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                if (!in_first(i + offset[0], j + offset[1], k + offset[2]))
                    out[label(1, i, j, k)] = {i + offset[0], j + offset[1], k + offset[2]};
    return out;
}

std::string TouchingBlocks::deck() const {
    std::map<long long, std::array<int, 3>> nodes;
    for (int part = 0; part < 2; ++part)
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    const int* o = part ? offset : nullptr;
                    nodes[label(part, i, j, k)] = {i + (o ? o[0] : 0), j + (o ? o[1] : 0),
                                                   k + (o ? o[2] : 0)};
                }
    std::string s = "*NODE\n";
    char line[200];
    for (const auto& [l, g] : nodes) {
        std::snprintf(line, sizeof line, "%lld, %.17g, %.17g, %.17g\n", l, g[0] * h, g[1] * h,
                      g[2] * h);
        s += line;
    }
    s += "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
    int e = 0;
    for (int part = 0; part < 2; ++part)
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    auto at = [&](int di, int dj, int dk) {
                        return label(part, i + di, j + dj, k + dk);
                    };
                    std::snprintf(line, sizeof line,
                                  "%d, %lld, %lld, %lld, %lld, %lld, %lld, %lld, %lld\n", ++e,
                                  at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0), at(0, 0, 1),
                                  at(1, 0, 1), at(1, 1, 1), at(0, 1, 1));
                    s += line;
                }
    s += "*MATERIAL, NAME=AL\n*ELASTIC\n70000000000., 0.33\n*DENSITY\n2700.\n"
         "*SOLID SECTION, ELSET=EALL, MATERIAL=AL\n"
         "*STEP\n*FREQUENCY, SOLVER=MATRIXSTORAGE\n*END STEP\n";
    return s;
}

std::string TouchingBlocks::support() const {
    return std::to_string(label(0, 0, 0, 0)) + ":123," + std::to_string(label(0, n, 0, 0)) +
           ":23," + std::to_string(label(0, 0, n, 0)) + ":3";
}

std::string refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind, ErrorKind::input) << e.message;
        return e.message;
    }
    return "(accepted)";
}

std::vector<long long> labels_in(const std::string& list) {
    std::vector<long long> out;
    for (size_t k = 0; k < list.size();) {
        if (!std::isdigit(static_cast<unsigned char>(list[k]))) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < list.size() && std::isdigit(static_cast<unsigned char>(list[end]))) ++end;
        out.push_back(std::stoll(list.substr(k, end - k)));
        k = end;
    }
    return out;
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool solve(const TempDir& dir, const std::string& deck) {
    const std::string ccx = find_on_path("ccx");
    if (ccx.empty()) return false;
    write_file(dir / "job.inp", deck);
    const std::string command =
        "cd '" + dir.path + "' && OMP_NUM_THREADS=1 '" + ccx + "' -i job > ccx.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "ccx.log");
    for (const char* f : {"job.sti", "job.mas", "job.dof"})
        EXPECT_TRUE(file_exists(dir / f)) << f << "\n" << read_file(dir / "ccx.log");
    return true;
}

IllConditionedChain ill_conditioned_chain(int nodes, double g) {
    const int chain = nodes - 1, n = 6 * nodes;
    IllConditionedChain c{Dense(n), Dense(n)};
    const double k = 1e6;
    std::vector<double> V(static_cast<size_t>(chain * chain), 0.0), A = V;
    for (int i = 0; i < chain; ++i) {
        V[static_cast<size_t>(i * chain + i)] = 1.0;
        if (i + 1 < chain) V[static_cast<size_t>(i * chain + i + 1)] = -g;
    }
    for (int i = 0; i < chain; ++i)
        for (int j = 0; j < chain; ++j)
            for (int r = 0; r < chain; ++r)
                A[static_cast<size_t>(i * chain + j)] += k * V[static_cast<size_t>(r * chain + i)] *
                                                         V[static_cast<size_t>(r * chain + j)];
    // E maps u to the relative motions; K = E^T A E component by component.
    for (int d = 0; d < 6; ++d) {
        auto a = [&](int i, int j) {
            if (d < 3) return i == j ? k : 0.0;
            return A[static_cast<size_t>(i * chain + j)];
        };
        for (int i = 0; i <= chain; ++i)
            for (int j = 0; j <= chain; ++j) {
                // e_i = u_{i+1} - u_0 for i < chain: E[i][0] = -1, E[i][i+1] = 1.
                double sum = 0.0;
                for (int p = 0; p < chain; ++p)
                    for (int q = 0; q < chain; ++q) {
                        const double ep = i == 0 ? -1.0 : (p == i - 1 ? 1.0 : 0.0);
                        const double eq = j == 0 ? -1.0 : (q == j - 1 ? 1.0 : 0.0);
                        sum += ep * a(p, q) * eq;
                    }
                c.K.at(6 * i + d, 6 * j + d) = sum;
            }
        for (int i = 0; i <= chain; ++i) c.M.at(6 * i + d, 6 * i + d) = d < 3 ? 1.0 : 0.5;
    }
    return c;
}
