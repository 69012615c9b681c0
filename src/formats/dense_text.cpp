// Dense text: the n x n matrix as numbers in row-major order, separated by white space. Every
// token must be wholly a number (Fortran exponent letters allowed) and the count a square: a
// token that is only partly a number, text after the numbers or a missing line is refused, never
// read as another matrix.
#include "formats/line_reader.h"
#include "formats/matrix_input.h"
#include "formats/text_fields.h"
#include "input/dense_rules.h"
#include "model/error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

using namespace matrix_text;

namespace {

bool is_space_byte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The white-space separated tokens of a stream, from its start, read in large blocks, with the
// line of each. A byte-order mark at the start is skipped. A token longer than `longest` bytes is
// refused as no number, so that no part of it is ever read as one.
class Tokens {
  public:
    Tokens(FILE* f, const std::string& path) : file_(f), path_(path), buf_(1 << 18) {
        rewind_input(f, path);
        while (len_ < byte_order_mark.size() && fill()) {
        }
        if (std::string_view(buf_.data(), len_).starts_with(byte_order_mark))
            pos_ = byte_order_mark.size();
    }

    // The next token, or false at the end of the file.
    bool next(std::string_view& token) {
        size_t end = pos_;
        for (;;) {
            while (pos_ < len_ && is_space_byte(buf_[pos_]))
                if (buf_[pos_++] == '\n') ++line_;
            end = std::max(end, pos_);
            while (end < len_ && !is_space_byte(buf_[end])) ++end;
            if (end < len_ || at_end_ || end - pos_ >= longest) break;
            // The token may go on in the next block: fill keeps it whole at the front.
            const size_t scanned = end - pos_;
            fill();
            end = pos_ + scanned;
        }
        if (pos_ == len_) return false;
        token = std::string_view(buf_.data() + pos_, end - pos_);
        if (token.size() >= longest)
            fail(at_line(path_, line_) + "expected a number, found " + quoted(token));
        pos_ = end;
        return true;
    }

    long long line() const { return line_; } // of the last token

  private:
    static constexpr size_t longest = 1 << 16;

    // Moves the unread bytes to the front and reads more behind them; false when none came.
    bool fill() {
        if (at_end_) return false;
        std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        errno = 0;
        const size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
        check_read(file_, path_, errno);
        len_ += got;
        at_end_ = got == 0;
        return got > 0;
    }

    FILE* file_;
    const std::string& path_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
    long long line_ = 1;
};

} // namespace

DenseText read_dense_text(FILE* file, const std::string& path, long long limit,
                          const std::function<void(long long, double)>& visit) {
    Tokens in(file, path);
    DenseText d;
    std::string_view token;
    while (in.next(token)) {
        if (d.count == limit)
            fail(at_line(path, in.line()) + "expected the end of the file after " +
                 std::to_string(limit) + " numbers (" + std::to_string(square_side(limit)) + " x " +
                 std::to_string(square_side(limit)) + "), found " + quoted(token));
        double v;
        if (!parse_real(token, v))
            fail(at_line(path, in.line()) + "expected a number, found " + quoted(token));
        if (!std::isfinite(v) && d.first_not_finite < 0) d.first_not_finite = d.count;
        if (visit)
            visit(d.count, v);
        else if (v != 0.0)
            d.nonzero.push_back({d.count, v});
        ++d.count;
    }
    const long long side = square_side(d.count);
    if (limit < 0 && side * side != d.count)
        fail(path + ": expected a square matrix: " + std::to_string(d.count) +
             " numbers is not a square (" + std::to_string(side) + " x " + std::to_string(side) +
             " is " + std::to_string(side * side) + ", " + std::to_string(side + 1) + " x " +
             std::to_string(side + 1) + " is " + std::to_string((side + 1) * (side + 1)) + ")");
    return d;
}

DenseText read_dense_text(const std::string& path, long long limit,
                          const std::function<void(long long, double)>& visit) {
    const InputFile f(path);
    return read_dense_text(f.get(), path, limit, visit);
}

long long dense_number_line(FILE* file, const std::string& path, long long index) {
    Tokens in(file, path);
    std::string_view token;
    for (long long k = 0; k <= index && in.next(token); ++k) {
    }
    return in.line();
}

long long dense_number_line(const std::string& path, long long index) {
    const InputFile f(path);
    return dense_number_line(f.get(), path, index);
}

void fail_dense_value(const std::string& path, long long index, long long n,
                      const std::string& expected) {
    fail(at_line(path, dense_number_line(path, index)) + "expected " + expected + " (row " +
         std::to_string(index / n + 1) + ", column " + std::to_string(index % n + 1) + ")");
}

MatrixEntries dense_text_entries(const std::string& path, DenseText&& text, double divisor) {
    MatrixEntries m;
    m.description = "dense text";
    const long long n = square_side(text.count);
    if (n < 6 || n > largest_size || n * n != text.count)
        fail(path + ": expected a square matrix of at least 6 x 6 (36 numbers), found " +
             std::to_string(text.count) + " numbers");
    m.n = n;
    if (text.first_not_finite >= 0)
        fail_dense_value(path, text.first_not_finite, n, "a finite number");
    m.entries.reserve(text.nonzero.size());
    for (const auto& [k, v] : text.nonzero)
        m.entries.push_back(
            {static_cast<int32_t>(k / n), static_cast<int32_t>(k % n), v / divisor});
    text.nonzero = {};
    return m;
}
