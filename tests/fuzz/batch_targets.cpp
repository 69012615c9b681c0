// The batch readers' fuzz target: format detection and the reader of the format found, on a
// stream over the bytes. Refusal (BatchError) is the expected way out for most inputs; what a
// reader accepts must hold together.
#include "fuzz/targets.h"

#include "batch/batch_error.h"
#include "batch/matrix_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

void fault(const std::string& what) {
    fuzz_failure(what.c_str());
}

const std::string name = "fuzz.txt";

// A refusal must name the file.
void check_refusal(const BatchError& e) {
    if (e.status != STATUS_FAILED) fault("refused with status " + std::to_string(e.status));
    if (!e.message.starts_with(name)) fault("refusal without the file's name: " + e.message);
}

// The white-space separated tokens after a byte-order mark at the start, counted apart from the
// reader: an accepted dense text file has one number for each.
long long token_count(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    long long count = 0;
    bool in_token = false;
    for (char c : text) {
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        if (!space && !in_token) ++count;
        in_token = !space;
    }
    return count;
}

void check_dense(FILE* file, std::string_view bytes) {
    const DenseText d = read_dense_text(file, name);
    const long long side = static_cast<long long>(std::llround(std::sqrt(double(d.count))));
    if (side * side != d.count) fault("dense count not a square: " + std::to_string(d.count));
    if (d.count != token_count(bytes))
        fault("dense count " + std::to_string(d.count) + " for " +
              std::to_string(token_count(bytes)) + " tokens");
    long long last = -1;
    for (const auto& [k, v] : d.nonzero) {
        if (k <= last || k >= d.count || v == 0.0) fault("dense value out of order or zero");
        last = k;
    }
    if (d.first_not_finite >= 0) {
        const long long line = dense_number_line(file, name, d.first_not_finite);
        if (line < 1 ||
            line > 1 + static_cast<long long>(std::count(bytes.begin(), bytes.end(), '\n')))
            fault("line of a number out of the file: " + std::to_string(line));
    }
    // Read again as the stiffness of a model of that size: the same numbers, and one fewer
    // allowed is refused.
    long long seen = 0;
    size_t next_nonzero = 0;
    const DenseText again = read_dense_text(file, name, d.count, [&](long long k, double v) {
        const bool listed = next_nonzero < d.nonzero.size() && d.nonzero[next_nonzero].first == k;
        if (listed != (v != 0.0) ||
            (listed && !(v == d.nonzero[next_nonzero].second || std::isnan(v))))
            fault("a number read differently the second time, at " + std::to_string(k));
        next_nonzero += listed;
        ++seen;
    });
    if (again.count != d.count || seen != d.count) fault("a different count the second time");
    if (d.count > 0) {
        try {
            read_dense_text(file, name, d.count - 1);
            fault("a number beyond the limit accepted");
        } catch (const BatchError& e) {
            check_refusal(e);
        }
    }
    if (d.count >= 36 && d.first_not_finite < 0) {
        DenseText copy = d;
        const MatrixEntries m = dense_text_entries(name, std::move(copy), 1.0);
        if (m.n * m.n != d.count || m.entries.size() != d.nonzero.size())
            fault("dense entries do not match the numbers");
    }
}

void check_sparse(FILE* file, MatrixFormat format) {
    const MatrixEntries m = read_sparse_file(file, name, format, 1.0);
    if (m.n < 6) fault("accepted a size below 6: " + std::to_string(m.n));
    if (format == MatrixFormat::matrix_market && m.n % 6 != 0)
        fault("Matrix Market size not a multiple of 6");
    for (const Triplet& t : m.entries) {
        if (t.row < 0 || t.col < 0 || t.row >= m.n || t.col >= m.n)
            fault("entry out of the matrix: " + std::to_string(t.row) + ", " +
                  std::to_string(t.col));
        if (!std::isfinite(t.value) || t.value == 0.0) fault("entry zero or not finite");
    }
}

} // namespace

int fuzz_batch_readers(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) bytes.push_back('\0'); // fmemopen takes no empty buffer; a NUL is no number
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file) {
        fault("fmemopen failed");
        return 0;
    }
    try {
        const MatrixFormat format = detect_format(file, name);
        if (format == MatrixFormat::dense_text)
            check_dense(file, bytes);
        else
            check_sparse(file, format);
    } catch (const BatchError& e) {
        check_refusal(e);
    } catch (const std::exception& e) {
        std::fclose(file);
        fault(std::string("exception other than a refusal: ") + e.what());
        return 0;
    }
    std::fclose(file);
    return 0;
}
