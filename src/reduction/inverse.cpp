// The dense inverse: Gaussian elimination with successive row exchanges, the identity carried
// along, then back substitution. The result is bit for bit that of the plain triple loops: every
// element sees the same operations in the same order. The speed comes from
//  - row exchanges recorded in a permutation instead of moving whole rows;
//  - the updates of up to `panel` steps applied together to each element, a block of columns at a
//    time (each element still takes the steps one after the other, in step order);
//  - the carried identity kept with its columns in pivot order, so that it stays lower
//    triangular and the zeros to the right of each pivot row are never touched;
//  - skipping updates that provably change no bit (see below);
//  - vector instructions and both processor cores.
//
// Skipping. After the first step every row below the pivot has been flushed, so it holds no
// negative zero and no magnitude below 1e-10 other than +0; the carried identity never holds a
// negative zero (it starts with +0 and 1, and a sum is -0 only when both terms are). Under these
// conditions an update whose term is a zero of either sign (a zero multiplier, a zero entry of
// the pivot row, a structural zero of the identity) leaves the element as it was, flush
// included, provided the other factor is finite. Before each panel of steps the growth of the
// largest magnitudes in play is bounded; if the bound cannot rule out an overflow, the remaining
// steps run as plain loops, which skip nothing. The back substitution skips the zero tail of a
// row of the reduced matrix while the values it would multiply are finite.
#include "model/at_once.h"
#include "reduction/inverse_kernels.h"
#include "reduction/reduction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int panel = 64;        // steps carried together into the rest of the matrix
constexpr int base_panel = 16;   // columns within a panel eliminated one step at a time
constexpr int row_chunk = 128;   // rows whose step lists are gathered at once
constexpr int parallel_min = 64; // fewer columns than this stay on one thread

void (*progress)(double done) = nullptr;

void report(double done) {
    if (progress) progress(done);
}

// Runs part(0) and part(1), on two threads when `split` is set.
template <class F> void both(bool split, F part) {
    if (!split) {
        part(0);
        part(1);
        return;
    }
    at_once([&part] { part(0); }, [&part] { part(1); });
}

// The point that splits [lo, hi) into two parts, aligned to `align` columns.
int split_point(int lo, int hi, int align) {
    int mid = lo + (hi - lo) / 2;
    mid -= mid % align;
    return std::clamp(mid, lo, hi);
}

struct Inverse {
    double* a;
    double* x;
    int m;
    size_t w;
    const InverseKernels* kern;

    std::vector<int> perm;    // position -> stored row (of a and x alike)
    std::vector<int> label;   // stored row -> column of its unit entry in the identity
    std::vector<int> column;  // pivot position -> column of the inverse it stands for
    std::vector<int> a_last;  // stored row -> bound on the last non-zero column of a
    std::vector<int> x_first; // stored row -> bound on the first non-zero position column of x
    std::vector<double> held; // stored row * panel + (t - k0): entry of column t at step t
    double piv[panel] = {};   // pivots of the steps k0 .. k0 + panel - 1
    int k0 = 0;               // first step of the current panel
    double amax = 0.0;        // bound on the magnitudes of the rows of a still to be reduced
    double xmax = 0.0;        // bound on the magnitudes of x

    double* arow(int pos) const { return a + static_cast<size_t>(perm[pos]) * w; }
    double* xrow(int pos) const { return x + static_cast<size_t>(perm[pos]) * w; }
    double& heldv(int pos, int t) {
        return held[static_cast<size_t>(perm[pos]) * panel + static_cast<size_t>(t - k0)];
    }

    // Row search for column s: every row below whose entry is strictly larger in magnitude than
    // the largest so far is exchanged with row s, in the order met.
    void row_search(int s) {
        double big = std::fabs(arow(s)[s]);
        for (int r = s + 1; r < m; ++r) {
            const double v = std::fabs(a[static_cast<size_t>(perm[r]) * w + s]);
            if (v > big) {
                big = v;
                std::swap(perm[r], perm[s]);
            }
        }
    }

    // Row s becomes the pivot row of step s: its unit entry takes position column s.
    void assign(int s) {
        const int ps = perm[s];
        x[static_cast<size_t>(ps) * w + s] = 1.0;
        column[s] = label[ps];
        x_first[ps] = std::min(x_first[ps], s);
    }

