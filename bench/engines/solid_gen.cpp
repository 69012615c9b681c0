// quorvel-solid-gen: writes a free-free block of eight-node bricks (trilinear, full 2 x 2 x 2
// integration, isotropic steel, consistent mass) straight to Matrix Market, with no solver in
// between, for models larger than the solver's matrix output handles here: 100 x 100 x 100 nodes
// is 3,000,000 equations. The block's nodes lie on a regular grid, so every brick has the same
// element matrices; each column of K and M is summed from the bricks around its node as it is
// written, and nothing of the model's size is held in memory.
//
// Usage: quorvel-solid-gen NX NY NZ DIR [--size H] [--ref X,Y,Z]
//   NX NY NZ nodes along x, y, z, H the bricks' edge (default 0.01 m). Writes DIR/stiffness.mtx,
//   DIR/mass.mtx (real symmetric, lower triangle), DIR/dofs.txt ('node.component', three a
//   node), DIR/nodes.txt ('node x y z', the first node at the origin) and DIR/geometry.txt: the
//   block's rigid-body mass matrix about the point (default 0,0,0) in closed form, which the
//   consistent mass of trilinear bricks reproduces exactly.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double young = 210e9, poisson = 0.3, density = 7800.0;

using Element = std::array<std::array<double, 24>, 24>;

// The brick's stiffness: B^T C B over the eight Gauss points of the cube of edge h. Local node
// l = a + 2 b + 4 c sits at (a, b, c) h.
Element brick_stiffness(double h) {
    const double lam = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
    const double mu = young / (2 * (1 + poisson));
    Element k{};
    const double g = 1.0 / std::sqrt(3.0);
    for (int gp = 0; gp < 8; ++gp) {
        const double xi[3] = {gp & 1 ? g : -g, gp & 2 ? g : -g, gp & 4 ? g : -g};
        double dn[8][3]; // dN_l/dx
        for (int l = 0; l < 8; ++l) {
            const double s[3] = {l & 1 ? 1.0 : -1.0, l & 2 ? 1.0 : -1.0, l & 4 ? 1.0 : -1.0};
            for (int d = 0; d < 3; ++d) {
                double v = s[d] / 2; // d/dxi of (1 + s xi)/2
                for (int e = 0; e < 3; ++e)
                    if (e != d) v *= (1 + s[e] * xi[e]) / 2;
                dn[l][d] = v * 2 / h;
            }
        }
        const double w = h * h * h / 8; // det J, unit weights
        // sigma = lam tr(eps) I + 2 mu eps; k_(la,i)(lb,j) = int dN_la/dx_p C_ipjq dN_lb/dx_q
        for (int la = 0; la < 8; ++la)
            for (int lb = 0; lb < 8; ++lb)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        double v = lam * dn[la][i] * dn[lb][j] + mu * dn[la][j] * dn[lb][i];
                        if (i == j)
                            for (int p = 0; p < 3; ++p) v += mu * dn[la][p] * dn[lb][p];
                        k[static_cast<size_t>(3 * la + i)][static_cast<size_t>(3 * lb + j)] += v * w;
                    }
    }
    return k;
}

// The brick's consistent mass between local nodes a and b (each direction alike): the product
// over the axes of h/6 (2 where the two share the coordinate, 1 where not), times the density.
double brick_mass(int a, int b, double h) {
    double v = density;
    for (int d = 0; d < 3; ++d) v *= h / 6 * (((a >> d) & 1) == ((b >> d) & 1) ? 2 : 1);
    return v;
}

struct Grid {
    long long n[3];
    long long index(long long i, long long j, long long k) const { return i + n[0] * (j + n[1] * k); }
};

