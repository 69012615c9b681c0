// K22 factorised over the ranks by MUMPS, a multifrontal direct solver: the symmetric positive
// definite type, one triangle of distributed triplets from every rank (MUMPS sums duplicates),
// null pivots detected (a singular K22 is reported, not solved), the factor in memory or written
// to disk. Every call is collective: all ranks make it together, and a failure, which MUMPS
// reports to every rank alike, is thrown on every rank as Error.
#pragma once

#include "distributed/column_solver.h"
#include "distributed/ranks.h"
#include "model/big_memory.h"

#include <dmumps_c.h>

#include <string>
#include <vector>

// What MUMPS's analysis estimates (in bytes and operations) and what the factorisation took.
struct MumpsFigures {
    long long n = 0;
    double entries = 0.0;         // entries passed, all ranks
    double factor_entries = 0.0;  // estimated entries of the factor, all ranks
    double flops = 0.0;           // estimated operations of the elimination
    double in_core_max = 0.0;     // estimated memory of the factorisation in core, bytes:
    double in_core_sum = 0.0;     //   the largest rank's, all ranks'
    double out_of_core_max = 0.0; // the same with the factor on disk
    double out_of_core_sum = 0.0;
    std::vector<double> rank_in_core, rank_out_of_core; // each rank's estimates (root only)
    double my_in_core = 0.0, my_out_of_core = 0.0;      // this rank's
    std::string ordering;                               // the ordering used
    bool parallel_analysis = false;
    // After the factorisation:
    bool out_of_core = false;
    double used_max = 0.0, used_sum = 0.0; // memory effectively used, bytes
    double factor_entries_done = 0.0;      // entries of the factor
    double flops_done = 0.0;
    double disk = 0.0; // bytes written to disk out of core, all ranks
    double analysis_time = 0.0, factorisation_time = 0.0, solution_time = 0.0;
    int solves = 0;
    // The solver's warnings: those that change nothing here, as notes for the report, and the
    // reason its pivots or solution may be wrong (empty when none).
    std::vector<std::string> notes;
    std::string doubt;
};

// What a warning of MUMPS (INFOG(1) > 0, a sum of the warnings' bits, INFOG(2) its count where
// it has one) at a step ("analysis", "factorisation", "solution") means here: notes for the
// warnings that leave the computation as it is, a doubt for those that say the pivots or the
// solution may be wrong. Adds to `f`.
void take_warning(int infog1, int infog2, const char* step, MumpsFigures& f);

class MumpsSolver : public ColumnSolver {
  public:
    MumpsSolver(const Ranks& ranks, bool out_of_core, const std::string& ooc_dir);
    ~MumpsSolver() override;
    MumpsSolver(const MumpsSolver&) = delete;
    MumpsSolver& operator=(const MumpsSolver&) = delete;

    // This rank's entries of the upper triangle (0-based; each position on one rank only, or
    // summed), kept until the factorisation. Then the ordering and the estimates.
    void analyse(long long n, std::vector<int>&& rows, std::vector<int>&& cols,
                 std::vector<double>&& values);
    void factorise();
    // The null pivots the factorisation found, 0-based in K's numbering (root only; the count on
    // every rank is null_pivot_count()).
    long long null_pivot_count() const;
    std::vector<long long> null_pivots() const;
    long long negative_pivots() const;
    // X = K^-1 B for six columns, n x 6 column-major, on the root (ignored elsewhere): B in, X out.
    void solve(big_vector<double>& on_root) override;

    const MumpsFigures& figures() const { return f_; }

  private:
    void call(int job, const char* step);
    const Ranks ranks_;
    DMUMPS_STRUC_C id_{};
    std::vector<int> rows_, cols_;
    std::vector<double> values_;
    MumpsFigures f_;
};
