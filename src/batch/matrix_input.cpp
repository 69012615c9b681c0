#include "batch/matrix_input.h"

#include "batch/batch_error.h"
#include "input/number_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

constexpr long long largest_size = std::numeric_limits<int32_t>::max() - 8;

std::string at_line(const std::string& path, long long line) {
    return path + ":" + std::to_string(line) + ": ";
}

std::string quoted(std::string_view text) {
    std::string q = "'";
    q.append(text.substr(0, text.size() > 40 ? 37 : text.size()));
    q.append(text.size() > 40 ? "...'" : "'");
    return q;
}

FILE* open_input(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail(path + ": cannot be opened: " + std::strerror(errno));
    return f;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_comment(std::string_view line) {
    return !line.empty() && std::strchr("#%!$*", line.front()) != nullptr;
}

// Lines of a file of any size, read in large blocks; the line end (LF or CR LF) is dropped.
struct LineReader {
    FILE* file;
    std::vector<char> buf; // grows when a line is longer
    size_t pos = 0, len = 0;
    bool at_end = false;
    long long line = 0; // number of the line last returned

    LineReader(FILE* f, size_t block) : file(f), buf(block) {}
    ~LineReader() { std::fclose(file); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool next(std::string_view& out) {
        for (;;) {
            const char* start = buf.data() + pos;
            const void* nl = std::memchr(start, '\n', len - pos);
            if (nl || (at_end && pos < len)) {
                const char* end = nl ? static_cast<const char*>(nl) : buf.data() + len;
                out = std::string_view(start, static_cast<size_t>(end - start));
                if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
                pos = static_cast<size_t>(end - buf.data()) + (nl ? 1 : 0);
                ++line;
                return true;
            }
            if (at_end) return false;
            std::memmove(buf.data(), buf.data() + pos, len - pos);
            len -= pos;
            pos = 0;
            if (len == buf.size()) buf.resize(buf.size() * 2);
            const size_t got = std::fread(buf.data() + len, 1, buf.size() - len, file);
            len += got;
            if (got == 0) at_end = true;
        }
    }
};

// Appends the blank-separated fields of `line`.
void split_blanks(std::string_view line, std::vector<std::string_view>& out) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
}

// Fields separated by blanks, or by commas with optional blanks around them (a comma-separated
// piece may hold several blank-separated fields; an empty piece is an empty field).
void split_fields(std::string_view line, bool commas, std::vector<std::string_view>& out) {
    out.clear();
    line = trim(line);
    if (!commas || line.find(',') == std::string_view::npos) {
        split_blanks(line, out);
        return;
    }
    for (;;) {
        const size_t c = line.find(',');
        const std::string_view piece = trim(line.substr(0, c));
        if (piece.empty())
            out.push_back(piece);
        else
            split_blanks(piece, out);
        if (c == std::string_view::npos) return;
        line.remove_prefix(c + 1);
    }
}

bool parse_count(std::string_view t, long long& v) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() < '0' || t.front() > '9') return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
}

// A decimal number as C reads it, also with a Fortran exponent letter (1.5D+03).
bool parse_real(std::string_view t, double& v) {
    std::string_view s = t;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!s.empty() && s.front() == '-' && s.size() > 1 && s[1] == '+') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return true;
    if (ec == std::errc::result_out_of_range && p == s.data() + s.size()) {
        v = std::numeric_limits<double>::infinity(); // reported as not finite
        return true;
    }
    const size_t d = s.find_first_of("dD");
    if (d == std::string_view::npos || d == 0) return false;
    std::string copy(s);
    copy[d] = 'e';
    auto [q, ec2] = std::from_chars(copy.data(), copy.data() + copy.size(), v);
    return (ec2 == std::errc() || ec2 == std::errc::result_out_of_range) &&
           q == copy.data() + copy.size();
}

// A line of a file, named only when a message needs it.
struct Where {
    const std::string& path;
    long long line;
    std::string operator()() const { return at_line(path, line); }
};

double read_value(std::string_view t, const Where& where) {
    double v;
    if (!parse_real(t, v)) fail(where() + "expected a number, found " + quoted(t));
    if (!std::isfinite(v)) fail(where() + "expected a finite number, found " + quoted(t));
    return v;
}