// Calls f(row dof, column dof, K value, M value) for the lower triangle, column by column, with
// the terms summed over the bricks the two nodes share.
template <class F>
void for_each_entry(const Grid& g, const Element& ke, double h, F&& f) {
    for (long long k = 0; k < g.n[2]; ++k)
        for (long long j = 0; j < g.n[1]; ++j)
            for (long long i = 0; i < g.n[0]; ++i) {
                const long long col_node = g.index(i, j, k);
                const long long at[3] = {i, j, k};
                for (int c = 0; c < 3; ++c)
                    for (int dk = -1; dk <= 1; ++dk)
                        for (int dj = -1; dj <= 1; ++dj)
                            for (int di = -1; di <= 1; ++di) {
                                const long long to[3] = {i + di, j + dj, k + dk};
                                bool inside = true;
                                for (int d = 0; d < 3; ++d) inside = inside && to[d] >= 0 && to[d] < g.n[d];
                                if (!inside) continue;
                                const long long row_node = g.index(to[0], to[1], to[2]);
                                if (row_node < col_node) continue;
                                // The bricks holding both nodes: origins from max - 1 to min on
                                // each axis, within the grid.
                                long long lo[3], hi[3];
                                for (int d = 0; d < 3; ++d) {
                                    lo[d] = std::max(std::max(at[d], to[d]) - 1, 0LL);
                                    hi[d] = std::min(std::min(at[d], to[d]), g.n[d] - 2);
                                }
                                for (int r = 0; r < 3; ++r) {
                                    if (row_node == col_node && r < c) continue;
                                    double kv = 0, mv = 0;
                                    for (long long ez = lo[2]; ez <= hi[2]; ++ez)
                                        for (long long ey = lo[1]; ey <= hi[1]; ++ey)
                                            for (long long ex = lo[0]; ex <= hi[0]; ++ex) {
                                                const int lc = static_cast<int>((i - ex) + 2 * (j - ey) + 4 * (k - ez));
                                                const int lr = static_cast<int>((to[0] - ex) + 2 * (to[1] - ey) +
                                                                                4 * (to[2] - ez));
                                                kv += ke[static_cast<size_t>(3 * lr + r)][static_cast<size_t>(3 * lc + c)];
                                                if (r == c) mv += brick_mass(lr, lc, h);
                                            }
                                    f(3 * row_node + r + 1, 3 * col_node + c + 1, kv, mv);
                                }
                            }
            }
}

// A Matrix Market file written through a large buffer, numbers in their shortest exact form.
class MtxWriter {
  public:
    MtxWriter(const std::string& path, long long n, long long entries) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::fprintf(f_, "%%%%MatrixMarket matrix coordinate real symmetric\n%lld %lld %lld\n", n, n, entries);
        buf_.resize(1 << 22);
    }
    ~MtxWriter() {
        flush();
        if (std::fclose(f_) != 0) {
            std::perror("close");
            std::exit(1);
        }
    }
    void add(long long row, long long col, double v) {
        if (buf_.size() - used_ < 80) flush();
        char* p = buf_.data() + used_;
        char* end = buf_.data() + buf_.size();
        p = std::to_chars(p, end, row).ptr;
        *p++ = ' ';
        p = std::to_chars(p, end, col).ptr;
        *p++ = ' ';
        p = std::to_chars(p, end, v).ptr;
        *p++ = '\n';
        used_ = static_cast<size_t>(p - buf_.data());
    }

  private:
    void flush() {
        if (used_ && std::fwrite(buf_.data(), 1, used_, f_) != used_) {
            std::perror("write");
            std::exit(1);
        }
        used_ = 0;
    }
    std::FILE* f_;
    std::vector<char> buf_;
    size_t used_ = 0;
};

