#include "report/dumps.h"

#include "control/stop.h"
#include "platform/progress.h"
#include "platform/same_file.h"
#include "report/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

[[noreturn]] void write_failed(ModelStore& s, FileRole role, int error) {
    std::fprintf(s.out, "\n\n Error: the file %s could not be written: %s \n",
                 s.filename[role].c_str(), std::strerror(error));
    error_stop(s, false);
}

// Rows [first, last) of the dump as text, each value through the fast "%10.4g" conversion.
void format_rows(std::string& text, const double* matrix, int first, int last, int per_row,
                 int stride, int columns, bool tabbed) {
    const size_t field = 1 + g4w10_max + (tabbed ? 2 : 0);
    text.resize(static_cast<size_t>(last - first) * (static_cast<size_t>(per_row) * field + 1));
    char* p = text.data();
    for (int i = first; i < last; ++i) {
        const double* row = matrix + static_cast<size_t>(i) * static_cast<size_t>(stride);
        for (int j = 0; j < per_row; ++j) {
            *p++ = ' ';
            p = put_g4w10(p, j < columns ? row[j] : 0.0);
            if (tabbed) {
                *p++ = ' ';
                *p++ = '\t';
            }
        }
        *p++ = '\n';
    }
    text.resize(static_cast<size_t>(p - text.data()));
}

} // namespace

void create_dumps(ModelStore& s) {
    s.filename[DUMP_K22] = "aK22.out";
    s.filename[DUMP_K21] = "aK21.out";
    s.filename[DUMP_INV] = "ainvK22.out";
    s.filename[DUMP_CC] = "aCC.out";
    for (int role = DUMP_K22; role <= DUMP_CC; ++role) {
        // A dump never overwrites a file this run reads or reports into.
        const std::string& name = s.filename[role];
        const char* taken = same_file(name, s.pFile[MASS_IN]) || same_file(name, s.pFile[STIFF_IN])
                                ? "it is an input matrix file"
                            : same_file(name, s.pFile[REPORT_OUT]) ? "it is the output file"
                                                                   : nullptr;
        s.pFile[role] = taken ? nullptr : std::fopen(name.c_str(), "w");
        if (!s.pFile[role])
            std::fprintf(s.out,
                         "\n Warning: the dump file %s cannot be created (%s); it is skipped. \n",
                         name.c_str(), taken ? taken : std::strerror(errno));
    }
}

void check_written(ModelStore& s, FileRole role) {
    FILE* f = s.pFile[role];
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) write_failed(s, role, errno ? errno : EIO);
}

void write_dump(ModelStore& s, FileRole role, const double* matrix, int rows, int per_row,
                int stride, int columns, const char* format) {
    FILE* f = s.pFile[role];
    if (!f) return;
    const bool tabbed = std::strcmp(format, " %10.4g \t") == 0;
    if (!tabbed && std::strcmp(format, " %10.4g") != 0) {
        for (int i = 0; i < rows; ++i) {
            const double* row = matrix + static_cast<size_t>(i) * static_cast<size_t>(stride);
            for (int j = 0; j < per_row; ++j) std::fprintf(f, format, j < columns ? row[j] : 0.0);
            std::fputc('\n', f);
        }
        check_written(s, role);
        return;
    }
    // Blocks of rows of about a megabyte of text; two blocks are formatted side by side, one on
    // a second thread, then written in order.
    const int block = std::max(1, (1 << 20) / (per_row * 17 + 1));
    std::string text[2];
    const std::string what = "writing " + s.filename[role];
    progress_begin(what.c_str());
    for (int first = 0; first < rows; first += 2 * block) {
        progress_show(static_cast<double>(first) / rows);
        const int mid = std::min(rows, first + block), last = std::min(rows, first + 2 * block);
        if (mid < last) {
            std::thread other(
                [&] { format_rows(text[1], matrix, mid, last, per_row, stride, columns, tabbed); });
            format_rows(text[0], matrix, first, mid, per_row, stride, columns, tabbed);
            other.join();
        } else {
            format_rows(text[0], matrix, first, mid, per_row, stride, columns, tabbed);
            text[1].clear();
        }
        for (const std::string& t : text)
            if (std::fwrite(t.data(), 1, t.size(), f) != t.size()) break;
        if (std::ferror(f)) break;
    }
    progress_end();
    check_written(s, role);
}

void close_output(ModelStore& s, FileRole role) {
    FILE* f = s.pFile[role];
    if (!f) return;
    s.pFile[role] = nullptr;
    errno = 0;
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0) failed = true;
    if (failed) write_failed(s, role, errno ? errno : EIO);
}
