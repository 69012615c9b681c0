// Dense text: the n x n matrix as numbers in row-major order, read as the interactive program
// reads it.
#include "batch/batch_error.h"
#include "batch/line_reader.h"
#include "batch/matrix_input.h"
#include "batch/text_fields.h"
#include "input/number_reader.h"

#include <cerrno>
#include <cmath>

using namespace matrix_text;

namespace {

// Blank bytes are the space and the bytes 9..13, from tab to carriage return.
bool is_space_byte(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The line of the byte at `offset`, and the token that starts at the first non-blank byte from
// there (empty at the end of the file), read again from the start of the stream.
long long line_at(FILE* f, const std::string& path, long long offset, std::string* token) {
    // The stream is rewound and its newlines are counted byte by byte up to offset. It is called
    // only after reading has ended, to place a stop or an error.
    std::fseek(f, 0, SEEK_SET);
    // errno is cleared so that check_read sees only the errors of this pass.
    errno = 0;
    long long line = 1;
    int c = 0;
    for (long long i = 0; i < offset && (c = std::fgetc(f)) != EOF; ++i)
        if (c == '\n') ++line;
    if (token) {
        while ((c = std::fgetc(f)) != EOF && is_space_byte(c))
            if (c == '\n') ++line;
        // The token is cut at 41 bytes.
        while (c != EOF && !is_space_byte(c) && token->size() < 41) {
            token->push_back(static_cast<char>(c));
            c = std::fgetc(f);
        }
    }
    check_read(f, path, errno);
    return line;
}

} // namespace

DenseText read_dense_text(FILE* file, const std::string& path, long long limit,
                          const std::function<void(long long, double)>& visit) {
    NumberReader r;
    start_reading(r, file);
    DenseText d;
    double v;
    bool stopped = false;
    for (;;) {
        if (!next_number(r, v)) {
            stopped = true;
            break;
        }
        // The limit is tested only after one more number is read, so beyond_limit means at least
        // limit + 1 numbers. With limit 36, exactly 36 numbers leave it false, and 37 set it with
        // count 36.
        if (limit >= 0 && d.count == limit) {
            d.beyond_limit = true;
            break;
        }
        // Only the index of the first non-finite number is kept; that number is still visited or
        // stored like any other.
        if (!std::isfinite(v) && d.first_not_finite < 0) d.first_not_finite = d.count;
        // With a visitor, every number is passed on and nonzero stays empty; without one, only the
        // nonzero numbers are kept with their index.
        if (visit)
            visit(d.count, v);
        else if (v != 0.0)
            d.nonzero.push_back({d.count, v});
        ++d.count;
    }
    // A failed read stops the reader as the end of the file would: the text read is not all.
    if (r.error) fail_read(path, r.error);
    // stopped is false only when the limit cut reading short, and then no stop token is looked
    // for.
    if (stopped) {
        // Reading ended at the end of the file or on a token that is not a number.
        std::string token;
        const long long line = line_at(file, path, bytes_consumed(r), &token);
        // An empty token means the end of the file was reached, so no stop is recorded.
        if (!token.empty()) {
            d.stop_line = line;
            d.stop_token = quoted(token);
        }
    }
    return d;
}

DenseText read_dense_text(const std::string& path, long long limit,
                          const std::function<void(long long, double)>& visit) {
    const InputFile f(path);
    return read_dense_text(f.get(), path, limit, visit);
}

long long dense_number_line(FILE* file, const std::string& path, long long index) {
    NumberReader r;
    start_reading(r, file);
    double v;
    // Reads index + 1 numbers, or fewer if the file ends first.
    for (long long k = 0; k <= index && next_number(r, v); ++k) {
    }
    if (r.error) fail_read(path, r.error);
    // line_at counts newlines in the bytes before its offset, so bytes_consumed - 1 leaves out the
    // last byte the reader took.
    return line_at(file, path, bytes_consumed(r) - 1, nullptr);
}

long long dense_number_line(const std::string& path, long long index) {
    const InputFile f(path);
    return dense_number_line(f.get(), path, index);
}

void fail_dense_value(const std::string& path, long long index, long long n,
                      const std::string& expected) {
    // The index is row-major: index 7 with n = 6 is row 2, column 2.
    fail(at_line(path, dense_number_line(path, index)) + "expected " + expected + " (row " +
         std::to_string(index / n + 1) + ", column " + std::to_string(index % n + 1) + ")");
}

std::string dense_stop(const DenseText& text) {
    if (!text.stop_line) return std::string();
    return " before " + text.stop_token + " at line " + std::to_string(text.stop_line);
}

void dense_notes(const std::string& path, const DenseText& text, long long values,
                 std::vector<std::string>& notes) {
    // With 40 numbers and 36 used, the note reads "40 numbers; the first 36 are used"; past the
    // limit it reads "more than 36 numbers".
    if (text.count > values || text.beyond_limit)
        notes.push_back(path + ": " + (text.beyond_limit ? "more than " : "") +
                        std::to_string(text.beyond_limit ? values : text.count) +
                        " numbers; the first " + std::to_string(values) + " are used");
    if (text.stop_line)
        notes.push_back(at_line(path, text.stop_line) + "reading stopped at " + text.stop_token +
                        ", which is not a number; the rest of the file is ignored");
}

MatrixEntries dense_text_entries(const std::string& path, DenseText&& text, double divisor) {
    MatrixEntries m;
    m.description = "dense text";
    const long long n = square_side(text.count);
    // The count must give a side from 6 to largest_size.
    if (n < 6 || n > largest_size)
        fail(path + ": expected a square matrix of at least 6 x 6 (36 numbers), found " +
             std::to_string(text.count) + " numbers" + dense_stop(text));
    m.n = n;
    // A non-finite number past the first n * n is ignored, because those numbers are not used.
    if (text.first_not_finite >= 0 && text.first_not_finite < n * n)
        fail_dense_value(path, text.first_not_finite, n, "a finite number");
    dense_notes(path, text, n * n, m.notes);
    m.entries.reserve(text.nonzero.size());
    // Numbers past the first n * n are dropped; the rest go to row k / n and column k % n.
    for (const auto& [k, v] : text.nonzero)
        if (k < n * n)
            m.entries.push_back(
                {static_cast<int32_t>(k / n), static_cast<int32_t>(k % n), v / divisor});
    // The list is released once its entries are copied.
    text.nonzero = {};
    return m;
}
