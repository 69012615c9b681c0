// The sparse Cholesky solver over CHOLMOD: the ordering on the graph of the nodes, the
// factorisation and its pivots zero to round-off, the solution refined on a double-double residual.
#include "engines/cholmod.h"

#include "engines/cholmod_memory.h"

#include <cholmod.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

static_assert(std::is_same_v<SuiteSparse_long, int64_t>,
              "CHOLMOD's long integers are the 64-bit indices of SymMatrix");

namespace {

std::string cholmod_message; // the last error CHOLMOD reported

void remember_error(int status, const char* /*file*/, int /*line*/, const char* message) {
    if (status < 0) cholmod_message = message ? message : "unknown error";
}

// An upper triangle in compressed columns as CHOLMOD's symmetric matrix, without a copy; a
// pattern alone when there are no values.
cholmod_sparse upper_view(size_t n, int64_t* colptr, int64_t* rows, size_t count, double* values,
                          bool sorted) {
    cholmod_sparse A{};
    A.nrow = A.ncol = n;
    A.nzmax = count;
    A.p = colptr;
    A.i = rows;
    A.x = values;
    A.stype = 1;
    A.itype = CHOLMOD_LONG;
    A.xtype = values ? CHOLMOD_REAL : CHOLMOD_PATTERN;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = sorted;
    A.packed = 1;
    return A;
}

// A SymMatrix as CHOLMOD's symmetric matrix. CHOLMOD only reads it, but takes it by pointers
// to non-const.
cholmod_sparse upper_view(const SymMatrix& A) {
    return upper_view(static_cast<size_t>(A.n), const_cast<int64_t*>(A.colptr.data()),
                      const_cast<int64_t*>(A.row.data()), A.row.size(),
                      const_cast<double*>(A.val.data()), true);
}

cholmod_dense view(const big_vector<double>& X, long long n) {
    cholmod_dense D{};
    D.nrow = D.d = static_cast<size_t>(n);
    D.ncol = 6;
    D.nzmax = X.size();
    D.x = const_cast<double*>(X.data()); // read only: CHOLMOD's right-hand sides
    D.xtype = CHOLMOD_REAL;
    D.dtype = CHOLMOD_DOUBLE;
    return D;
}

// A fill-reducing ordering of K computed on the graph of its nodes (node_dofs consecutive dofs
// each: six or three times smaller than the graph of its dofs, with nine or thirty-six times
// fewer edges, and the same separators) by METIS nested dissection, each node's dofs kept
// together. Empty when METIS cannot run; CHOLMOD then chooses its own ordering.
std::vector<SuiteSparse_long> node_ordering(const SymMatrix& K, long long node_dofs,
                                            cholmod_common& c) {
    const long long nodes = K.n / node_dofs;
    std::vector<int64_t> colptr(static_cast<size_t>(nodes) + 1, 0), rows;
    std::vector<long long> mark(static_cast<size_t>(nodes), -1);
    rows.reserve(K.row.size() / static_cast<size_t>(node_dofs * node_dofs / 2) +
                 static_cast<size_t>(nodes));
    for (long long node = 0; node < nodes; ++node) {
        for (long long col = node_dofs * node; col < node_dofs * (node + 1); ++col)
            for (int64_t p = K.colptr[static_cast<size_t>(col)];
                 p < K.colptr[static_cast<size_t>(col) + 1]; ++p) {
                const long long other = K.row[static_cast<size_t>(p)] / node_dofs;
                if (mark[static_cast<size_t>(other)] == node) continue;
                mark[static_cast<size_t>(other)] = node;
                rows.push_back(other);
            }
        colptr[static_cast<size_t>(node) + 1] = static_cast<int64_t>(rows.size());
    }
    cholmod_sparse G = upper_view(static_cast<size_t>(nodes), colptr.data(), rows.data(),
                                  rows.size(), nullptr, false);
    std::vector<SuiteSparse_long> node_perm(static_cast<size_t>(nodes)), perm;
    if (!cholmod_l_metis(&G, nullptr, 0, 0, node_perm.data(), &c)) return perm;
    perm.resize(static_cast<size_t>(K.n));
    for (long long k = 0; k < nodes; ++k)
        for (long long d = 0; d < node_dofs; ++d)
            perm[static_cast<size_t>(node_dofs * k + d)] =
                node_dofs * node_perm[static_cast<size_t>(k)] + d;
    return perm;
}

// h + l -= a * x, exactly up to the final rounding of the pair: the product split into its
// rounded value and its error (fma), the difference into its rounded value and its error (Knuth's
// two-sum), both errors gathered in l.
inline void subtract_exact(double& h, double& l, double a, double x) {
    const double p = a * x;
    const double pe = std::fma(a, x, -p);
    const double s = h - p;
    const double v = s - h;
    const double se = (h - (s - v)) + (-p - v);
    h = s;
    l = l + (se - pe);
}

// The double-double sums of the residual over A's upper triangle, the six columns of a row side
// by side (x, hi and lo hold row k's six values at 6k): hi + lo -= A x. Each element receives its
// terms in the order of A's columns and entries, as a plain loop over the columns of X gives
// them, so that the result is the same to the bit; the six columns in a row make the inner loops
// vector operations.
[[gnu::always_inline]] inline void residual_sums(const SymMatrix& A, const double* __restrict x,
                                                 double* __restrict hi, double* __restrict lo) {
    const size_t n = static_cast<size_t>(A.n);
    const int64_t* colptr = A.colptr.data();
    const int64_t* rows = A.row.data();
    const double* val = A.val.data();
    for (size_t c = 0; c < n; ++c) {
        const double* xc = x + 6 * c;
        double* hc = hi + 6 * c;
        double* lc = lo + 6 * c;
        for (int64_t q = colptr[c]; q < colptr[c + 1]; ++q) {
            const size_t r = static_cast<size_t>(rows[q]);
            const double a = val[q];
            double* hr = hi + 6 * r;
            double* lr = lo + 6 * r;
            for (size_t j = 0; j < 6; ++j) subtract_exact(hr[j], lr[j], a, xc[j]);
            if (r == c) continue;
            const double* xr = x + 6 * r;
            for (size_t j = 0; j < 6; ++j) subtract_exact(hc[j], lc[j], a, xr[j]);
        }
    }
}

// With the processor's fused multiply-add and wider vectors (a hardware fma gives the products'
// errors the library's fma gives: the exact remainders), and without them, for any processor.
[[gnu::target("avx2,fma")]] void residual_sums_fma(const SymMatrix& A, const double* x, double* hi,
                                                   double* lo) {
    residual_sums(A, x, hi, lo);
}
void residual_sums_portable(const SymMatrix& A, const double* x, double* hi, double* lo) {
    residual_sums(A, x, hi, lo);
}

} // namespace

