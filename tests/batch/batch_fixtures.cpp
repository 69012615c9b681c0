#include "batch_fixtures.h"

#include <cmath>
#include <cstdio>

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
    BatchOptions o;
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
