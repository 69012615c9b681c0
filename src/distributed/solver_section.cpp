// The solver's section of quorvel-mpi's reports: the figures of the analysis, the factorisation
// and the ranks, written as text and as JSON members.
#include "distributed/solver_section.h"

#include "results/report_writer.h"

#include <cmath>
#include <string>

namespace {

// Decimal megabytes rounded to a whole number, e.g. 2.5e9 bytes print as "2500 MB".
std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

} // namespace

namespace {

// The iterative engine's lines: what ran, its iterations and passes, the estimated error.
void iterative_text(FILE* f, const DistributedFigures& d) {
    const IterativeFigures& s = d.iterations;
    std::fprintf(f, "\nDistributed solver (iterative: CG preconditioned by %s over %d MPI rank%s)\n",
                 s.preconditioner.c_str(), d.ranks, d.ranks > 1 ? "s" : "");
    std::fprintf(f, "  multigrid        block size %d, near-null space %d rigid-body motions%s\n",
                 s.block_size, s.near_null, s.near_null ? " from the coordinates" : "");
    std::fprintf(f, "  start            %s\n",
                 s.geometric_start ? "the geometric motions" : "zero");
    // The string solve built: six counts per pass, the passes separated by "; ".
    std::fprintf(f, "  CG iterations    %s (the six columns, each pass)\n", s.iterations.c_str());
    std::fprintf(f, "  refinement       %d passes, estimated error of T %.2g\n", s.passes,
                 s.estimate);
    std::fprintf(f, "  times            setup %.2f s, solution %.2f s\n", s.setup_time,
                 s.total_time);
}

} // namespace

void write_distributed_text(FILE* f, const DistributedFigures& d) {
    const MumpsFigures& s = d.solver;
    // The iterative engine returns early with its own lines, the per-rank lines and the wall time,
    // and none of MUMPS's figures.
    if (d.iterative) {
        iterative_text(f, d);
        for (size_t k = 0; k < d.peak_memory.size(); ++k)
            std::fprintf(f, "  rank %-3zu         %.0f entries of K and M, peak memory %s\n", k,
                         k < d.entries.size() ? d.entries[k] : 0.0,
                         megabytes(d.peak_memory[k]).c_str());
        std::fprintf(f, "  wall time        %.2f s\n", d.wall_time);
        return;
    }
    std::fprintf(f, "\nDistributed solver (MUMPS over %d MPI rank%s)\n", d.ranks,
                 d.ranks > 1 ? "s" : "");
    // The analysis estimates are printed only when MUMPS's n is positive.
    if (s.n > 0) {
        std::fprintf(f, "  ordering         %s\n", s.ordering.c_str());
        std::fprintf(f, "  estimates        factor %.4g entries (%s), %.4g flops\n",
                     s.factor_entries, megabytes(8.0 * s.factor_entries).c_str(), s.flops);
        std::fprintf(f, "                   in core %s on the largest rank, %s in all\n",
                     megabytes(s.in_core_max).c_str(), megabytes(s.in_core_sum).c_str());
        std::fprintf(f, "                   out of core %s on the largest rank, %s in all\n",
                     megabytes(s.out_of_core_max).c_str(), megabytes(s.out_of_core_sum).c_str());
    }
    // The factorisation, time and refinement lines are left out when the run stopped after the
    // analysis.
    if (!d.analysed_only && s.n > 0) {
        std::fprintf(f, "  factorisation    %s, %s used on the largest rank, %s in all\n",
                     s.out_of_core ? "out of core" : "in core", megabytes(s.used_max).c_str(),
                     megabytes(s.used_sum).c_str());
        if (s.out_of_core)
            std::fprintf(f, "                   %s written to disk\n", megabytes(s.disk).c_str());
        std::fprintf(f,
                     "  times            analysis %.2f s, factorisation %.2f s (%.3g GFlop/s), "
                     "%d solutions %.2f s\n",
                     s.analysis_time, s.factorisation_time,
                     s.factorisation_time > 0.0 ? s.flops_done / s.factorisation_time / 1e9 : 0.0,
                     s.solves, s.solution_time);
        std::fprintf(f, "  refinement       %d passes (last relative correction %.2g)\n",
                     d.refinements, d.last_change);
    }
    for (size_t k = 0; k < d.peak_memory.size(); ++k)
        std::fprintf(f, "  rank %-3zu         %.0f entries of K and M, peak memory %s%s\n", k,
                     k < d.entries.size() ? d.entries[k] : 0.0, megabytes(d.peak_memory[k]).c_str(),
                     k < s.rank_in_core.size()
                         ? (", estimated " + megabytes(s.rank_in_core[k]) + " in core, " +
                            megabytes(s.rank_out_of_core[k]) + " out of core")
                               .c_str()
                         : "");
    std::fprintf(f, "  wall time        %.2f s\n", d.wall_time);
}