bool fast_residual_available() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void accurate_residual(const SymMatrix& A, const double* X, const double* B, double* R, bool fast) {
    // R holds the leading parts, row by row, while the sums run; x, X row by row, then the
    // residual in columns.
    const size_t n = static_cast<size_t>(A.n);
    big_vector<double> x(n * 6), lo(n * 6, 0.0);
    for (size_t j = 0; j < 6; ++j)
        for (size_t k = 0; k < n; ++k) {
            x[6 * k + j] = X[j * n + k];
            R[6 * k + j] = B[j * n + k];
        }
    if (fast && fast_residual_available())
        residual_sums_fma(A, x.data(), R, lo.data());
    else
        residual_sums_portable(A, x.data(), R, lo.data());
    for (size_t j = 0; j < 6; ++j)
        for (size_t k = 0; k < n; ++k) x[j * n + k] = R[6 * k + j] + lo[6 * k + j];
    std::copy(x.begin(), x.end(), R);
}

namespace {

// A pivot zero to round-off: the factorisation of a K22 with a mechanism (two solid blocks from
// the solver joined at one node) meets a pivot that is zero but for the round-off of the data and
// of the elimination, which comes out negative or positive by chance. Measured over its column's
// diagonal on such pairs of blocks of 2 to 6 bricks a side: 4e-14 to 5e-12, growing with the
// model. Sound models keep theirs far above: the solid block of 186,591 equations onto its
// support 0.07; a line of 1000 beams held at one end, the slenderest kind, 4e-9 (its smallest
// pivot falls as the cube of the beams' count: at 10,000 beams, 4e-12, the refinement no longer
// converges and the search finds its softest motions at round-off). zero_pivot_ratio, 1e-11,
// lies between: below it the mechanism search runs as on a negative pivot and names the mechanism
// it finds; when it finds none the factorisation is taken as it is, and the checks of the
// solution judge it.
//
// The smallest pivot of the factor L of A over the diagonal of A in its column, and where (in
// the factor's order). The ratio does not change with a scaling of A's rows and columns, so that
// it compares the dofs of translations and of rotations alike and does not depend on the units.
struct PivotRatio {
    double ratio = std::numeric_limits<double>::infinity();
    size_t column = 0;
};

PivotRatio smallest_pivot_ratio(const SymMatrix& A, const cholmod_factor& L) {
    PivotRatio smallest;
    const auto* perm = static_cast<const SuiteSparse_long*>(L.Perm);
    const auto* x = static_cast<const double*>(L.x);
    auto take = [&](size_t j, double pivot) {
        const size_t c = perm ? static_cast<size_t>(perm[j]) : j;
        const double diagonal = A.val[static_cast<size_t>(A.colptr[c + 1] - 1)];
        const double ratio = pivot / diagonal;
        if (ratio < smallest.ratio || std::isnan(ratio)) smallest = {ratio, j};
    };
    if (L.is_super) {
        const auto* super = static_cast<const SuiteSparse_long*>(L.super);
        const auto* pi = static_cast<const SuiteSparse_long*>(L.pi);
        const auto* px = static_cast<const SuiteSparse_long*>(L.px);
        for (size_t k = 0; k < L.nsuper; ++k) {
            const size_t rows = static_cast<size_t>(pi[k + 1] - pi[k]);
            for (size_t j = static_cast<size_t>(super[k]); j < static_cast<size_t>(super[k + 1]);
                 ++j) {
                const size_t at = j - static_cast<size_t>(super[k]);
                const double l = x[static_cast<size_t>(px[k]) + at * rows + at];
                take(j, l * l);
            }
        }
    } else {
        const auto* p = static_cast<const SuiteSparse_long*>(L.p);
        for (size_t j = 0; j < L.n; ++j) {
            const double l = x[static_cast<size_t>(p[j])];
            take(j, L.is_ll ? l * l : l);
        }
    }
    return smallest;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// ---- SparseCondenser ----

struct SparseCondenser::State {
    cholmod_common c;
    cholmod_factor* L = nullptr;
    long long n = 0;
    double entries = 0.0; // of A's upper triangle, at analyse
    SparseStatus status = SparseStatus::ok;
    const char* failed_step = "";
    long long failed_dof = -1;
    std::string message;
    // For details().
    double analysis_time = 0.0, factorisation_time = 0.0, solution_time = 0.0,
           refinement_time = 0.0;
    int refinements = 0;
    double last_change = 0.0;
    double estimated_error = std::numeric_limits<double>::quiet_NaN();
    PivotRatio smallest_pivot;
    bool zero_pivot = false;          // the breakdown is a pivot zero to round-off
    bool accept_small_pivots = false; // for the next factorisation

    // Takes CHOLMOD's status after `step`: true when it went well.
    bool took(const char* step) {
        if (c.status == CHOLMOD_OUT_OF_MEMORY)
            status = SparseStatus::out_of_memory;
        else if (c.status < 0)
            status = SparseStatus::failed, message = cholmod_message;
        else
            return true;
        failed_step = step;
        return false;
    }
};

SparseCondenser::SparseCondenser() : s_(std::make_unique<State>()) {
    use_big_memory_in_cholmod();
    cholmod_l_start(&s_->c);
    s_->c.error_handler = remember_error;
    s_->c.supernodal = CHOLMOD_SUPERNODAL;
    s_->c.print = 0; // failures are reported by the caller
}

SparseCondenser::~SparseCondenser() {
    if (s_->L) cholmod_l_free_factor(&s_->L, &s_->c);
    cholmod_l_finish(&s_->c);
}

void SparseCondenser::analyse(const SymMatrix& A, int node_dofs) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return;
    const auto t0 = Clock::now();
    s.n = A.n;
    s.entries = static_cast<double>(A.row.size());
    cholmod_sparse a = upper_view(A);
    if (s.L) cholmod_l_free_factor(&s.L, &s.c);
    std::vector<SuiteSparse_long> perm;
    if (node_dofs > 1 && A.n % node_dofs == 0) perm = node_ordering(A, node_dofs, s.c);
    if (!perm.empty()) {
        s.c.nmethods = 1;
        s.c.method[0].ordering = CHOLMOD_GIVEN;
        s.L = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &s.c);
    } else {
        s.c.status = CHOLMOD_OK;
        s.L = cholmod_l_analyze(&a, &s.c);
    }
    perm = std::vector<SuiteSparse_long>();
    s.analysis_time = seconds(t0, Clock::now());
    s.took("analysis");
}

