// quorvel-mpi: quorvel-batch's reduction with the model spread over MPI ranks and K22 factorised
// by MUMPS, in memory or with its factor on disk, or solved by the iterative engine (PETSc's CG
// with GAMG) over the same ranks. Started by `mpirun -np N`; the root (rank 0) writes the reports
// and the messages.
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "distributed/distributed_run.h"
#include "engines/petsc_condense.h"
#include "model/error.h"
#include "results/report_writer.h"

#include <quorvel/version.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const usage =
    "usage: mpirun -q -np N quorvel-mpi --mass FILE --stiffness FILE --node N [--out-of-core]\n"
    "                     [--ooc-dir DIR] [--analyse] [--engine auto|sparse|iterative]\n"
    "                     [quorvel-batch's options]\n"
    "       quorvel-mpi --help | --help-all | --version\n";

const char* const help =
    "\n"
    "The reduction of quorvel-batch on a model spread over the MPI ranks: each rank reads its\n"
    "own part of the matrix files (Matrix Market coordinate, coordinate text, CalculiX\n"
    "JOB.sti/JOB.mas with JOB.dof; coordinate text numbered by the node labels the two files\n"
    "name, gathered over the ranks, as quorvel-batch numbers it), K22 is factorised by MUMPS\n"
    "over all ranks (or solved by the iterative engine over them), the six rigid-body columns\n"
    "solved and refined, M2 = T^T M T and the model checks formed from the ranks' parts. The\n"
    "report and JSON are quorvel-batch's, with a section on the solver: its estimates (or its\n"
    "iterations), the memory each rank used, the times.\n"
    "\n"
    "Options besides quorvel-batch's (see quorvel-batch --help-all; --dumps, --vtk, --groups and\n"
    "--engine exact are not taken)\n"
    "  --engine E        auto (default): MUMPS, unless its estimate does not fit in the memory\n"
    "                    left and the model has coordinates: then iterative, with a note;\n"
    "                    sparse: MUMPS; iterative: CG preconditioned by smoothed-aggregation\n"
    "                    multigrid (PETSc's GAMG) over the ranks, the nodes' rigid-body motions\n"
    "                    its near-null space, started from the geometric motions and refined\n"
    "                    on the residual summed over the ranks in double-double to 1e-13 of T;\n"
    "                    when it cannot solve K22, MUMPS names the cause as with sparse\n"
    "  --out-of-core     the factor is written to disk and only its active part kept in memory\n"
    "  --ooc-dir DIR     where the factor goes with --out-of-core (default: /tmp); the files\n"
    "                    are removed at the end\n"
    "  --analyse         the ordering and the solver's estimates of memory (in core and out of\n"
    "                    core, each rank) and operations, without factorising; the report and\n"
    "                    the JSON then hold these estimates and no results\n"
    "\n"
    "Exit status as quorvel-batch's: 0 computed and every check passed, 1 bad input or failed\n"
    "computation, 2 usage, 3 computed but a model check failed. mpirun passes it on; without\n"
    "-q it also prints a banner of its own (\"the job has been aborted\") after any status but 0,\n"
    "the results written all the same.\n";

[[noreturn]] void usage_error(const std::string& message) {
    throw Error{ErrorKind::request, message};
}

// Takes quorvel-mpi's own options out of argv, then parses the rest as quorvel-batch does.
OptionsOutcome parse(int argc, char** argv, DistributedOptions& o) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out-of-core")
            o.out_of_core = true;
        else if (arg == "--analyse")
            o.analyse_only = true;
        else if (arg == "--ooc-dir" || arg.rfind("--ooc-dir=", 0) == 0) {
            if (arg == "--ooc-dir") {
                if (i + 1 >= argc) usage_error("option --ooc-dir needs a value");
                o.ooc_dir = argv[++i];
            } else {
                o.ooc_dir = arg.substr(10);
            }
            if (o.ooc_dir.empty()) usage_error("option --ooc-dir needs a value");
        } else
            rest.push_back(argv[i]);
    }
    const OptionsOutcome outcome =
        parse_options(static_cast<int>(rest.size()), rest.data(), o.batch);
    if (outcome != OPTIONS_RUN) return outcome;
    if (o.batch.exact_engine)
        usage_error("--engine exact is quorvel-batch's dense core; quorvel-mpi takes auto, sparse "
                    "and iterative");
    if (!o.batch.dumps.empty()) usage_error("--dumps is quorvel-batch's; quorvel-mpi writes none");
    if (!o.batch.vtk.empty()) usage_error("--vtk is quorvel-batch's; quorvel-mpi writes none");
    if (!o.batch.groups.empty())
        usage_error("--groups is quorvel-batch's; quorvel-mpi reports the whole model only");
    if (!o.ooc_dir.empty() && !o.out_of_core) usage_error("--ooc-dir goes with --out-of-core");
    if (o.analyse_only && o.batch.solver == RunRequest::iterative)
        usage_error("--analyse gives the direct solver's estimates; --engine iterative has none");
    return outcome;
}

