// Matrix Market files: coordinate or array, real or integer, general or symmetric.
#include "formats/matrix_formats.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>

namespace matrix_text {

bool looks_like_matrix_market(std::string_view first_line) {
    return lower(first_line.substr(0, 14)) == "%%matrixmarket";
}

MarketHeader read_market_header(LineReader& in, const std::string& path, MatrixEntries& m) {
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
    // Any size: a model of six dofs a node must have a multiple of 6, which is checked where
    // the model is put together, but one with a dof map (a solid's three a node) need not.
    if (rows < 1 || rows > largest_size)
        fail(size_where() + "expected a size from 1 to " + std::to_string(largest_size) +
             ", found " + std::to_string(rows));
    const long long n = rows;
    m.n = n;
    if (!coordinate) count = symmetric ? n * (n + 1) / 2 : n * n;
    if (coordinate && count > (symmetric ? n * (n + 1) / 2 : n * n))
        fail(size_where() + "expected at most " +
             std::to_string(symmetric ? n * (n + 1) / 2 : n * n) + " entries for a " +
             std::to_string(n) + " x " + std::to_string(n) + " " + symmetry + " matrix, found " +
             std::to_string(count));
    return {coordinate, symmetric, symmetry, n, count};
}

void fail_other_side(const std::string& path, const MarketSides::First& e) {
    fail(at_line(path, e.line) +
         "expected every entry of a symmetric file on the same side of the diagonal as the first "
         "off-diagonal one, found (" +
         std::to_string(e.row) + ", " + std::to_string(e.col) + ")");
}

void read_market_coordinates(LineReader& in, const std::string& path, double divisor,
                             const MarketHeader& h, long long& done, MatrixEntries& m,
                             MarketSides& sides) {
    const long long n = h.n, count = h.count;
    std::string_view line;
    std::vector<std::string_view> f;
    auto store = [&](long long r, long long c, double v) {
        if (h.symmetric && r != c) {
            MarketSides::First& first = r > c ? sides.below : sides.above;
            if (first.line == 0) {
                first = {in.line, r, c};
                if (sides.refuse && sides.above.line != 0 && sides.below.line != 0)
                    fail_other_side(path, first);
            }
        }
        if (v != 0.0)
            m.entries.push_back(
                {static_cast<int32_t>(r - 1), static_cast<int32_t>(c - 1), v / divisor});
        ++done;
    };
    const long long tops[2] = {n, n};
    while (in.next(line)) {
        long long rc[2];
        double v;
        if (done < count && plain_entry(line, 2, tops, rc, v)) {
            store(rc[0], rc[1], v);
            continue;
        }
        split_fields(line, false, f);
        if (f.empty() || f[0].front() == '%') continue;
        const Where where{path, in.line};
        if (done == count)
            fail(where() + "expected the end of the file after " + std::to_string(count) +
                 " entries, found " + quoted(trim(line)));
        if (f.size() != 3)
            fail(where() + "expected an entry 'ROW COLUMN VALUE', found " + quoted(trim(line)));
        store(read_index(f[0], n, "a row", where), read_index(f[1], n, "a column", where),
              read_value(f[2], where));
    }
}

void read_matrix_market(LineReader& in, const std::string& path, double divisor, MatrixEntries& m) {
    const MarketHeader h = read_market_header(in, path, m);
    const bool symmetric = h.symmetric;
    const long long n = h.n, count = h.count;
    m.entries.reserve(static_cast<size_t>(std::min(count, 1LL << 28)));

    long long done = 0;
    if (h.coordinate) {
        MarketSides sides;
        read_market_coordinates(in, path, divisor, h, done, m, sides);
    } else {
        std::string_view line;
        std::vector<std::string_view> f;
        long long row = 0, col = 0; // column-major, the lower triangle if symmetric
        while (in.next(line)) {
            split_fields(line, false, f);
            if (f.empty() || f[0].front() == '%') continue;
            const Where where{path, in.line};
            if (done == count)
                fail(where() + "expected the end of the file after " + std::to_string(count) +
                     " entries, found " + quoted(trim(line)));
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
    }
    if (done < count)
        fail(at_line(path, in.line + 1) + "expected " + std::to_string(count) + " " +
             (h.coordinate ? "entries" : "values") + ", found the end of the file after " +
             std::to_string(done));
}

} // namespace matrix_text
