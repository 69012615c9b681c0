// Each rank's line-aligned share of a matrix file, read into entries of the whole model.
#include "distributed/part_reader.h"

#include "formats/dof_map_file.h"
#include "model/dof_map.h"

#include "formats/line_reader.h"
#include "formats/matrix_formats.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace matrix_text;

namespace {

// An open file descriptor, closed when the object goes.
struct Descriptor {
    int fd;
    Descriptor(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {
        if (fd < 0) InputFile check(path); // names why it cannot be opened
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The bytes [begin, end) of a file as a stream of their own, read with pread.
struct Span {
    int fd;
    off_t at, end;
};

ssize_t span_read(void* cookie, char* buf, size_t size) {
    Span& s = *static_cast<Span*>(cookie);
    if (s.at >= s.end) return 0;
    size = std::min(size, static_cast<size_t>(s.end - s.at));
    const ssize_t got = ::pread(s.fd, buf, size, s.at);
    if (got > 0) s.at += got;
    return got;
}

int span_close(void* cookie) {
    delete static_cast<Span*>(cookie);
    return 0;
}

class SpanFile {
  public:
    SpanFile(int fd, off_t begin, off_t end, const std::string& path) {
        cookie_io_functions_t io{span_read, nullptr, nullptr, span_close};
        Span* span = new Span{fd, begin, end};
        file_ = fopencookie(span, "r", io);
        if (!file_) {
            delete span;
            fail_read(path, errno);
        }
    }
    ~SpanFile() { std::fclose(file_); }
    SpanFile(const SpanFile&) = delete;
    SpanFile& operator=(const SpanFile&) = delete;
    FILE* get() const { return file_; }

  private:
    FILE* file_;
};

// The start of the first line that begins at or after `at`, within [from, size].
off_t line_start(int fd, off_t from, off_t at, off_t size, const std::string& path) {
    if (at <= from) return from;
    if (at >= size) return size;
    char block[1 << 16];
    for (off_t p = at - 1; p < size;) {
        const ssize_t got = ::pread(fd, block, sizeof block, p);
        if (got < 0) fail_read(path, errno);
        if (got == 0) break;
        if (const void* nl = std::memchr(block, '\n', static_cast<size_t>(got)))
            return p + (static_cast<const char*>(nl) - block) + 1;
        p += got;
    }
    return size;
}

struct Part {
    off_t begin = 0, end = 0;
};

// This rank's share of the bytes [from, size), its ends moved to the starts of lines.
Part my_part(const Ranks& ranks, int fd, off_t from, off_t size, const std::string& path) {
    const off_t length = size - from;
    auto nominal = [&](int r) {
        return from + static_cast<off_t>(static_cast<long double>(length) * r / ranks.size);
    };
    Part p;
    p.begin = line_start(fd, from, nominal(ranks.rank), size, path);
    p.end = ranks.rank + 1 == ranks.size
                ? size
                : line_start(fd, from, nominal(ranks.rank + 1), size, path);
    return p;
}

// Whether a line of the part holds an entry, or something a reader refuses: the part then has
// work for the format's reader, which refuses a file without entries.
bool has_content(std::string_view line, MatrixFormat format) {
    const std::string_view t = trim(line);
    if (t.empty()) return false;
    if (format == MatrixFormat::coordinate_text) return !is_comment(t);
    if (format == MatrixFormat::matrix_market) return t.front() != '%';
    return true;
}

// The lines of the part, and whether one of them has content.
void survey(FILE* f, const std::string& path, MatrixFormat format, long long& lines,
            bool& content) {
    LineReader in(f, path, 1 << 18);
    in.line = 1; // no byte-order mark inside a file
    // The reader refuses a file cut short, at the line the whole file gives.
    in.whole_lines = false;
    std::string_view line;
    content = false;
    while (in.next(line))
        if (!content) content = has_content(line, format);
    lines = in.line - 1;
}

// Matrix Market coordinate entries of a part, as read_matrix_market reads them.
struct MarketPart {
    long long entries = 0;                        // lines that hold an entry
    long long first_above = -1, first_below = -1; // lines of the first entry off each side
};

void read_market_entries(LineReader& in, const std::string& path, double divisor,
                         const MarketHeader& h, MatrixEntries& m, MarketPart& part) {
    std::string_view line;
    std::vector<std::string_view> f;
    const long long tops[2] = {h.n, h.n};
    while (in.next(line)) {
        long long rc[2];
        double v;
        if (!plain_entry(line, 2, tops, rc, v)) {
            split_fields(line, false, f);
            if (f.empty() || f[0].front() == '%') continue;
            const Where where{path, in.line};
            if (f.size() != 3)
                fail(where() + "expected an entry 'ROW COLUMN VALUE', found " + quoted(trim(line)));
            rc[0] = read_index(f[0], h.n, "a row", where);
            rc[1] = read_index(f[1], h.n, "a column", where);
            v = read_value(f[2], where);
        }
        ++part.entries;
        if (h.symmetric && rc[0] != rc[1]) {
            long long& first = rc[0] > rc[1] ? part.first_below : part.first_above;
            if (first < 0) first = in.line;
        }
        if (v != 0.0)
            m.entries.push_back(
                {static_cast<int32_t>(rc[0] - 1), static_cast<int32_t>(rc[1] - 1), v / divisor});
    }
}

// The line of the first entry of a symmetric file on the other side of the diagonal from the
// first off-diagonal one, or -1.
long long first_on_other_side(const Ranks& ranks, const MarketPart& part) {
    const long long none = std::numeric_limits<long long>::max();
    const long long above = min_over(ranks, part.first_above < 0 ? none : part.first_above);
    const long long below = min_over(ranks, part.first_below < 0 ? none : part.first_below);
    if (above == none || below == none) return -1;
    return std::max(above, below);
}

// The pairs of every rank, flattened, on every rank.
std::vector<long long> gathered(const Ranks& ranks,
                                const std::set<std::pair<long long, long long>>& pairs) {
    std::vector<long long> mine;
    for (const auto& [a, b] : pairs) mine.insert(mine.end(), {a, b});
    return gather_all(ranks, mine);
}

} // namespace

MatrixFormat sparse_format(const std::string& path) {
    const MatrixFormat format = detect_format(path);
    if (format == MatrixFormat::dense_text)
        fail(path + ": dense text is read by quorvel-batch; quorvel-mpi reads the sparse formats "
                    "(Matrix Market coordinate, coordinate text, CalculiX matrices)");
    return format;
}

MatrixEntries read_part(const Ranks& ranks, const std::string& path, MatrixFormat format,
                        double divisor, long long equations) {
    MatrixEntries m;
    MarketHeader header;
    off_t size = 0, data = 0;   // the file's size, where its entries begin
    long long header_lines = 0; // lines before them
    Part part;
    long long lines = 0; // lines of this rank's part
    bool content = false;
    std::unique_ptr<Descriptor> file;
    together(ranks, [&] {
        file = std::make_unique<Descriptor>(path);
        struct stat st;
        if (fstat(file->fd, &st) != 0) fail_read(path, errno);
        size = st.st_size;
        if (format == MatrixFormat::matrix_market) {
            const InputFile f(path);
            LineReader in(f.get(), path, 1 << 16);
            header = read_market_header(in, path, m);
            if (!header.coordinate)
                fail(path + ": a Matrix Market array is dense and read by quorvel-batch; "
                            "quorvel-mpi reads the coordinate format");
            const off_t read = ftello(f.get());
            if (read < 0) fail_read(path, errno);
            data = read - static_cast<off_t>(in.len - in.pos);
            header_lines = in.line;
        }
        part = my_part(ranks, file->fd, data, size, path);
        const SpanFile span(file->fd, part.begin, part.end, path);
        survey(span.get(), path, format, lines, content);
    });
    const long long before = header_lines + sum_below(ranks, lines);
    const long long all_lines = header_lines + sum_over(ranks, lines);

    MarketPart market;
    CalculixEntry calculix_last; // this part's last entry
    together(ranks, [&] {
        const SpanFile span(file->fd, part.begin, part.end, path);
        LineReader in(span.get(), path, 1 << 18);
        in.line = before;
        MatrixEntries read;
        if (content) {
            if (format == MatrixFormat::matrix_market)
                read_market_entries(in, path, divisor, header, read, market);
            else if (format == MatrixFormat::calculix)
                read_calculix(in, path, divisor, equations, read, calculix_last);
            else
                read_coordinate_text(in, path, divisor, read); // numbered by number_part
        }
        m.entries = std::move(read.entries);
        m.notes = std::move(read.notes);
        m.labels = std::move(read.labels);
        if (format != MatrixFormat::matrix_market) {
            m.n = read.n;
            m.one_triangle = read.one_triangle;
        }
    });
    const bool anything = any_of(ranks, content);

    // What the readers decide from the whole file.
    together(ranks, [&] {
        if (!anything && format != MatrixFormat::matrix_market)
            fail(path + ": expected at least one entry, found none");
    });
    if (format == MatrixFormat::matrix_market) {
        const long long entries = sum_over(ranks, market.entries);
        const long long other_side = first_on_other_side(ranks, market);
        together(ranks, [&] {
            if (other_side >= 0)
                fail(at_line(path, other_side) +
                     "expected every entry of a symmetric file on the same side of the diagonal "
                     "as the first off-diagonal one");
            if (entries < header.count)
                fail(at_line(path, all_lines + 1) + "expected " + std::to_string(header.count) +
                     " entries, found the end of the file after " + std::to_string(entries));
            if (entries > header.count)
                fail(path + ": expected the end of the file after " + std::to_string(header.count) +
                     " entries (its size line), found " + std::to_string(entries));
        });
    } else if (format == MatrixFormat::calculix) {
        // The file's last entry is the last of the highest part that holds one.
        const long long last_line = max_over(ranks, calculix_last.line);
        together(ranks, [&] {
            if (calculix_last.line == last_line) check_calculix_end(path, equations, calculix_last);
        });
        m.n = equations;
        m.size_declared = true;
        m.one_triangle = true;
        m.description = "CalculiX upper triangle, " + std::to_string(m.n) + " equations";
    } else {
        // Coordinate text: one triangle unless the parts together hold both, the node blocks
        // compared by label as the reader compares them; a block of an internal node by whether
        // both it and its mirror are given. Its size comes from its numbering (number_part).
        bool above = content && !m.one_triangle, below = above;
        std::set<std::pair<long long, long long>> internal;
        for (const Triplet& t : m.entries) {
            const long long rn = m.labels[static_cast<size_t>(t.row)].node,
                            cn = m.labels[static_cast<size_t>(t.col)].node;
            if (rn == cn) continue;
            if (rn > 0 && cn > 0)
                (rn > cn ? below : above) = true;
            else
                internal.insert({rn, cn});
        }
        bool both = false;
        const std::vector<long long> blocks = gathered(ranks, internal);
        std::set<std::pair<long long, long long>> all;
        for (size_t k = 0; k + 1 < blocks.size(); k += 2) all.insert({blocks[k], blocks[k + 1]});
        for (const auto& [r, c] : all) both = both || all.count({c, r}) > 0;
        m.one_triangle = !(any_of(ranks, above) && any_of(ranks, below)) && !both;
        m.size_declared = false;
        m.description = m.one_triangle ? "coordinate text, one triangle" : "coordinate text, full";
    }
    return m;
}

DofMap gathered_label_map(const Ranks& ranks, const std::vector<const MatrixEntries*>& parts) {
    std::vector<long long> mine;
    for (const MatrixEntries* m : parts)
        for (const EntryLabel& l : m->labels) mine.insert(mine.end(), {l.node, l.dof});
    const std::vector<long long> all = gather_all(ranks, mine);
    MatrixEntries named;
    named.labels.reserve(all.size() / 2);
    for (size_t k = 0; k + 1 < all.size(); k += 2)
        named.labels.push_back({all[k], static_cast<int>(all[k + 1]), 0});
    DofMap map;
    together(ranks, [&] { map = label_map({&named}); });
    return map;
}

void number_part_six_per_node(const Ranks& ranks, MatrixEntries& m, const std::string& path,
                              const std::string& other) {
    together(ranks, [&] {
        if (m.labels.empty()) {
            m.n = 0;
            return;
        }
        number_six_per_node(m, path, other);
    });
    m.n = max_over(ranks, m.n);
}