long long read_index(std::string_view t, long long top, const char* what, const Where& where) {
    long long v;
    if (!parse_count(t, v) || v < 1 || v > top)
        fail(where() + "expected " + what + " from 1 to " + std::to_string(top) + ", found " +
             quoted(t));
    return v;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool looks_like_matrix_market(std::string_view first_line) {
    return lower(first_line.substr(0, 14)) == "%%matrixmarket";
}

// Five fields whose first four are a node, a dof 1..6, a node and a dof 1..6.
bool looks_like_coordinates(std::string_view line) {
    std::vector<std::string_view> f;
    split_fields(line, true, f);
    if (f.size() != 5) return false;
    long long v[4];
    for (int i = 0; i < 4; ++i)
        if (!parse_count(f[static_cast<size_t>(i)], v[i])) return false;
    return v[0] >= 1 && v[2] >= 1 && v[1] >= 1 && v[1] <= 6 && v[3] >= 1 && v[3] <= 6;
}

// ---- Matrix Market ----

// The common entry line: `count` blank-separated whole numbers, number k from 1 to top[k], then
// a finite plain value, read without splitting the line first. False for anything else, which
// the careful path then reads or refuses.
bool plain_entry(std::string_view line, int count, const long long* top, long long* whole,
                 double& v) {
    const char* p = line.data();
    const char* end = p + line.size();
    auto blanks = [&] {
        while (p < end && is_blank(*p)) ++p;
    };
    for (int k = 0; k < count; ++k) {
        blanks();
        const auto [q, ec] = std::from_chars(p, end, whole[k]);
        if (ec != std::errc() || q == p || whole[k] < 1 || whole[k] > top[k] ||
            (q < end && !is_blank(*q)))
            return false;
        p = q;
    }
    blanks();
    const auto [q, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || q == p || !std::isfinite(v)) return false;
    p = q;
    blanks();
    return p == end;
}

void read_matrix_market(LineReader& in, const std::string& path, double divisor, MatrixEntries& m) {
    std::string_view line;
    std::vector<std::string_view> f;
    in.next(line);
    split_fields(line, false, f);
    const Where where{path, in.line};
    if (f.size() != 5 || lower(f[1]) != "matrix")
        fail(where() + "expected '%%MatrixMarket matrix FORMAT FIELD SYMMETRY', found " +
             quoted(line));
    const std::string format = lower(f[2]), field = lower(f[3]), symmetry = lower(f[4]);
    if (format != "coordinate" && format != "array")
        fail(where() + "expected the format 'coordinate' or 'array', found " + quoted(f[2]));
    if (field != "real" && field != "integer")
        fail(where() + "expected the field 'real' or 'integer', found " + quoted(f[3]));
    if (symmetry != "general" && symmetry != "symmetric")
        fail(where() + "expected the symmetry 'general' or 'symmetric', found " + quoted(f[4]));
    const bool coordinate = format == "coordinate", symmetric = symmetry == "symmetric";
    m.description = "Matrix Market " + format + " " + field + " " + symmetry;
    m.one_triangle = symmetric;

    // The size line, after comments.
    do {
        if (!in.next(line))
            fail(at_line(path, in.line + 1) + "expected the size line, found the end of the file");
        line = trim(line);
    } while (line.empty() || line.front() == '%');
    split_fields(line, false, f);
    const Where size_where{path, in.line};
    const size_t size_fields = coordinate ? 3 : 2;
    long long rows = 0, cols = 0, count = 0;
    if (f.size() != size_fields || !parse_count(f[0], rows) || !parse_count(f[1], cols) ||
        (coordinate && !parse_count(f[2], count)))
        fail(size_where() + "expected the size line '" +
             (coordinate ? std::string("ROWS COLUMNS ENTRIES") : std::string("ROWS COLUMNS")) +
             "', found " + quoted(line));
    if (rows != cols)
        fail(size_where() + "expected a square matrix, found " + std::to_string(rows) + " x " +
             std::to_string(cols));
    if (rows < 6 || rows % 6 != 0 || rows > largest_size)
        fail(size_where() +
             "expected a size that is a positive multiple of 6 (six dofs a node), "
             "found " +
             std::to_string(rows));
    const long long n = rows;
    m.n = n;
    if (!coordinate) count = symmetric ? n * (n + 1) / 2 : n * n;
    if (coordinate && count > (symmetric ? n * (n + 1) / 2 : n * n))
        fail(size_where() + "expected at most " +
             std::to_string(symmetric ? n * (n + 1) / 2 : n * n) + " entries for a " +
             std::to_string(n) + " x " + std::to_string(n) + " " + symmetry + " matrix, found " +
             std::to_string(count));
    m.entries.reserve(static_cast<size_t>(std::min(count, 1LL << 28)));

    long long done = 0;
    long long row = 0, col = 0; // array position: column-major, the lower triangle if symmetric
    bool above = false, below = false;
    auto store = [&](long long r, long long c, double v) {
        if (symmetric && r != c) {
            (r > c ? below : above) = true;
            if (above && below)
                fail(at_line(path, in.line) +
                     "expected every entry of a symmetric file on the same side of the "
                     "diagonal as the first off-diagonal one, found (" +
                     std::to_string(r + 1) + ", " + std::to_string(c + 1) + ")");
        }
        if (v != 0.0)
            m.entries.push_back({static_cast<int32_t>(r), static_cast<int32_t>(c), v / divisor});
        ++done;
    };
    const long long tops[2] = {n, n};
    while (in.next(line)) {
        long long rc[2];
        double v;
        if (coordinate && done < count && plain_entry(line, 2, tops, rc, v)) {
            store(rc[0] - 1, rc[1] - 1, v);
            continue;
        }
        split_fields(line, false, f);
        if (f.empty() || f[0].front() == '%') continue;
        const Where where{path, in.line};
        if (done == count)
            fail(where() + "expected the end of the file after " + std::to_string(count) +
                 " entries, found " + quoted(trim(line)));
        if (coordinate) {
            if (f.size() != 3)
                fail(where() + "expected an entry 'ROW COLUMN VALUE', found " + quoted(trim(line)));
            store(read_index(f[0], n, "a row", where) - 1,
                  read_index(f[1], n, "a column", where) - 1, read_value(f[2], where));
            continue;
        }
        for (std::string_view t : f) {
            if (done == count)
                fail(where() + "expected the end of the file after " + std::to_string(count) +
                     " values, found " + quoted(t));
            const double v = read_value(t, where);
            if (v != 0.0)
                m.entries.push_back(
                    {static_cast<int32_t>(row), static_cast<int32_t>(col), v / divisor});
            ++done;
            if (++row == n) {
                ++col;
                row = symmetric ? col : 0;
            }
        }
    }
    if (done < count)
        fail(at_line(path, in.line + 1) + "expected " + std::to_string(count) + " " +
             (coordinate ? "entries" : "values") + ", found the end of the file after " +
             std::to_string(done));
}

// ---- coordinate text ----

void read_coordinate_text(LineReader& in, const std::string& path, double divisor,
                          MatrixEntries& m) {
    std::string_view line;
    std::vector<std::string_view> f;
    long long top_node = 0;
    bool above = false, below = false;
    const long long node_limit = largest_size / 6;
    const long long tops[4] = {node_limit, 6, node_limit, 6};
    while (in.next(line)) {
        long long x[4];
        double v;
        if (!plain_entry(line, 4, tops, x, v)) {
            const std::string_view t = trim(line);
            if (t.empty() || is_comment(t)) continue;
            split_fields(t, true, f);
            const Where where{path, in.line};
            if (f.size() != 5)
                fail(where() +
                     "expected five fields 'ROW-NODE ROW-DOF COLUMN-NODE COLUMN-DOF VALUE', "
                     "found " +
                     std::to_string(f.size()));
            x[0] = read_index(f[0], node_limit, "a row node", where);
            x[1] = read_index(f[1], 6, "a row dof", where);
            x[2] = read_index(f[2], node_limit, "a column node", where);
            x[3] = read_index(f[3], 6, "a column dof", where);
            v = read_value(f[4], where);
        }
        const long long rn = x[0], rd = x[1], cn = x[2], cd = x[3];
        top_node = std::max({top_node, rn, cn});
        if (rn != cn) (rn > cn ? below : above) = true;
        if (v != 0.0)
            m.entries.push_back({static_cast<int32_t>(6 * (rn - 1) + rd - 1),
                                 static_cast<int32_t>(6 * (cn - 1) + cd - 1), v / divisor});
    }
    if (top_node == 0) fail(path + ": expected at least one entry, found none");
    m.n = 6 * top_node;
    m.size_declared = false;
    m.one_triangle = !(above && below);
    m.description = m.one_triangle ? "coordinate text, one triangle" : "coordinate text, full";
}

} // namespace