    // The bounds on the envelopes of row r after step s has reached it.
    void widen(int r, int s) {
        const int pr = perm[r], ps = perm[s];
        a_last[pr] = std::max(a_last[pr], a_last[ps]);
        x_first[pr] = std::min(x_first[pr], x_first[ps]);
    }

    bool step0();
    bool bounded(int steps) const;
    int factor(int k, int e);
    int factor_base(int k, int e);
    void reached(int k, int e, int first, int last, struct Reached& out);
    template <class Prepare, class Run>
    void each_reached(int k, int e, int c0, int c1, Prepare prepare, Run run);
    void apply_a(int k, int e, int c0, int c1, double* top);
    void apply_x(int k, int e, int c0, int c1, double* top);
    void carry_panel(int e, int c0);
    void to_positions(int assigned);
    int plain_from(int k);
    void back_substitution();
};

bool all_finite(const double* p, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(p[i]) <= DBL_MAX)) return false;
    return true;
}

// The first elimination step, on every row and column: it flushes every row below the pivot
// whatever its multiplier. Returns false on a zero pivot.
bool Inverse::step0() {
    row_search(0);
    const double p = arow(0)[0];
    if (m > 1 && std::fabs(p) < 1e-200) return false;
    assign(0);
    const double* u = arow(0);
    const double* v = xrow(0);
    amax = 0.0;
    xmax = 1.0;
    for (int r = 1; r < m; ++r) {
        const double ar = arow(r)[0];
        const double f = ar / p;
        double* xr = xrow(r);
        xr[0] = xr[0] + (-v[0] * ar) / p;
        xmax = std::max(xmax, std::fabs(xr[0]));
        kern->eliminate(arow(r), &u, &f, 1, 0, m, &amax);
        x_first[perm[r]] = 0;
    }
    // The envelopes of the reduced rows, read off the rows themselves.
    for (int r = 1; r < m; ++r) {
        const double* ar = arow(r);
        int last = m - 1;
        while (last >= 0 && ar[last] == 0.0) --last;
        a_last[perm[r]] = last;
    }
    return true;
}

// Whether `steps` more steps can be taken without any value in play overflowing: per step the
// magnitudes of a at most double (the multipliers are at most 1 in magnitude) and those of x at
// most triple, and the largest product formed is one of each.
bool Inverse::bounded(int steps) const {
    const double limit = DBL_MAX / 16;
    const double ab = std::ldexp(amax, steps), xb = std::ldexp(xmax, 2 * steps);
    return ab <= limit && xb <= limit && ab * xb <= limit;
}

// Steps k .. e-1, one at a time, on columns k .. e-1 only. Returns the step whose pivot is zero,
// or -1; either way every step taken has reached every row in those columns.
int Inverse::factor_base(int k, int e) {
    for (int s = k; s < e; ++s) {
        row_search(s);
        const double p = arow(s)[s];
        if (s + 1 < m && std::fabs(p) < 1e-200) return s;
        assign(s);
        piv[s - k0] = p;
        const double* u = arow(s);
        for (int r = s + 1; r < m; ++r) {
            double* ar = arow(r);
            const double ari = ar[s];
            heldv(r, s) = ari;
            if (ari == 0.0) continue;
            const double f = ari / p;
            kern->eliminate(ar, &u, &f, 1, s, e, &amax);
            widen(r, s);
        }
    }
    return -1;
}

// Steps k .. e-1 on columns k .. e-1, splitting the columns in two: the left half is factored,
// its steps are carried into the right half, then the right half is factored. On a zero pivot at
// step s, steps k .. s-1 have reached every row in columns k .. e-1.
int Inverse::factor(int k, int e) {
    if (e - k <= base_panel) return factor_base(k, e);
    const int mid = k + (e - k) / 2;
    int bad = factor(k, mid);
    if (bad >= 0) {
        apply_a(k, bad, mid, e, &amax);
        return bad;
    }
    apply_a(k, mid, mid, e, &amax);
    return factor(mid, e);
}

// Where the n-th step of the i-th row of a chunk keeps its values.
size_t slot(int i, int n) {
    return static_cast<size_t>(i) * panel + static_cast<size_t>(n);
}

// The rows first .. last-1 (at most row_chunk) that steps k .. e-1 reach, each with the list of
// those steps: a step reaches a row through a non-zero entry in its column, and a pivot row only
// by the steps before it.
struct Reached {
    int rows = 0;
    int row[row_chunk];
    int count[row_chunk];
    int step[row_chunk][panel];
};

