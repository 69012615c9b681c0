// quorvel-batch: rigid-body mass properties and model checks of a free-free model, from the
// command line, for scripts and for sparse models of a million dofs.
#include "batch/batch_error.h"
#include "batch/batch_run.h"
#include "batch/options.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

FILE* create_output(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) fail(path + ": cannot be created: " + std::strerror(errno));
    return f;
}

void finish_output(FILE* f, const std::string& path) {
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) fail(path + ": could not be written");
}

int run(const BatchOptions& o) {
    // The outputs are created first, so that a wrong path is known before a long computation.
    FILE* report_file = o.report.empty() ? nullptr : create_output(o.report);
    FILE* json_file = o.json.empty() || o.json == "-" ? nullptr : create_output(o.json);
    BatchReport report;
    compute_report(o, report);

    if (o.json != "-")
        write_text_report(report_file ? report_file : stdout, report);
    else if (report_file)
        write_text_report(report_file, report);
    if (!o.json.empty()) write_json_report(json_file ? json_file : stdout, report);
    if (report_file) finish_output(report_file, o.report);
    if (json_file) finish_output(json_file, o.json);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("standard output could not be written");

    for (const std::string& note : report.notes)
        std::fprintf(stderr, "quorvel-batch: note: %s\n", note.c_str());
    for (const Check& c : report.checks.list)
        if (c.warning)
            std::fprintf(stderr, "quorvel-batch: warning: %s: %.3e is %s the limit %.0e\n",
                         c.title.c_str(), c.value, c.lower_bound ? "below" : "above", c.limit);
    return STATUS_COMPUTED;
}

} // namespace

int main(int argc, char** argv) {
    BatchOptions o;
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
        return run(o);
    } catch (const BatchError& e) {
        std::fprintf(stderr, "quorvel-batch: %s\n", e.message.c_str());
        if (e.status == STATUS_USAGE) std::fputs(batch_usage, stderr);
        return e.status;
    } catch (const std::bad_alloc&) {
        std::fputs("quorvel-batch: not enough memory for this model\n", stderr);
        return STATUS_FAILED;
    }
}