double SparseCondenser::factor_bytes() const {
    const cholmod_factor* L = s_->L;
    if (!L) return 0.0;
    if (L->is_super)
        return static_cast<double>(L->xsize) * sizeof(double) +
               static_cast<double>(L->ssize) * sizeof(SuiteSparse_long);
    return s_->c.lnz * static_cast<double>(sizeof(double) + sizeof(SuiteSparse_long));
}

double SparseCondenser::workspace_bytes() const {
    const cholmod_factor* L = s_->L;
    if (!L) return 0.0;
    const double n = static_cast<double>(s_->n), index = sizeof(SuiteSparse_long);
    // Two copies of A permuted (values, row indices and column pointers), as CHOLMOD forms the
    // lower triangle of the permuted matrix and its transpose before it factorises.
    double bytes = 2.0 * (s_->entries * (sizeof(double) + index) + (n + 1.0) * index);
    // Flag and Head of the common workspace, and Iwork: 2n + 5 nsuper integers supernodal, 3n
    // simplicial.
    const double nsuper = L->is_super ? static_cast<double>(L->nsuper) : 0.0;
    bytes += (2.0 * n + 1.0) * index + (L->is_super ? 2.0 * n + 5.0 * nsuper : 3.0 * n) * index;
    // The dense update of a supernode, as large as the largest, or a column of doubles.
    bytes += (L->is_super ? static_cast<double>(L->maxcsize) : n) * sizeof(double);
    return bytes;
}