MatrixFormat detect_format(const std::string& path) {
    LineReader in(open_input(path), 1 << 16); // the first lines decide
    std::string_view line;
    bool first = true;
    while (in.next(line)) {
        if (first && looks_like_matrix_market(line)) return MatrixFormat::matrix_market;
        first = false;
        const std::string_view t = trim(line);
        if (t.empty() || is_comment(t)) continue;
        return looks_like_coordinates(t) ? MatrixFormat::coordinate_text : MatrixFormat::dense_text;
    }
    fail(path + ": expected a matrix, found " +
         (first ? std::string("an empty file") : std::string("only blank or comment lines")));
}

MatrixEntries read_sparse_file(const std::string& path, MatrixFormat format, double divisor) {
    MatrixEntries m;
    LineReader in(open_input(path), 1 << 20);
    if (format == MatrixFormat::matrix_market)
        read_matrix_market(in, path, divisor, m);
    else
        read_coordinate_text(in, path, divisor, m);
    return m;
}

namespace {

bool is_space_byte(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The line of the byte at `offset`, and the token that starts at the first non-blank byte from
// there (empty at the end of the file).
long long line_at(FILE* f, long long offset, std::string* token) {
    std::fseek(f, 0, SEEK_SET);
    long long line = 1;
    for (long long i = 0; i < offset; ++i)
        if (std::fgetc(f) == '\n') ++line;
    if (!token) return line;
    int c;
    while ((c = std::fgetc(f)) != EOF && is_space_byte(c))
        if (c == '\n') ++line;
    while (c != EOF && !is_space_byte(c) && token->size() < 41) {
        token->push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    return line;
}

} // namespace

DenseText read_dense_text(const std::string& path, long long limit,
                          const std::function<void(long long, double)>& visit) {
    FILE* f = open_input(path);
    NumberReader r;
    start_reading(r, f);
    DenseText d;
    double v;
    bool stopped = false;
    for (;;) {
        if (!next_number(r, v)) {
            stopped = true;
            break;
        }
        if (limit >= 0 && d.count == limit) {
            d.beyond_limit = true;
            break;
        }
        if (!std::isfinite(v) && d.first_not_finite < 0) d.first_not_finite = d.count;
        if (visit)
            visit(d.count, v);
        else if (v != 0.0)
            d.nonzero.push_back({d.count, v});
        ++d.count;
    }
    if (stopped) {
        // Reading ended at the end of the file or on a token that is not a number.
        std::string token;
        const long long line = line_at(f, bytes_consumed(r), &token);
        if (!token.empty()) {
            d.stop_line = line;
            d.stop_token = quoted(token);
        }
    }
    std::fclose(f);
    return d;
}

long long dense_number_line(const std::string& path, long long index) {
    FILE* f = open_input(path);
    NumberReader r;
    start_reading(r, f);
    double v;
    for (long long k = 0; k <= index && next_number(r, v); ++k) {
    }
    const long long line = line_at(f, bytes_consumed(r) - 1, nullptr);
    std::fclose(f);
    return line;
}

void fail_dense_value(const std::string& path, long long index, long long n,
                      const std::string& expected) {
    fail(at_line(path, dense_number_line(path, index)) + "expected " + expected + " (row " +
         std::to_string(index / n + 1) + ", column " + std::to_string(index % n + 1) + ")");
}

std::string dense_stop(const DenseText& text) {
    if (!text.stop_line) return std::string();
    return " before " + text.stop_token + " at line " + std::to_string(text.stop_line);
}

void dense_notes(const std::string& path, const DenseText& text, long long values,
                 std::vector<std::string>& notes) {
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
    if (n < 6 || n > largest_size)
        fail(path + ": expected a square matrix of at least 6 x 6 (36 numbers), found " +
             std::to_string(text.count) + " numbers" + dense_stop(text));
    m.n = n;
    if (text.first_not_finite >= 0 && text.first_not_finite < n * n)
        fail_dense_value(path, text.first_not_finite, n, "a finite number");
    dense_notes(path, text, n * n, m.notes);
    m.entries.reserve(text.nonzero.size());
    for (const auto& [k, v] : text.nonzero)
        if (k < n * n)
            m.entries.push_back(
                {static_cast<int32_t>(k / n), static_cast<int32_t>(k % n), v / divisor});
    text.nonzero = {};
    return m;
}