int usage() {
    std::fputs("usage: quorvel-solid-gen NX NY NZ DIR [--size H] [--ref X,Y,Z]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    Grid g{{std::atoll(argv[1]), std::atoll(argv[2]), std::atoll(argv[3])}};
    const std::string dir = argv[4];
    double h = 0.01, p[3] = {0, 0, 0};
    for (int a = 5; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--size") && a + 1 < argc) h = std::atof(argv[++a]);
        else if (!std::strcmp(argv[a], "--ref") && a + 1 < argc &&
                 std::sscanf(argv[++a], "%lf,%lf,%lf", &p[0], &p[1], &p[2]) == 3) {
        } else return usage();
    }
    for (long long d : g.n)
        if (d < 2) return usage();
    const Element ke = brick_stiffness(h);
    const long long nodes = g.n[0] * g.n[1] * g.n[2], n = 3 * nodes;

    // Exact zeros are left out of the files: count what each holds first.
    long long k_entries = 0, m_entries = 0;
    for_each_entry(g, ke, h, [&](long long, long long, double kv, double mv) {
        k_entries += kv != 0;
        m_entries += mv != 0;
    });
    {
        MtxWriter K(dir + "/stiffness.mtx", n, k_entries), M(dir + "/mass.mtx", n, m_entries);
        for_each_entry(g, ke, h, [&](long long row, long long col, double kv, double mv) {
            if (kv != 0) K.add(row, col, kv);
            if (mv != 0) M.add(row, col, mv);
        });
    }
    std::FILE* dofs = std::fopen((dir + "/dofs.txt").c_str(), "w");
    std::FILE* xyz = std::fopen((dir + "/nodes.txt").c_str(), "w");
    if (!dofs || !xyz) return std::perror(dir.c_str()), 1;
    for (long long k = 0; k < g.n[2]; ++k)
        for (long long j = 0; j < g.n[1]; ++j)
            for (long long i = 0; i < g.n[0]; ++i) {
                const long long label = g.index(i, j, k) + 1;
                std::fprintf(dofs, "%lld.1\n%lld.2\n%lld.3\n", label, label, label);
                std::fprintf(xyz, "%lld %.17g %.17g %.17g\n", label, static_cast<double>(i) * h,
                             static_cast<double>(j) * h, static_cast<double>(k) * h);
            }
    if (std::fclose(dofs) != 0 || std::fclose(xyz) != 0) return std::perror(dir.c_str()), 1;

    // The box in closed form about p: mass m, centre c, inertia about c m/12 (b^2 + c^2) ...;
    // rigid motion u = t + theta x (x - p) gives M2 = [m I, -m S(d); m S(d), I_p], d = c - p,
    // S(d) v = d x v, I_p = I_c + m (|d|^2 I - d d^T).
    double len[3], d[3];
    for (int a = 0; a < 3; ++a) {
        len[a] = static_cast<double>(g.n[a] - 1) * h;
        d[a] = len[a] / 2 - p[a];
    }
    const double m = density * len[0] * len[1] * len[2];
    double M2[6][6] = {};
    const double S[3][3] = {{0, -d[2], d[1]}, {d[2], 0, -d[0]}, {-d[1], d[0], 0}};
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    for (int a = 0; a < 3; ++a) {
        M2[a][a] = m;
        for (int b = 0; b < 3; ++b) {
            M2[a][3 + b] = -m * S[a][b];
            M2[3 + a][b] = m * S[a][b];
            M2[3 + a][3 + b] = m * ((a == b ? dd : 0) - d[a] * d[b]);
        }
        const double o1 = len[(a + 1) % 3], o2 = len[(a + 2) % 3];
        M2[3 + a][3 + a] += m / 12 * (o1 * o1 + o2 * o2);
    }
    std::FILE* geo = std::fopen((dir + "/geometry.txt").c_str(), "w");
    if (!geo) return std::perror(dir.c_str()), 1;
    for (auto& row : M2) {
        for (double v : row) std::fprintf(geo, " %.17g", v);
        std::fputc('\n', geo);
    }
    if (std::fclose(geo) != 0) return std::perror(dir.c_str()), 1;
    std::printf("%lld nodes, %lld equations; K %lld entries, M %lld (lower triangle)\n", nodes, n,
                k_entries, m_entries);
    return 0;
}
