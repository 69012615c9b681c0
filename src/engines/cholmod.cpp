// K22 condensed by CHOLMOD's sparse Cholesky factorisation, refined on an accurate residual.
#include "engines/cholmod.h"

#include "engines/cholmod_memory.h"
#include "engines/mechanism_search.h"
#include "engines/memory_room.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <cholmod.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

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

// A fill-reducing ordering of K computed on the graph of its nodes (six times smaller than the
// graph of its dofs, and with the same separators) by METIS nested dissection, each node's dofs
// kept together. Empty when METIS cannot run; CHOLMOD then chooses its own ordering.
std::vector<SuiteSparse_long> node_ordering(const SymMatrix& K, cholmod_common& c) {
    const long long nodes = K.n / 6;
    std::vector<int64_t> colptr(static_cast<size_t>(nodes) + 1, 0), rows;
    std::vector<long long> mark(static_cast<size_t>(nodes), -1);
    rows.reserve(K.row.size() / 18 + static_cast<size_t>(nodes));
    for (long long node = 0; node < nodes; ++node) {
        for (long long c6 = 6 * node; c6 < 6 * node + 6; ++c6)
            for (int64_t p = K.colptr[static_cast<size_t>(c6)];
                 p < K.colptr[static_cast<size_t>(c6) + 1]; ++p) {
                const long long other = K.row[static_cast<size_t>(p)] / 6;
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
        for (int d = 0; d < 6; ++d)
            perm[static_cast<size_t>(6 * k + d)] = 6 * node_perm[static_cast<size_t>(k)] + d;
    return perm;
}

// R = B - A X for the six columns of X, each sum formed in double-double (error-free products
// and sums), so that the residual is accurate even where it is a tiny difference of large terms.
// R holds the leading part while the sums run, lo (as long as R) the trailing one.
void residual(const SymMatrix& A, const double* X, const double* B, double* R, double* lo) {
    const size_t n = static_cast<size_t>(A.n);
    std::copy(B, B + n * 6, R);
    std::fill(lo, lo + n * 6, 0.0);
    // h + l -= a * x, exactly up to the final rounding of the pair.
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
    SparseStatus status = SparseStatus::ok;
    const char* failed_step = "";
    long long failed_dof = -1;
    std::string message;
    // For details().
    double analysis_time = 0.0, factorisation_time = 0.0, solution_time = 0.0,
           refinement_time = 0.0;
    int refinements = 0;
    double last_change = 0.0;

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

void SparseCondenser::analyse(const SymMatrix& A, bool six_per_node) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return;
    const auto t0 = Clock::now();
    s.n = A.n;
    cholmod_sparse a = upper_view(A);
    if (s.L) cholmod_l_free_factor(&s.L, &s.c);
    std::vector<SuiteSparse_long> perm;
    if (six_per_node && A.n % 6 == 0) perm = node_ordering(A, s.c);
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

void SparseCondenser::factorise(const SymMatrix& A) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return;
    const auto t0 = Clock::now();
    cholmod_sparse a = upper_view(A);
    cholmod_l_factorize(&a, s.L, &s.c);
    s.factorisation_time = seconds(t0, Clock::now());
    if (s.c.status == CHOLMOD_NOT_POSDEF) {
        const auto* perm = static_cast<const SuiteSparse_long*>(s.L->Perm);
        s.status = SparseStatus::not_positive_definite;
        s.failed_step = "factorisation";
        s.failed_dof = perm ? perm[s.L->minor] : static_cast<long long>(s.L->minor);
        return;
    }
    s.took("factorisation");
}

void SparseCondenser::clear_breakdown() {
    State& s = *s_;
    if (s.status != SparseStatus::not_positive_definite) return;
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
int SparseCondenser::refine(const SymMatrix& A, const big_vector<double>& B,
                            big_vector<double>& X) {
    State& s = *s_;
    if (s.status != SparseStatus::ok) return 0;
    const auto t0 = Clock::now();
    s.refinements = 0;
    s.last_change = 0.0;
    big_vector<double> R(static_cast<size_t>(s.n) * 6), lo(R.size());
    for (int pass = 0; pass < 4; ++pass) {
        residual(A, X.data(), B.data(), R.data(), lo.data());
        cholmod_dense Rd = view(R, s.n);
        cholmod_dense* D = cholmod_l_solve(CHOLMOD_A, s.L, &Rd, &s.c);
        if (!s.took("solution")) break;
        const bool go_on = take_correction(X.data(), static_cast<const double*>(D->x), R.size(),
                                           pass, s.last_change, s.refinements);
        cholmod_l_free_dense(&D, &s.c);
        if (!go_on) break;
    }
    s.refinement_time = seconds(t0, Clock::now());
    return s.refinements;
}

bool take_correction(double* X, const double* D, size_t n, int pass, double& last_change,
                     int& refinements) {
    double change = 0.0, size = 0.0;
    for (size_t k = 0; k < n; ++k) {
        change = std::max(change, std::fabs(D[k]));
        size = std::max(size, std::fabs(X[k]));
    }
    change = size > 0.0 ? change / size : 0.0;
    // A correction that does not shrink means the matrix is too ill-conditioned for refinement
    // to help (a mechanism, which the checks report): the solution stays as it stands.
    const bool converging = std::isfinite(change) && (pass == 0 || change <= 0.5 * last_change);
    if (!converging) return false;
    for (size_t k = 0; k < n; ++k) X[k] += D[k];
    ++refinements;
    last_change = change;
    return change >= 1e-15;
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
    char details[400];
    std::snprintf(details, sizeof details,
                  "ordering %s, nnz(L) %.3g, %.3g flops; analysis %.2f s, factorisation %.2f s, "
                  "solution %.2f s; refinement %d passes, %.2f s (last relative correction %.2g)",
                  ordering >= 0 && ordering < 7 ? orderings[ordering] : "?", s.c.lnz, s.c.fl,
                  s.analysis_time, s.factorisation_time, s.solution_time, s.refinements,
                  s.refinement_time, s.last_change);
    return details;
}

// ---- the engine on a model ----

namespace {

// Refuses a K22 with a diagonal term that is not positive before factoring, naming the dof.
bool is_retained(const std::array<long long, 6>& retained, long long d) {
    return std::find(retained.begin(), retained.end(), d) != retained.end();
}

void check_diagonal(const SymMatrix& K, const std::array<long long, 6>& retained,
                    const char* whose) {
    long long bad = 0, first_bad = -1;
    double first_value = 0.0;
    for (long long c = 0; c < K.n; ++c) {
        if (is_retained(retained, c)) continue;
        // The diagonal is the last entry of its column.
        const double d = K.val[static_cast<size_t>(K.colptr[static_cast<size_t>(c) + 1] - 1)];
        if (!(d > 0.0) && bad++ == 0) first_bad = c, first_value = d;
    }
    if (bad == 0) return;
    char value[32];
    std::snprintf(value, sizeof value, "%g", first_value);
    fail(ErrorKind::model,
         "K22 is not positive definite: " + dof_name(first_bad) + " has a diagonal stiffness of " +
             value +
             (bad > 1 ? " (and " + std::to_string(bad - 1) + " more dofs have no positive diagonal)"
                      : std::string()) +
             "; every dof but the " + whose + " needs stiffness");
}

// The retained dofs pinned in K for the factorisation: their rows and columns hold the identity
// until the values saved here go back.
struct Pinned {
    SymMatrix& K;
    std::vector<std::pair<size_t, double>> saved; // position in K.val, value as read
    explicit Pinned(SymMatrix& matrix) : K(matrix) {}
    ~Pinned() {
        for (const auto& [p, v] : saved) K.val[p] = v;
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
};

// Pins the six retained dofs and returns the right-hand sides: unit motions of the retained
// dofs and -K21 for the others. K with the retained rows and columns replaced by the identity
// then gives T = [I; -K22^-1 K21] in the files' own numbering from one solve.
big_vector<double> pin_retained(Pinned& pinned, const std::array<long long, 6>& retained) {
    SymMatrix& K = pinned.K;
    const long long n = K.n;
    auto slot = [&](long long d) {
        const auto at = std::find(retained.begin(), retained.end(), d);
        return at == retained.end() ? -1 : static_cast<long long>(at - retained.begin());
    };
    big_vector<double> B(static_cast<size_t>(n) * 6, 0.0);
    for (int j = 0; j < 6; ++j)
        B[static_cast<size_t>(j * n + retained[static_cast<size_t>(j)])] = 1.0;
    for (long long c = 0; c < n; ++c)
        for (int64_t p = K.colptr[static_cast<size_t>(c)]; p < K.colptr[static_cast<size_t>(c) + 1];
             ++p) {
            const long long row = K.row[static_cast<size_t>(p)];
            const long long sr = slot(row), sc = slot(c);
            if (sr < 0 && sc < 0) continue;
            double& v = K.val[static_cast<size_t>(p)];
            if (sc >= 0 && sr < 0) B[static_cast<size_t>(sc * n + row)] = -v;
            if (sr >= 0 && sc < 0) B[static_cast<size_t>(sr * n + c)] = -v;
            pinned.saved.push_back({static_cast<size_t>(p), v});
            v = row == c ? 1.0 : 0.0;
        }
    return B;
}

} // namespace

void fail_if_loose(const SymMatrix& K, const big_vector<double>& B,
                   const std::array<long long, 6>& retained, long long failed) {
    const size_t n = static_cast<size_t>(K.n);
    std::vector<size_t> parent(n);
    for (size_t k = 0; k < n; ++k) parent[k] = k;
    auto root = [&](size_t k) {
        while (parent[k] != k) k = parent[k] = parent[parent[k]];
        return k;
    };
    for (size_t c = 0; c < n; ++c)
        for (int64_t p = K.colptr[c]; p < K.colptr[c + 1]; ++p) {
            const size_t row = static_cast<size_t>(K.row[static_cast<size_t>(p)]);
            if (row != c && K.val[static_cast<size_t>(p)] != 0.0) parent[root(row)] = root(c);
        }
    if (failed < 0 || failed >= K.n || is_retained(retained, failed)) return;
    const size_t part = root(static_cast<size_t>(failed));
    std::vector<long long> members;
    for (size_t k = 0; k < n; ++k) {
        if (root(k) != part) continue;
        for (size_t j = 0; j < 6; ++j)
            if (B[j * n + k] != 0.0) return; // held through the retained dofs: a mechanism
        members.push_back(static_cast<long long>(k));
    }
    std::string names;
    for (size_t k = 0; k < members.size() && k < 3; ++k)
        names += (k ? ", " : "") + dof_name(members[k]);
    fail(ErrorKind::model, "K22 is singular: an unconnected part of " +
                               std::to_string(members.size()) +
                               " dofs is joined to nothing the retained dofs hold (" + names +
                               (members.size() > 3 ? ", ..." : "") + ")");
}

namespace {

[[noreturn]] void fail_breakdown_at(long long dof) {
    fail(ErrorKind::model,
         "K22 is not positive definite: the factorisation broke down at " + dof_name(dof) +
             " (the model has a mechanism, an unconnected part or a negative stiffness)");
}

// After the factorisation of K22 broke down (and no unconnected part explains it): factorises K22
// with the shift on its diagonal and finds by inverse iteration what broke it down, to name the
// nodes of a mechanism or tell a negative stiffness. K is pinned; its values are as they were on
// return. Runs only on a failure, at the cost of about one more factorisation.
[[noreturn]] void explain_breakdown(SymMatrix& K, const std::array<long long, 6>& retained,
                                    SparseCondenser& solver) {
    const long long failed = solver.failed_dof();
    if (K.n <= 6) fail_breakdown_at(failed);
    const size_t n = static_cast<size_t>(K.n);
    std::vector<double> diagonal(n);
    for (size_t c = 0; c < n; ++c) diagonal[c] = K.val[static_cast<size_t>(K.colptr[c + 1] - 1)];
    {
        // The shift added to the diagonal for the factorisation only.
        std::vector<std::pair<size_t, double>> saved;
        for (size_t c = 0; c < n; ++c) {
            const size_t at = static_cast<size_t>(K.colptr[c + 1] - 1);
            saved.push_back({at, K.val[at]});
            K.val[at] += breakdown_shift * K.val[at];
        }
        struct Restore {
            SymMatrix& K;
            std::vector<std::pair<size_t, double>>& saved;
            ~Restore() {
                for (const auto& [at, v] : saved) K.val[at] = v;
            }
        } restore{K, saved};
        solver.clear_breakdown();
        solver.factorise(K);
    }
    if (solver.info() == SparseStatus::not_positive_definite)
        fail(ErrorKind::model,
             negative_beyond_shift("breaks down, at " + dof_name(solver.failed_dof())));
    if (solver.info() != SparseStatus::ok) fail_breakdown_at(failed);
    PinnedOperator pinned;
    pinned.solve = [&](const big_vector<double>& B, big_vector<double>& X) {
        solver.solve(B, X);
        return solver.info() == SparseStatus::ok;
    };
    pinned.multiply = [&](const double* X, double* W, int cols) { sym_multiply(K, X, W, cols); };
    const std::string found = find_breakdown_cause(diagonal, retained, pinned);
    if (found.empty()) fail_breakdown_at(failed);
    fail(ErrorKind::model, found);
}

// The message of a condensation of K22 that failed for want of memory or in CHOLMOD.
[[noreturn]] void fail_condensation(const SparseCondenser& solver) {
    const std::string step = solver.failed_step();
    if (solver.info() == SparseStatus::out_of_memory)
        fail(ErrorKind::memory, "not enough memory for the sparse " + step + " of K22");
    fail(ErrorKind::engine, "the sparse " + step + " of K22 failed: " + solver.message());
}

} // namespace

void sparse_condense(SymMatrix& K, const std::array<long long, 6>& retained, bool six_per_node,
                     Reduction& r) {
    const long long n = K.n;
    check_diagonal(K, retained, six_per_node ? "reference node's" : "retained ones");
    Pinned pinned(K);
    const big_vector<double> B = pin_retained(pinned, retained);

    SparseCondenser solver;
    solver.analyse(K, six_per_node);
    // A factor that cannot fit is refused with the figures, not left to the system's
    // out-of-memory killer.
    const double needed = solver.factor_bytes();
    const MemoryRoom room = memory_room();
    if (solver.info() == SparseStatus::ok && needed > room.bytes)
        fail(ErrorKind::memory, factor_beyond_memory(needed, n, room));
    solver.factorise(K);
    solver.solve(B, r.T);
    solver.refine(K, B, r.T);
    if (solver.info() == SparseStatus::not_positive_definite) {
        fail_if_loose(K, B, retained, solver.failed_dof());
        explain_breakdown(K, retained, solver);
    }
    if (solver.info() != SparseStatus::ok) fail_condensation(solver);
    r.details = solver.details();
    r.n = n;
    r.engine = "sparse";
    // The retained rows are exactly the identity.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            r.T[static_cast<size_t>(j * n + retained[static_cast<size_t>(i)])] = i == j ? 1.0 : 0.0;
}

void sparse_reduce(SymMatrix& K, const SymMatrix& M, long long node, Reduction& r) {
    std::array<long long, 6> retained;
    for (int i = 0; i < 6; ++i) retained[static_cast<size_t>(i)] = 6 * (node - 1) + i;
    sparse_condense(K, retained, true, r);
    r.node = node;
    project_sparse_mass(M, r);
}

void project_sparse_mass(const SymMatrix& M, Reduction& r) {
    const size_t n = static_cast<size_t>(r.n);
    big_vector<double> MT(n * 6);
    sym_multiply(M, r.T.data(), MT.data(), 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (size_t k = 0; k < n; ++k) sum += r.T[i * n + k] * MT[j * n + k];
            r.M2[i][j] = sum;
        }
}

void write_transformation(const Reduction& r, FILE* f, const std::string& path) {
    std::fprintf(f, "%%%%MatrixMarket matrix array real general\n");
    std::fprintf(f, "%% rigid-body transformation T about node %lld, %s engine\n", r.node,
                 r.engine.c_str());
    std::fprintf(f, "%lld 6\n", r.n);
    for (double v : r.T) std::fprintf(f, "%.17g\n", v);
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f))
        fail(ErrorKind::output,
             path + ": could not be written: " + std::strerror(errno ? errno : EIO));
}