void Inverse::reached(int k, int e, int first, int last, Reached& out) {
    out.rows = 0;
    for (int r = first; r < last; ++r) {
        int* steps = out.step[out.rows];
        int n = 0;
        for (int t = k; t < std::min(r, e); ++t)
            if (heldv(r, t) != 0.0) steps[n++] = t;
        if (n == 0) continue;
        out.row[out.rows] = r;
        out.count[out.rows] = n;
        ++out.rows;
    }
}

// Walks the rows that steps k .. e-1 reach, a chunk of rows at a time: prepare(i, n, r, t) for
// the n-th step t reaching row r, the i-th reached row of the chunk, then run(i, row, steps, cb,
// ce) for each block of columns [cb, ce) of [c0, c1), the rows in order within a block (so that a
// pivot row is complete in a block before the rows after it use it). The blocks keep the pivot
// rows' part of a block in the cache while the rows go by.
template <class Prepare, class Run>
void Inverse::each_reached(int k, int e, int c0, int c1, Prepare prepare, Run run) {
    const int block = std::max(64, (4096 / std::max(e - k, 1)) / 32 * 32);
    auto reach = std::make_unique<Reached>();
    for (int first = k + 1; first < m; first += row_chunk) {
        reached(k, e, first, std::min(m, first + row_chunk), *reach);
        for (int i = 0; i < reach->rows; ++i)
            for (int n = 0; n < reach->count[i]; ++n)
                prepare(i, n, reach->row[i], reach->step[i][n]);
        for (int cb = c0; cb < c1; cb += block)
            for (int i = 0; i < reach->rows; ++i)
                run(i, reach->row[i], reach->count[i], cb, std::min(c1, cb + block));
    }
}

// Steps k .. e-1 (of the current panel, pivots and multipliers recorded) carried into columns
// c0 .. c1-1 of a, all at or right of column e: the pivot rows k+1 .. e-1, each by the steps
// before it, and every row below. Zero multipliers are skipped, and so are the columns past
// the envelope of a row.
void Inverse::apply_a(int k, int e, int c0, int c1, double* top) {
    if (c0 >= c1) return;
    std::vector<double> f(static_cast<size_t>(row_chunk) * panel);
    std::vector<const double*> u(static_cast<size_t>(row_chunk) * panel);
    each_reached(
        k, e, c0, c1,
        [&](int i, int n, int r, int t) {
            f[slot(i, n)] = heldv(r, t) / piv[t - k0];
            u[slot(i, n)] = arow(t);
        },
        [&](int i, int r, int steps, int cb, int ce) {
            const int hi = std::min(ce, a_last[perm[r]] + 1);
            if (hi > cb)
                kern->eliminate(arow(r), &u[slot(i, 0)], &f[slot(i, 0)], steps, cb, hi, top);
        });
}

// Steps k .. e-1 carried into position columns c0 .. c1-1 of x: the pivot rows k+1 .. e-1 by the
// steps before them, and every row below. A step reaches only the columns up to its own, and
// none left of the first non-zero of its pivot row.
void Inverse::apply_x(int k, int e, int c0, int c1, double* top) {
    if (c0 >= c1) return;
    std::vector<double> ar(static_cast<size_t>(row_chunk) * panel);
    std::vector<double> pv(static_cast<size_t>(row_chunk) * panel);
    std::vector<const double*> v(static_cast<size_t>(row_chunk) * panel);
    each_reached(
        k, e, c0, c1,
        [&](int i, int n, int r, int t) {
            ar[slot(i, n)] = heldv(r, t);
            pv[slot(i, n)] = piv[t - k0];
            v[slot(i, n)] = xrow(t);
        },
        [&](int i, int r, int steps, int cb, int ce) {
            const int lo = std::max(cb, x_first[perm[r]]), hi = std::min(ce, std::min(r, e));
            if (hi > lo)
                kern->carry(xrow(r), &v[slot(i, 0)], &ar[slot(i, 0)], &pv[slot(i, 0)], steps, lo,
                            hi, top);
        });
}