// The JSON report of quorvel-batch with the distributed section as its last member.
void write_json(FILE* f, const BatchReport& report, const DistributedFigures& d) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_report_text(report));
    j["distributed"] = distributed_json(d);
    std::fputs((j.dump(2) + "\n").c_str(), f);
}

// The JSON of an analysis without factorisation: the model's files and size, and the solver's
// section with its estimates.
void write_analysis_json(FILE* f, const BatchReport& report, const DistributedFigures& d) {
    nlohmann::ordered_json j;
    j["program"] = report.program;
    j["version"] = quorvel_version;
    nlohmann::ordered_json& model = j["model"];
    model["mass_file"] = valid_utf8(report.mass_file);
    model["stiffness_file"] = valid_utf8(report.stiffness_file);
    model["dofs"] = d.solver.n;
    j["distributed"] = distributed_json(d);
    std::fputs((j.dump(2) + "\n").c_str(), f);
}

// The folder of the factor's files, checked on each rank before anything is read: the solver
// would find it missing only once the analysis is done.
void check_ooc_dir(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        fail("--ooc-dir " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) fail("--ooc-dir " + dir + ": not a folder");
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        fail("--ooc-dir " + dir + ": the factor's files cannot be written there: " +
             std::strerror(errno));
}

int run(const Ranks& ranks, const DistributedOptions& o) {
    const RunRequest& b = o.batch;
    if (!o.ooc_dir.empty()) together(ranks, [&] { check_ooc_dir(o.ooc_dir); });
    std::unique_ptr<StagedOutputs> outputs;
    FILE *report_file = nullptr, *json_file = nullptr;
    together(ranks, [&] {
        if (!ranks.root()) return;
        std::vector<NamedFile> outs;
        if (!b.report.empty()) outs.push_back({"--report", b.report});
        if (!b.json.empty() && b.json != "-") outs.push_back({"--json", b.json});
        refuse_shared_files(run_input_files(b), outs);
        outputs = std::make_unique<StagedOutputs>();
        if (!b.report.empty()) report_file = outputs->create(b.report);
        if (!b.json.empty() && b.json != "-") json_file = outputs->create(b.json);
    });
    BatchReport report;
    report.program = "quorvel-mpi";
    DistributedFigures d;
    compute_distributed(ranks, o, report, d);
    int status = STATUS_COMPUTED;
    together(ranks, [&] {
        if (!ranks.root()) return;
        // The text goes to --report, else to standard output unless the JSON goes there.
        FILE* text = report_file ? report_file : b.json != "-" ? stdout : nullptr;
        if (text && d.analysed_only) {
            std::fprintf(text,
                         "quorvel-mpi: the solver's analysis of K22 (%lld dofs; the solver takes "
                         "all %lld with the %lld retained ones pinned)\n",
                         d.solver.n - d.retained, d.solver.n, d.retained);
            write_distributed_text(text, d);
        } else if (text) {
            write_text_report(text, report);
            write_distributed_text(text, d);
        }
        if (!b.json.empty()) {
            FILE* json = json_file ? json_file : stdout;
            if (d.analysed_only)
                write_analysis_json(json, report, d);
            else
                write_json(json, report, d);
        }
        outputs->commit();
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            fail("standard output could not be written");
        write_notes_and_warnings(stderr, "quorvel-mpi", report);
        status = report.checks.warnings > 0 ? STATUS_CHECK_FAILED : STATUS_COMPUTED;
    });
    MPI_Bcast(&status, 1, MPI_INT, 0, ranks.comm);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The parallel ordering (PT-Scotch) runs its nested dissection on threads of its own that
    // call MPI; on MPI without full thread support the ranks' collectives then go out of step
    // and the run hangs (seen about one run in ten on a model with an unconnected part). One
    // thread a rank: the ranks are the parallelism.
    setenv("SCOTCH_PTHREAD_NUMBER", "1", 1);
    MPI_Init(&argc, &argv);
    const Ranks ranks = world_ranks();
    int status = STATUS_COMPUTED;
    try {
        DistributedOptions o;
        switch (parse(argc, argv, o)) {
        case OPTIONS_HELP:
        case OPTIONS_HELP_ALL:
            if (ranks.root()) std::printf("%s%s", usage, help);
            break;
        case OPTIONS_VERSION:
            if (ranks.root()) std::printf("quorvel-mpi %s\n", quorvel_version);
            break;
        case OPTIONS_RUN:
            status = run(ranks, o);
            break;
        }
    } catch (const Error& e) {
        // Every rank has the same failure (the stages agree on it); the root tells it.
        if (ranks.root()) {
            std::fprintf(stderr, "quorvel-mpi: %s\n", e.message.c_str());
            if (e.kind == ErrorKind::request) std::fputs(usage, stderr);
        }
        status = exit_status(e.kind);
    } catch (const std::bad_alloc&) {
        // Outside the stages that agree on failures: the other ranks may be waiting for this one.
        std::fprintf(stderr, "quorvel-mpi: not enough memory for this model (on rank %d of %d)\n",
                     ranks.rank, ranks.size);
        MPI_Abort(ranks.comm, STATUS_FAILED);
    }
    finish_iterative_engine(); // PETSc, started on MPI's communicator, ends before it
    MPI_Finalize();
    return status;
}
