// The four dump files of the intermediate matrices, written and closed with checks.
#include "report/dumps.h"

#include "model/at_once.h"
#include "platform/progress.h"
#include "platform/same_file.h"
#include "report/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Rows [first, last) of the dump as text, each value through the fast "%10.4g" conversion.
void format_rows(std::string& text, const double* matrix, int first, int last, int per_row,
                 int stride, int columns, bool tabbed) {
    // Each value takes a space, at most g4w10_max characters and, in the tabbed form, a space and
    // a tab. The string is sized for that worst case plus one newline a row, then cut to the bytes
    // actually written.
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

// Flushes f and throws WriteFailed when anything written to it so far has failed.
void check_written(FILE* f, const std::string& name) {
    // errno is cleared first, so a failure that sets none is reported as EIO rather than with a
    // stale code.
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) throw WriteFailed{name, errno ? errno : EIO};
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
        // The name is compared with the open input files and the report file. A clash gives its
        // reason in the warning; otherwise the reason is fopen's errno.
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

void write_dump(FILE* f, const std::string& name, const double* matrix, int rows, int per_row,
                int stride, int columns, const char* format) {
    if (!f) return;
    // Only these two exact conversion strings take the fast, threaded path. Any other format goes
    // value by value through fprintf.
    const bool tabbed = std::strcmp(format, " %10.4g \t") == 0;
    if (!tabbed && std::strcmp(format, " %10.4g") != 0) {
        for (int i = 0; i < rows; ++i) {
            const double* row = matrix + static_cast<size_t>(i) * static_cast<size_t>(stride);
            for (int j = 0; j < per_row; ++j) std::fprintf(f, format, j < columns ? row[j] : 0.0);
            std::fputc('\n', f);
        }
        check_written(f, name);
        return;
    }
    // Blocks of rows of about a megabyte of text; two blocks are formatted side by side, one on
    // a second thread, then written in order.
    const int block = std::max(1, (1 << 20) / (per_row * 17 + 1));
    std::string text[2];
    const std::string what = "writing " + name;
    progress_begin(what.c_str());
    // Ends the progress display on every exit, including when check_written throws.
    struct EndProgress {
        ~EndProgress() { progress_end(); }
    } end_progress;
    for (int first = 0; first < rows; first += 2 * block) {
        // rows is at least one here, because the loop runs only while first < rows.
        progress_show(static_cast<double>(first) / rows);
        const int mid = std::min(rows, first + block), last = std::min(rows, first + 2 * block);
        if (mid < last) {
            at_once(
                [&] { format_rows(text[0], matrix, first, mid, per_row, stride, columns, tabbed); },
                [&] { format_rows(text[1], matrix, mid, last, per_row, stride, columns, tabbed); });
        } else {
            format_rows(text[0], matrix, first, mid, per_row, stride, columns, tabbed);
            // Cleared so that the previous pass's second block is not written again.
            text[1].clear();
        }
        // A short write stops the loop, and check_written then reports the stream's error.
        for (const std::string& t : text)
            if (std::fwrite(t.data(), 1, t.size(), f) != t.size()) break;
        if (std::ferror(f)) break;
    }
    check_written(f, name);
}

void close_output(FILE*& f, const std::string& name) {
    if (!f) return;
    // The handle is emptied before closing, so after a throw the caller holds no stream to close a
    // second time. A failure is either an earlier stream error or fclose's own.
    FILE* closing = f;
    f = nullptr;
    errno = 0;
    bool failed = std::ferror(closing) != 0;
    if (std::fclose(closing) != 0) failed = true;
    if (failed) throw WriteFailed{name, errno ? errno : EIO};
}