nlohmann::ordered_json distributed_json(const DistributedFigures& d) {
    const MumpsFigures& s = d.solver;
    // Figures that are not finite are written as null, as in the rest of the report.
    auto number = [](double v) {
        // JSON has no NaN or infinity, so such figures become null.
        return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
    };
    auto list = [&](const std::vector<double>& v) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (double x : v) a.push_back(number(x));
        return a;
    };
    nlohmann::ordered_json j;
    j["ranks"] = d.ranks;
    if (d.iterative) {
        // MUMPS did not run: none of its figures.
        const IterativeFigures& s = d.iterations;
        j["solver"] = "iterative";
        // Text fields go through valid_utf8 so that the JSON strings hold valid UTF-8.
        j["preconditioner"] = valid_utf8(s.preconditioner);
        j["block_size"] = s.block_size;
        j["near_null_space"] = s.near_null;
        // "geometric" when a start was handed in by hints.start, otherwise "zero".
        j["start"] = s.geometric_start ? "geometric" : "zero";
        j["iterations"] = valid_utf8(s.iterations);
        j["refinements"] = s.passes;
        j["estimated_error"] = number(s.estimate);
        j["setup_seconds"] = number(s.setup_time);
        j["solution_seconds"] = number(s.total_time);
        j["rank_entries"] = list(d.entries);
        j["rank_peak_memory_bytes"] = list(d.peak_memory);
        j["wall_seconds"] = number(d.wall_time);
        return j;
    }
    j["solver"] = "MUMPS";
    j["ordering"] = valid_utf8(s.ordering);
    // Lets a reader tell unset factorisation figures from a failed factorisation.
    j["analysed_only"] = d.analysed_only;
    j["out_of_core"] = s.out_of_core;
    j["estimated_factor_entries"] = number(s.factor_entries);
    j["estimated_flops"] = number(s.flops);
    j["estimated_in_core_bytes_largest_rank"] = number(s.in_core_max);
    j["estimated_in_core_bytes_all_ranks"] = number(s.in_core_sum);
    j["estimated_out_of_core_bytes_largest_rank"] = number(s.out_of_core_max);
    j["estimated_out_of_core_bytes_all_ranks"] = number(s.out_of_core_sum);
    // These per-rank lists are empty when MUMPS gave no per-rank estimates.
    j["rank_estimated_in_core_bytes"] = list(s.rank_in_core);
    j["rank_estimated_out_of_core_bytes"] = list(s.rank_out_of_core);
    j["factor_entries"] = number(s.factor_entries_done);
    j["flops"] = number(s.flops_done);
    j["used_bytes_largest_rank"] = number(s.used_max);
    j["used_bytes_all_ranks"] = number(s.used_sum);
    j["disk_bytes"] = number(s.disk);
    j["analysis_seconds"] = number(s.analysis_time);
    j["factorisation_seconds"] = number(s.factorisation_time);
    j["solution_seconds"] = number(s.solution_time);
    // The pass count is an int, written as it stands rather than through number.
    j["refinements"] = d.refinements;
    j["rank_entries"] = list(d.entries);
    j["rank_peak_memory_bytes"] = list(d.peak_memory);
    j["wall_seconds"] = number(d.wall_time);
    return j;
}
