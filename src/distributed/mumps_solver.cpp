// MUMPS over the ranks: analysis, factorisation and solves of K22 given as distributed triplets.
#include "distributed/mumps_solver.h"

#include "model/error.h"

#include <chrono>
#include <cstring>

namespace {

// MUMPS's controls and figures are numbered from 1 in its documentation.
int& icntl(DMUMPS_STRUC_C& id, int k) {
    return id.icntl[k - 1];
}
int infog(const DMUMPS_STRUC_C& id, int k) {
    return id.infog[k - 1];
}
int info(const DMUMPS_STRUC_C& id, int k) {
    return id.info[k - 1];
}
// A count MUMPS gives as itself when positive and in millions when negative.
double count(int v) {
    return v < 0 ? -1e6 * v : static_cast<double>(v);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string ordering_name(int parallel, int ordering) {
    if (parallel == 2) return ordering == 1 ? "PT-Scotch (parallel)" : "ParMETIS (parallel)";
    switch (ordering) {
    case 0:
        return "AMD";
    case 2:
        return "AMF";
    case 3:
        return "Scotch";
    case 4:
        return "PORD";
    case 5:
        return "METIS";
    case 6:
        return "QAMD";
    default:
        return "ordering " + std::to_string(ordering);
    }
}

} // namespace

void take_warning(int infog1, int infog2, const char* step, MumpsFigures& f) {
    if (infog1 <= 0) return;
    const std::string at =
        std::string(" (MUMPS warning ") + std::to_string(infog1) + " at the " + step + ")";
    int rest = infog1;
    // Warnings about what this program does not use or checks itself.
    if (rest & 1)
        f.notes.push_back("the solver ignored " + std::to_string(infog2) + " entries outside K22" +
                          at);
    if (rest & 2)
        f.notes.push_back("the solver's error analysis found the largest term of a solution near "
                          "zero; the program's own refinement measures the solution" +
                          at);
    if (rest & 4)
        f.notes.push_back("the solver could not compact a Schur complement it does not use" + at);
    if (rest & 8)
        f.notes.push_back("the solver's own iterative refinement did not converge; the program's "
                          "own refinement measures the solution" +
                          at);
    rest &= ~15;
    // Any other (16: its count of null pivots and its inertia may disagree) says that the
    // pivots, and so the solution, cannot be trusted.
    if (rest != 0)
        f.doubt = "the solver warns that its pivots may not show how singular K22 is" + at;
}

MumpsSolver::MumpsSolver(const Ranks& ranks, bool out_of_core, const std::string& ooc_dir)
    : ranks_(ranks) {
    id_.comm_fortran = static_cast<MUMPS_INT>(MPI_Comm_c2f(ranks.comm));
    id_.par = 1; // the root works too
    id_.sym = 2; // general symmetric: null pivots are detected on this type
    id_.job = -1;
    dmumps_c(&id_);
    if (infog(id_, 1) < 0)
        fail("the distributed solver could not start: MUMPS error " +
             std::to_string(infog(id_, 1)));
    // Nothing printed: the failures come back as figures and are told by the caller.
    icntl(id_, 1) = icntl(id_, 2) = icntl(id_, 3) = -1;
    icntl(id_, 4) = 0;
    icntl(id_, 5) = 0;  // assembled entries
    icntl(id_, 18) = 3; // distributed triplets, pattern and values, on every rank
    icntl(id_, 20) = 0; // dense right-hand sides on the root
    icntl(id_, 21) = 0; // the solution gathered on the root
    icntl(id_, 22) = out_of_core ? 1 : 0;
    icntl(id_, 24) = 1; // null pivots detected, not divided by
    // The ordering in parallel over the ranks (PT-Scotch) when there are several, so that no rank
    // gathers the whole graph; with one rank, Scotch on it.
    icntl(id_, 28) = ranks.size > 1 ? 2 : 1;
    icntl(id_, 29) = 1;
    icntl(id_, 7) = 3;
    f_.out_of_core = out_of_core;
    if (out_of_core && !ooc_dir.empty()) {
        if (ooc_dir.size() >= sizeof id_.ooc_tmpdir)
            fail("--ooc-dir " + ooc_dir +
                 ": the folder's path is too long for the solver (at most " +
                 std::to_string(sizeof id_.ooc_tmpdir - 1) + " characters)");
        std::strncpy(id_.ooc_tmpdir, ooc_dir.c_str(), sizeof id_.ooc_tmpdir - 1);
    }
}

MumpsSolver::~MumpsSolver() {
    id_.job = -2;
    dmumps_c(&id_);
}

void MumpsSolver::call(int job, const char* step) {
    id_.job = job;
    dmumps_c(&id_);
    const int e = infog(id_, 1), e2 = infog(id_, 2);
    take_warning(e, e2, step, f_);
    if (e >= 0) return;
    const std::string code = " (MUMPS error " + std::to_string(e) + ", " + std::to_string(e2) + ")";
    switch (e) {
    case -8:
    case -9:
    case -14:
    case -15:
    case -17:
    case -20:
        fail(std::string("the ") + step +
             " of K22 ran out of the work space the analysis estimated" + code +
             ": the model has more fill than estimated");
    case -13:
    case -19:
        fail(std::string("not enough memory for the ") + step + " of K22" + code +
             "; the factor on disk (--out-of-core) or more ranks on other machines need less "
             "memory each");
    case -10:
        fail("K22 is singular: the solver found it numerically singular in its last, parallel "
             "stage" +
             code + " (the model has a mechanism or an unconnected part)");
    case -90:
        fail(std::string("the ") + step + " of K22 could not write its factor to disk" + code +
             ": the folder of --ooc-dir must exist and have room for the factor");
    default:
        fail(std::string("the ") + step + " of K22 failed" + code);
    }
}

void MumpsSolver::analyse(long long n, std::vector<int>&& rows, std::vector<int>&& cols,
                          std::vector<double>&& values) {
    rows_ = std::move(rows);
    cols_ = std::move(cols);
    values_ = std::move(values);
    for (int& r : rows_) ++r;
    for (int& c : cols_) ++c;
    id_.n = static_cast<MUMPS_INT>(n);
    id_.nnz_loc = static_cast<MUMPS_INT8>(rows_.size());
    id_.irn_loc = rows_.data();
    id_.jcn_loc = cols_.data();
    id_.a_loc = values_.data();
    f_.n = n;
    const auto t0 = std::chrono::steady_clock::now();
    call(1, "analysis");
    f_.analysis_time = seconds_since(t0);
    f_.entries = static_cast<double>(sum_over(ranks_, static_cast<long long>(rows_.size())));
    f_.factor_entries = count(infog(id_, 20));
    f_.flops = id_.rinfog[0];
    f_.in_core_max = 1e6 * infog(id_, 16);
    f_.in_core_sum = 1e6 * infog(id_, 17);
    f_.out_of_core_max = 1e6 * infog(id_, 26);
    f_.out_of_core_sum = 1e6 * infog(id_, 27);
    f_.my_in_core = 1e6 * info(id_, 15);
    f_.my_out_of_core = 1e6 * info(id_, 17);
    f_.rank_in_core = gather_on_root(ranks_, f_.my_in_core);
    f_.rank_out_of_core = gather_on_root(ranks_, f_.my_out_of_core);
    f_.parallel_analysis = infog(id_, 32) == 2;
    f_.ordering = ordering_name(infog(id_, 32), infog(id_, 7));
}

void MumpsSolver::factorise() {
    const auto t0 = std::chrono::steady_clock::now();
    call(2, "factorisation");
    f_.factorisation_time = seconds_since(t0);
    rows_ = std::vector<int>();
    cols_ = std::vector<int>();
    values_ = std::vector<double>();
    id_.irn_loc = id_.jcn_loc = nullptr;
    id_.a_loc = nullptr;
    f_.used_max = 1e6 * infog(id_, 21);
    f_.used_sum = 1e6 * infog(id_, 22);
    f_.factor_entries_done = count(infog(id_, 29));
    f_.flops_done = id_.rinfog[2];
    f_.disk = 1e6 * id_.rinfog[15];
}

long long MumpsSolver::null_pivot_count() const {
    return infog(id_, 28);
}

std::vector<long long> MumpsSolver::null_pivots() const {
    std::vector<long long> out;
    if (!ranks_.root() || !id_.pivnul_list) return out;
    for (int k = 0; k < infog(id_, 28); ++k) out.push_back(id_.pivnul_list[k] - 1LL);
    return out;
}

long long MumpsSolver::negative_pivots() const {
    return infog(id_, 12);
}

void MumpsSolver::solve(big_vector<double>& on_root) {
    const auto t0 = std::chrono::steady_clock::now();
    id_.nrhs = 6;
    id_.lrhs = static_cast<MUMPS_INT>(f_.n);
    id_.rhs = ranks_.root() ? on_root.data() : nullptr;
    call(3, "solution");
    id_.rhs = nullptr;
    f_.solution_time += seconds_since(t0);
    ++f_.solves;
}