double solution_bytes(long long n) {
    return 6.0 * 6.0 * static_cast<double>(n) * sizeof(double);
}

void SparseCondenser::factorise(const SymMatrix& A) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return;
    const auto t0 = Clock::now();
    cholmod_sparse a = upper_view(A);
    cholmod_l_factorize(&a, s.L, &s.c);
    s.factorisation_time = seconds(t0, Clock::now());
    const auto* perm = static_cast<const SuiteSparse_long*>(s.L->Perm);
    if (s.c.status == CHOLMOD_NOT_POSDEF) {
        s.status = SparseStatus::not_positive_definite;
        s.failed_step = "factorisation";
        s.failed_dof = perm ? perm[s.L->minor] : static_cast<long long>(s.L->minor);
        return;
    }
    if (!s.took("factorisation")) return;
    // A pivot that is zero to round-off passes as a tiny positive number as often as a negative
    // one: it is a breakdown all the same, found by its ratio to its column's diagonal.
    s.smallest_pivot = smallest_pivot_ratio(A, *s.L);
    if (s.smallest_pivot.ratio < zero_pivot_ratio && !s.accept_small_pivots) {
        s.zero_pivot = true;
        s.status = SparseStatus::not_positive_definite;
        s.failed_step = "factorisation";
        s.failed_dof =
            perm ? perm[s.smallest_pivot.column] : static_cast<long long>(s.smallest_pivot.column);
    }
}

bool SparseCondenser::zero_pivot() const {
    return s_->status == SparseStatus::not_positive_definite && s_->zero_pivot;
}

void SparseCondenser::accept_small_pivots() {
    s_->accept_small_pivots = true;
}

void SparseCondenser::clear_breakdown() {
    State& s = *s_;
    if (s.status != SparseStatus::not_positive_definite) return;
    s.zero_pivot = false;
    s.status = SparseStatus::ok;
    s.failed_step = "";
    s.failed_dof = -1;
}

void SparseCondenser::solve(const big_vector<double>& B, big_vector<double>& X) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return;
    const auto t0 = Clock::now();
    cholmod_dense Bd = view(B, s.n);
    cholmod_dense* solution = cholmod_l_solve(CHOLMOD_A, s.L, &Bd, &s.c);
    if (!s.took("solution")) return;
    const double* x = static_cast<const double*>(solution->x);
    X.assign(x, x + static_cast<size_t>(s.n) * 6);
    cholmod_l_free_dense(&solution, &s.c);
    s.solution_time = seconds(t0, Clock::now());
}

