// quorvel-batch: rigid-body mass properties and model checks of a free-free model, from the
// command line, for scripts and for sparse models of a million dofs.
#include "analysis/run.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "formats/dmig.h"
#include "formats/op4.h"
#include "model/error.h"
#include "results/comparison.h"
#include "results/report_writer.h"
#include "results/vtk_file.h"

#include <quorvel/version.h>

#include <cstring>
#include <new>

namespace {

const char* const dump_names[] = {"aK22.out", "aK21.out", "ainvK22.out", "aCC.out", "T.mtx"};

// No output may overwrite a file the run reads or another output.
void check_files(const RunRequest& o) {
    const std::vector<RunInput> inputs = run_input_files(o);
    std::vector<NamedFile> outputs;
    if (!o.report.empty()) outputs.push_back({"--report", o.report});
    if (!o.json.empty() && o.json != "-") outputs.push_back({"--json", o.json});
    if (!o.vtk.empty()) outputs.push_back({"--vtk", o.vtk});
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
    // The picture of the model is committed apart: it is also written when a mechanism fails
    // the run, the only output then.
    StagedOutputs picture;
    FILE* vtk_file = o.vtk.empty() ? nullptr : picture.create(o.vtk);
    BatchReport report;
    try {
        compute_report(o, report, open_dump);
    } catch (const MechanismFound&) {
        if (vtk_file && report.node_fields.done) {
            write_vtu(vtk_file, o.vtk, report.node_fields, model_cells(report.node_fields));
            picture.commit();
        }
        throw;
    }
    if (vtk_file)
        write_vtu(vtk_file, o.vtk, report.node_fields, model_cells(report.node_fields));

    if (o.json != "-")
        write_text_report(report_file ? report_file : stdout, report);
    else if (report_file)
        write_text_report(report_file, report);
    if (!o.json.empty()) write_json_report(json_file ? json_file : stdout, report);
    outputs.commit();
    picture.commit();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("standard output could not be written");

    write_notes_and_warnings(stderr, "quorvel-batch", report);
    return report.checks.warnings > 0 ? STATUS_CHECK_FAILED : STATUS_COMPUTED;
}

// What a matrix file holds: for OP4 and DMIG one line a matrix, the name as FILE:NAME takes it
// first; for another format the format and the size.
void list(const std::string& path) {
    const MatrixFormat format = detect_format(path);
    if (format == MatrixFormat::op4) {
        const Op4Listing listing = list_op4(split_matrix_path(path).file);
        for (const Op4Matrix& m : listing.matrices)
            std::printf("%s: %lld x %lld, %s, %s, %s, %lld nonzeros\n",
                        op4_selector(listing, m).c_str(), m.rows, m.cols,
                        op4_form_name(m.form).c_str(), op4_type_name(m.type).c_str(),
                        m.storage.c_str(), m.nonzeros);
    } else if (format == MatrixFormat::dmig) {
        for (const DmigMatrix& m : list_dmig(split_matrix_path(path).file))
            std::printf("%s: %lld x %lld, %s, %s, %s, %lld nonzeros\n", m.name.c_str(), m.rows,
                        m.cols, dmig_form_name(m.form).c_str(), op4_type_name(m.type).c_str(),
                        m.storage.c_str(), m.nonzeros);
    } else {
        const MatrixEntries m = read_matrix_file(path, format, 1.0);
        if (m.size_declared)
            std::printf("%s, %lld x %lld\n", m.description.c_str(), m.n, m.n);
        else
            std::printf("%s, %lld dofs named\n", m.description.c_str(), m.n);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("standard output could not be written");
}

// Two JSON reports compared: 0 when they agree, 3 when not.
int compare(const CompareRequest& c) {
    std::vector<NamedFile> outputs;
    if (!c.report.empty()) outputs.push_back({"--report", c.report});
    if (!c.json.empty() && c.json != "-") outputs.push_back({"--json", c.json});
    refuse_shared_files({{"--compare", c.a}, {"--compare", c.b}}, outputs);
    StagedOutputs staged;
    FILE* report_file = c.report.empty() ? nullptr : staged.create(c.report);
    FILE* json_file = c.json.empty() || c.json == "-" ? nullptr : staged.create(c.json);
    const Comparison result = compare_reports(c.a, c.b, c.tolerance);
    if (c.json != "-" || report_file) write_comparison_text(report_file ? report_file : stdout, result);
    if (!c.json.empty()) {
        const std::string text = comparison_json(result);
        std::fwrite(text.data(), 1, text.size(), json_file ? json_file : stdout);
    }
    staged.commit();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("standard output could not be written");
    return result.agree() ? STATUS_COMPUTED : STATUS_CHECK_FAILED;
}

} // namespace

int main(int argc, char** argv) {
    RunRequest o;
    try {
        CompareRequest compared;
        if (parse_compare_request(argc, argv, compared)) return compare(compared);
        std::string listed;
        if (parse_list_request(argc, argv, listed)) {
            list(listed);
            return STATUS_COMPUTED;
        }
        const OptionsOutcome asked = parse_options(argc, argv, o);
        switch (asked) {
        case OPTIONS_HELP:
        case OPTIONS_HELP_ALL:
            std::fputs(batch_usage, stdout);
            std::fputs(asked == OPTIONS_HELP ? batch_help : batch_help_all, stdout);
            return STATUS_COMPUTED;
        case OPTIONS_VERSION:
            std::printf("quorvel-batch %s\n", quorvel_version);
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
