// quorvel-batch: rigid-body mass properties and model checks of a free-free model, from the
// command line, for scripts and for sparse models of a million dofs.
#include "analysis/run.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "model/error.h"
#include "results/report_writer.h"

#include <cstring>
#include <new>

namespace {

const char* const dump_names[] = {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out", "T.mtx"};

// No output may overwrite an input or another output.
void check_files(const RunRequest& o) {
    const std::vector<NamedFile> inputs = {{"--mass", o.mass}, {"--stiffness", o.stiffness}};
    std::vector<NamedFile> outputs;
    if (!o.report.empty()) outputs.push_back({"--report", o.report});
    if (!o.json.empty() && o.json != "-") outputs.push_back({"--json", o.json});
    if (!o.dumps.empty())
        for (const char* name : dump_names) outputs.push_back({"--dumps", o.dumps + "/" + name});
    refuse_shared_files(inputs, outputs);
}

int run(const RunRequest& o) {
    check_files(o);
    // Every output is written beside its place and put there once the run has succeeded. The
    // reports' files are made first, so that a wrong path is known before a long computation.
    StagedOutputs outputs;
    FILE* report_file = o.report.empty() ? nullptr : outputs.create(o.report);
    FILE* json_file = o.json.empty() || o.json == "-" ? nullptr : outputs.create(o.json);
    DumpOpener open_dump;
    if (!o.dumps.empty())
        open_dump = [&](const std::string& name) {
            const std::string path = o.dumps + "/" + name;
            return DumpFile{outputs.create(path), path};
        };
    BatchReport report;
    compute_report(o, report, open_dump);

    if (o.json != "-")
        write_text_report(report_file ? report_file : stdout, report);
    else if (report_file)
        write_text_report(report_file, report);
    if (!o.json.empty()) write_json_report(json_file ? json_file : stdout, report);
    outputs.commit();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("standard output could not be written");

    write_notes_and_warnings(stderr, "quorvel-batch", report);
    return report.checks.warnings > 0 ? STATUS_CHECK_FAILED : STATUS_COMPUTED;
}

} // namespace

int main(int argc, char** argv) {
    RunRequest o;
    try {
        switch (parse_options(argc, argv, o)) {
        case OPTIONS_HELP:
            std::fputs(batch_usage, stdout);
            std::fputs(batch_help, stdout);
            return STATUS_COMPUTED;
        case OPTIONS_VERSION:
            std::puts("quorvel-batch 1.3");
            return STATUS_COMPUTED;
        case OPTIONS_RUN:
            break;
        }
        if (o.verbose)
            o.progress = [](const std::string& line) {
                std::fprintf(stderr, "quorvel-batch: %s\n", line.c_str());
            };
        return run(o);
    } catch (const Error& e) {
        std::fprintf(stderr, "quorvel-batch: %s\n", e.message.c_str());
        if (e.kind == ErrorKind::request) std::fputs(batch_usage, stderr);
        return exit_status(e.kind);
    } catch (const std::bad_alloc&) {
        std::fputs("quorvel-batch: not enough memory for this model\n", stderr);
        return STATUS_FAILED;
    }
}