// The factorisation's round-off grows with the condition of A, which is large for big models
// held at one node: on a frame of 5000 dofs whose stiffness has the rigid-body motions as an
// exact null space, one solve is off by 4e-9 in the rigid-body mass, and two refinements bring
// it to the round-off of the sums.
//
// A pass costs a residual and a solve. Each pass multiplies the error by the factor's
// contraction, the relative error G = I - (L L^T)^-1 A leaves in the vector it acts on; the first
// correction measures it on the solution itself (X0's error relative to X0). Once a correction
// is taken, the error left is that correction times the contraction, plus the rounding of X to
// doubles. The first correction is taken as the contraction with a margin of a thousand (on
// chains whose condition puts it within reach, 1e-8 to 1e-4, the contraction a pass achieved was
// 6 to 60 times below the first correction); when that bound is already below the stop, the pass
// that would only confirm it is not run. A solid block of 80,724 equations: first correction
// 7.6e-12, so one pass instead of two, and the second pass's correction, 1.1e-16, is the rounding
// of X that the bound adds.
int SparseCondenser::refine(const SymMatrix& A, const big_vector<double>& B,
                            big_vector<double>& X) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return 0;
    const auto t0 = Clock::now();
    s.refinements = 0;
    s.last_change = 0.0;
    s.estimated_error = std::numeric_limits<double>::quiet_NaN();
    big_vector<double> R(static_cast<size_t>(s.n) * 6);
    double first = 0.0; // the first correction, relative to X
    for (int pass = 0; pass < 4; ++pass) {
        accurate_residual(A, X.data(), B.data(), R.data());
        cholmod_dense Rd = view(R, s.n);
        cholmod_dense* D = cholmod_l_solve(CHOLMOD_A, s.L, &Rd, &s.c);
        if (!s.took("solution")) break;
        const bool go_on = take_correction(X.data(), static_cast<const double*>(D->x), R.size(),
                                           pass, s.last_change, s.refinements, &s.estimated_error);
        cholmod_l_free_dense(&D, &s.c);
        if (pass == 0) first = s.estimated_error;
        if (!go_on) break;
        const double bound = error_after_correction(s.last_change, first);
        if (bound < refinement_stop) {
            s.estimated_error = bound;
            break;
        }
    }
    s.refinement_time = seconds(t0, Clock::now());
    return s.refinements;
}

double error_after_correction(double taken, double first) {
    return taken * std::min(1.0, 1e3 * first) + std::ldexp(1.0, -53);
}

bool take_correction(double* X, const double* D, size_t n, int pass, double& last_change,
                     int& refinements, double* computed) {
    double change = 0.0, size = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double d = std::fabs(D[k]);
        change = d > change || std::isnan(d) ? d : change;
        size = std::max(size, std::fabs(X[k]));
    }
    change = size > 0.0 ? change / size : std::isnan(change) ? change : 0.0;
    if (computed) *computed = change;
    // A correction that does not shrink means the matrix is too ill-conditioned for refinement
    // to help (a mechanism, which the checks report): the solution stays as it stands.
    const bool converging = std::isfinite(change) && (pass == 0 || change <= 0.5 * last_change);
    if (!converging) return false;
    for (size_t k = 0; k < n; ++k) X[k] += D[k];
    ++refinements;
    last_change = change;
    return change >= refinement_stop;
}

double SparseCondenser::estimated_error() const {
    return s_->status == SparseStatus::ok ? s_->estimated_error
                                          : std::numeric_limits<double>::quiet_NaN();
}

SparseStatus SparseCondenser::info() const {
    return s_->status;
}

const char* SparseCondenser::failed_step() const {
    return s_->failed_step;
}

long long SparseCondenser::failed_dof() const {
    return s_->failed_dof;
}

const std::string& SparseCondenser::message() const {
    return s_->message;
}

std::string SparseCondenser::details() const {
    const State& s = *s_;
    const char* const orderings[] = {
        "natural", "METIS on the node graph", "AMD", "METIS", "nested dissection",
        "COLAMD",  "natural (postordered)"};
    const int ordering = s.L ? s.L->ordering : -1;
    char details[460];
    std::snprintf(details, sizeof details,
                  "ordering %s, nnz(L) %.3g, %.3g flops, smallest pivot over its diagonal %.3g; "
                  "analysis %.2f s, factorisation %.2f s, solution %.2f s; refinement %d passes, "
                  "%.2f s (last relative correction %.2g)",
                  ordering >= 0 && ordering < 7 ? orderings[ordering] : "?", s.c.lnz, s.c.fl,
                  s.smallest_pivot.ratio, s.analysis_time, s.factorisation_time, s.solution_time,
                  s.refinements, s.refinement_time, s.last_change);
    return details;
}