// Steps k0 .. e-1 carried into the rest of a (columns from c0 on) and into x, on both cores:
// each takes one half of the columns of a and one half of the columns of x.
void Inverse::carry_panel(int e, int c0) {
    int a_end = c0;
    for (int t = k0; t < e; ++t) a_end = std::max(a_end, std::min(m, a_last[perm[t]] + 1));
    for (int r = e; r < m; ++r) a_end = std::max(a_end, std::min(m, a_last[perm[r]] + 1));
    int x_begin = e;
    for (int r = k0; r < m; ++r) x_begin = std::min(x_begin, x_first[perm[r]]);
    const int a_mid = split_point(c0, a_end, 32), x_mid = split_point(x_begin, e, 32);
    const bool split = (a_end - c0) + (e - x_begin) >= parallel_min;
    double atop[2] = {amax, amax}, xtop[2] = {xmax, xmax};
    both(split, [&](int part) {
        apply_a(k0, e, part ? a_mid : c0, part ? a_end : a_mid, &atop[part]);
        apply_x(k0, e, part ? x_mid : x_begin, part ? e : x_mid, &xtop[part]);
    });
    amax = std::max(atop[0], atop[1]);
    xmax = std::max(xtop[0], xtop[1]);
}

// Moves the rows to their positions and x to the columns of the inverse, after `assigned` steps
// have fixed the pivot rows 0 .. assigned-1: the rows not yet pivots regain their unit entry.
void Inverse::to_positions(int assigned) {
    std::vector<int> unit(static_cast<size_t>(m), -1);
    for (int i = assigned; i < m; ++i) unit[i] = label[perm[i]];
    std::vector<double> tmp(w);
    std::vector<char> done(static_cast<size_t>(m), 0);
    for (double* mat : {a, x}) {
        std::fill(done.begin(), done.end(), 0);
        for (int i = 0; i < m; ++i) {
            if (done[i] || perm[i] == i) continue;
            std::memcpy(tmp.data(), mat + static_cast<size_t>(i) * w, w * sizeof(double));
            int j = i;
            for (;;) {
                done[j] = 1;
                const int from = perm[j];
                double* to = mat + static_cast<size_t>(j) * w;
                if (from == i) {
                    std::memcpy(to, tmp.data(), w * sizeof(double));
                    break;
                }
                std::memcpy(to, mat + static_cast<size_t>(from) * w, w * sizeof(double));
                j = from;
            }
        }
    }
    for (int i = 0; i < m; ++i) perm[i] = i;
    const int cols = std::min(assigned, m);
    auto scatter = [&](int part) {
        std::vector<double> out(w);
        const int lo = part ? m / 2 : 0, hi = part ? m : m / 2;
        for (int i = lo; i < hi; ++i) {
            double* xi = x + static_cast<size_t>(i) * w;
            // (Once every step has a pivot the columns are a permutation: all get written.)
            if (cols < m) std::fill(out.begin(), out.end(), 0.0);
            for (int c = 0; c < cols; ++c) out[column[c]] = xi[c];
            if (unit[i] >= 0) out[unit[i]] = 1.0;
            std::memcpy(xi, out.data(), w * sizeof(double));
        }
    };
    both(m >= 256, scatter);
}

// The plain loops from step k on, with the rows at their positions and x in the columns of the
// inverse; used when a value in play may not be finite, where no update may be skipped.
int Inverse::plain_from(int k) {
    auto at = [this](double* mat, int r, int c) -> double& {
        return mat[static_cast<size_t>(r) * w + static_cast<size_t>(c)];
    };
    for (int i = k; i < m; ++i) {
        double big = std::fabs(at(a, i, i));
        for (int r = i + 1; r < m; ++r) {
            if (std::fabs(at(a, r, i)) > big) {
                big = std::fabs(at(a, r, i));
                std::swap_ranges(&at(a, r, 0), &at(a, r, 0) + m, &at(a, i, 0));
                std::swap_ranges(&at(x, r, 0), &at(x, r, 0) + m, &at(x, i, 0));
            }
        }
        const double pivot = at(a, i, i);
        if (i + 1 < m && std::fabs(pivot) < 1e-200) return i;
        for (int r = i + 1; r < m; ++r) {
            const double ari = at(a, r, i);
            const double f = ari / pivot;
            for (int c = 0; c < m; ++c) at(x, r, c) = at(x, r, c) + (-at(x, i, c) * ari) / pivot;
            for (int c = i; c < m; ++c) {
                double& v = at(a, r, c);
                v = v - f * at(a, i, c);
                if (std::fabs(v) < 1e-10) v = 0.0;
            }
        }
    }
    if (m > 0 && std::fabs(at(a, m - 1, m - 1)) < 1e-200) return m - 1;
    for (int i = m - 1; i >= 0; --i) {
        for (int j = i + 1; j < m; ++j) {
            const double aij = at(a, i, j);
            for (int c = 0; c < m; ++c) at(x, i, c) = at(x, i, c) - at(x, j, c) * aij;
        }
        for (int c = 0; c < m; ++c) at(x, i, c) = at(x, i, c) / at(a, i, i);
    }
    return -1;
}

// Back substitution on the rows at their positions, x still in position columns (each column is
// solved on its own, so their order does not matter), a band of columns per pass on each core.
void Inverse::back_substitution() {
    std::vector<int> last(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double* ai = a + static_cast<size_t>(i) * w;
        int j = m - 1;
        while (j > i && ai[j] == 0.0) --j;
        last[i] = j;
    }
    const int back_band = kern->band;
    const int mid = split_point(0, m, back_band);
    both(m >= parallel_min, [&](int part) {
        const int lo = part ? mid : 0, hi = part ? m : mid;
        std::vector<double> band(static_cast<size_t>(m) * back_band);
        for (int c = lo; c < hi; c += back_band) {
            // The elimination counts as the first half of the work; this thread's bands (the
            // other thread's are as many) as the second.
            if (part == 0) report(0.5 + 0.5 * (c - lo) / std::max(1, hi - lo));
            // The band's columns packed together, so that the rows the substitution walks
            // through lie next to each other.
            const int width = std::min(hi - c, back_band);
            const size_t bytes = sizeof(double) * static_cast<size_t>(width);
            for (int i = 0; i < m; ++i)
                std::memcpy(&band[static_cast<size_t>(i) * back_band],
                            x + static_cast<size_t>(i) * w + c, bytes);
            kern->back_substitute(band.data(), a, last.data(), m, width);
            for (int i = 0; i < m; ++i)
                std::memcpy(x + static_cast<size_t>(i) * w + c,
                            &band[static_cast<size_t>(i) * back_band], bytes);
        }
    });
}

} // namespace

bool kernels_supported(const InverseKernels& k) {
    __builtin_cpu_init();
    if (&k == &inverse_kernels_avx512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    if (&k == &inverse_kernels_avx2) return __builtin_cpu_supports("avx2");
    return true;
}

const InverseKernels& inverse_kernels() {
    static const InverseKernels* chosen = [] {
        for (const InverseKernels* k : {&inverse_kernels_avx512, &inverse_kernels_avx2})
            if (kernels_supported(*k)) return k;
        return &inverse_kernels_base;
    }();
    return *chosen;
}

int inverse(double* a, double* inv, int m) {
    return inverse_with(inverse_kernels(), a, inv, m);
}

void set_inverse_progress(void (*report)(double done)) {
    progress = report;
}

int inverse_with(const InverseKernels& kernels, double* a, double* inv, int m) {
    if (m <= 0) return -1;
    Inverse v;
    v.a = a;
    v.x = inv;
    v.m = m;
    v.w = static_cast<size_t>(m);
    v.kern = &kernels;
    const size_t cells = v.w * v.w;
    std::fill(inv, inv + cells, 0.0);
    v.perm.resize(v.w);
    v.label.resize(v.w);
    v.column.assign(v.w, 0);
    v.a_last.assign(v.w, m - 1);
    v.x_first.assign(v.w, m);
    v.held.assign(v.w * panel, 0.0);
    for (int i = 0; i < m; ++i) v.perm[i] = v.label[i] = i;

    // Ordering pass: row searches on the unreduced matrix.
    for (int i = 0; i < m; ++i) v.row_search(i);

    // Non-finite entries: nothing may be skipped, the plain loops do it all.
    if (!all_finite(a, cells)) {
        v.to_positions(0);
        return v.plain_from(0);
    }
    if (!v.step0()) {
        v.to_positions(0);
        return 0;
    }
    for (int k = 1; k < m; k += panel) {
        const int e = std::min(m, k + panel);
        if (!v.bounded(e - k)) {
            v.to_positions(k);
            return v.plain_from(k);
        }
        const double left = static_cast<double>(m - k) / m;
        report(0.5 * (1.0 - left * left));
        v.k0 = k;
        const int bad = v.factor(k, e);
        v.carry_panel(bad >= 0 ? bad : e, e);
        if (bad >= 0) {
            v.to_positions(bad);
            return bad;
        }
    }
    v.to_positions(m);
    if (std::fabs(a[v.w * v.w - 1]) < 1e-200) return m - 1;
    v.back_substitution();
    return -1;
}
