// Rutherford-Boeing (and Harwell-Boeing) matrices, read with SuiteSparse's RBio: a four-line
// header (title and key; card counts; type, rows, columns, entries; Fortran formats), then the
// column pointers, the row indices and the values of a compressed-column matrix, 1-based. A
// symmetric file holds the lower triangle.
//
// RBio reads the numbers as blank-separated tokens and trusts what it reads: it ignores the
// Fortran formats, reads "1.5D+03" as 1.5 and "2.0abc" as 2.0, drops the rest of the line after
// the last column pointer and the last row index, cuts lines longer than its buffer, and sizes
// its arrays from the header before it has seen the numbers. So the file is checked here first,
// line by line, in the form RBio reads exactly: every token wholly a number, each part starting
// on a line of its own, the counts those of the header, the structure sound. RBio then reads a
// file it cannot misread, and its own refusals remain as a last guard.
#include "formats/line_reader.h"
#include "formats/matrix_formats.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <suitesparse/RBio.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace matrix_text {

namespace {

// RBio reads lines into a buffer of 4096 bytes, the line end included.
constexpr size_t longest_line = 4000;

// The tokens of a line as RBio splits it: at spaces only.
void split_spaces(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && line[k] == ' ') ++k;
        const size_t start = k;
        while (k < line.size() && line[k] != ' ') ++k;
        if (k > start) out.push_back(line.substr(start, k - start));
    }
}

bool all_counts(const std::vector<std::string_view>& f, long long* v) {
    for (size_t k = 0; k < f.size(); ++k)
        if (!parse_count(f[k], v[k])) return false;
    return true;
}

// The type's letters: value kind, symmetry, assembled or elemental.
bool type_letters(std::string_view t) {
    if (t.size() < 3) return false;
    const auto in = [](char c, const char* set) {
        return std::strchr(set, std::toupper(static_cast<unsigned char>(c))) != nullptr;
    };
    return in(t[0], "RPCI") && in(t[1], "SUHZR") && in(t[2], "AE");
}

struct Header {
    std::string type; // upper case, e.g. "RSA"
    long long n = 0, entries = 0;
    bool symmetric = false;
};

Header read_header(LineReader& in, const std::string& path) {
    std::string_view line;
    std::vector<std::string_view> f;
    const auto next = [&](const char* expected) {
        if (!in.next(line))
            fail(at_line(path, in.line + 1) + "expected " + expected +
                 ", found the end of the file");
        if (line.size() > longest_line)
            fail(at_line(path, in.line) + "expected a line of at most " +
                 std::to_string(longest_line) + " characters, found " +
                 std::to_string(line.size()));
    };
    next("the title line");
    next("the card counts 'TOTCRD PTRCRD INDCRD VALCRD [RHSCRD]'");
    split_spaces(line, f);
    long long cards[5] = {};
    if ((f.size() != 4 && f.size() != 5) || !all_counts(f, cards))
        fail(at_line(path, 2) +
             "expected the card counts 'TOTCRD PTRCRD INDCRD VALCRD [RHSCRD]', found " +
             quoted(trim(line)));
    if (cards[4] != 0)
        fail(at_line(path, 2) + "expected no right-hand side cards, found " +
             std::to_string(cards[4]) + ": files with right-hand sides are not read");

    next("the line 'TYPE NROW NCOL NNZ [NELTVL]'");
    Header h;
    const std::string_view type = line.substr(0, std::min<size_t>(3, line.size()));
    split_spaces(line.substr(type.size()), f);
    long long size[4] = {};
    if (!type_letters(type) || (f.size() != 3 && f.size() != 4) || !all_counts(f, size))
        fail(at_line(path, 3) + "expected the line 'TYPE NROW NCOL NNZ [NELTVL]', found " +
             quoted(trim(line)));
    for (char c : type)
        h.type.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const std::string found = ", found '" + h.type + "'";
    if (h.type[0] == 'P')
        fail(at_line(path, 3) + "expected a matrix with values (type R or I)" + found +
             ": a pattern-only file holds no values");
    if (h.type[0] == 'C')
        fail(at_line(path, 3) + "expected a real matrix (type R or I)" + found +
             ": complex matrices are not read");
    if (h.type[1] != 'S' && h.type[1] != 'U')
        fail(at_line(path, 3) + "expected a symmetric or unsymmetric matrix (type ?S? or ?U?)" +
             found);
    if (h.type[2] != 'A')
        fail(at_line(path, 3) + "expected an assembled matrix (type ??A)" + found +
             ": elemental matrices are not read");
    h.symmetric = h.type[1] == 'S';
    if (size[0] != size[1])
        fail(at_line(path, 3) + "expected a square matrix, found " + std::to_string(size[0]) +
             " x " + std::to_string(size[1]));
    if (size[0] < 1 || size[0] > largest_size)
        fail(at_line(path, 3) + "expected a size from 1 to " + std::to_string(largest_size) +
             ", found " + std::to_string(size[0]));
    h.n = size[0];
    h.entries = size[2];
    const long long most = h.symmetric ? h.n * (h.n + 1) / 2 : h.n * h.n;
    if (h.entries < 1 || h.entries > most)
        fail(at_line(path, 3) + "expected from 1 to " + std::to_string(most) + " entries for a " +
             std::to_string(h.n) + " x " + std::to_string(h.n) + " " +
             (h.symmetric ? "symmetric" : "unsymmetric") + " matrix, found " +
             std::to_string(h.entries));

    next("the formats line '(PTRFMT) (INDFMT) (VALFMT)'");
    if (!trim(line).starts_with('('))
        fail(at_line(path, 4) + "expected the formats line '(PTRFMT) (INDFMT) (VALFMT)', found " +
             quoted(trim(line)));
    return h;
}

// Checks the numbers after the header: the column pointers, the row indices and the values,
// each part starting on a line of its own, then nothing but blank lines.
void check_numbers(LineReader& in, const std::string& path, const Header& h) {
    const long long n = h.n, nnz = h.entries;
    // The column pointers, 0-based, kept as they are read: memory follows the file, not the size
    // its header claims.
    std::vector<long long> start;
    enum Part { pointers, indices, values, done };
    const char* const names[3] = {"column pointers", "row indices", "values"};
    const long long counts[3] = {n + 1, nnz, nnz};
    Part part = pointers;
    long long k = 0;         // numbers read of the part
    long long column = 0;    // of the row index being read
    long long last_row = -1; // the row index before it in its column
    std::string_view line;
    std::vector<std::string_view> f;
    while (in.next(line)) {
        const Where where{path, in.line};
        if (line.size() > longest_line)
            fail(where() + "expected a line of at most " + std::to_string(longest_line) +
                 " characters, found " + std::to_string(line.size()));
        split_spaces(line, f);
        if (part == done) {
            if (!f.empty())
                fail(where() + "expected the end of the file after the " + std::to_string(nnz) +
                     " values, found " + quoted(trim(line)));
            continue;
        }
        if (f.empty()) fail(where() + "expected the " + names[part] + ", found a blank line");
        if (in.line == 5 && std::strchr("FfMm", f[0][0]))
            fail(where() + "expected the column pointers, found " + quoted(trim(line)) +
                 ": files with right-hand sides are not read");
        for (size_t t = 0; t < f.size(); ++t) {
            if (part == done)
                fail(where() + "expected the end of the line after the last value, found " +
                     quoted(f[t]));
            const std::string_view token = f[t];
            if (part == pointers) {
                // From 1, ascending, the last one past the last entry.
                long long p;
                const long long low = k == 0   ? 1
                                      : k == n ? nnz + 1
                                               : start[static_cast<size_t>(k - 1)] + 1;
                const long long high = k == 0 ? 1 : nnz + 1;
                if (!parse_count(token, p) || p < low || p > high)
                    fail(where() + "expected column pointer " + std::to_string(k + 1) + " from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", found " +
                         quoted(token));
                start.push_back(p - 1);
            } else if (part == indices) {
                while (k == start[static_cast<size_t>(column) + 1]) ++column, last_row = -1;
                long long r;
                const long long low = std::max(h.symmetric ? column + 1 : 1, last_row + 2);
                if (!parse_count(token, r) || r < low || r > n)
                    fail(where() + "expected the row index of entry " + std::to_string(k + 1) +
                         " (column " + std::to_string(column + 1) + ") from " +
                         std::to_string(low) + " to " + std::to_string(n) +
                         (h.symmetric ? ", ascending, in the lower triangle" : ", ascending") +
                         ", found " + quoted(token));
                last_row = r - 1;
            } else {
                if (token.find_first_of("dD") != std::string_view::npos)
                    fail(where() + "expected a value with an exponent letter E, found " +
                         quoted(token));
                read_value(token, where);
            }
            if (++k == counts[part]) {
                if (t + 1 < f.size() && part != values)
                    fail(where() + "expected the " + names[part + 1] +
                         " to start on a line of their own, found " + quoted(f[t + 1]));
                part = static_cast<Part>(part + 1);
                k = 0, column = 0, last_row = -1;
            }
        }
    }
    if (part != done)
        fail(at_line(path, in.line + 1) + "expected " + std::to_string(counts[part]) + " " +
             names[part] + ", found the end of the file after " + std::to_string(k));
}

// RBio's refusals, which the checks above leave for no file.
std::string rbio_reason(long long status) {
    switch (status) {
    case RBIO_CP_INVALID:
        return "invalid column pointers";
    case RBIO_ROW_INVALID:
        return "row index out of range";
    case RBIO_DUPLICATE:
        return "an entry given twice";
    case RBIO_EXTRANEOUS:
        return "an entry above the diagonal of a symmetric matrix";
    case RBIO_JUMBLED:
        return "row indices out of order";
    case RBIO_OUT_OF_MEMORY:
        return "not enough memory";
    default:
        return "status " + std::to_string(status);
    }
}

// The CSC arrays RBio allocates, freed when the object goes.
struct RbioArrays {
    SuiteSparse_long *Ap = nullptr, *Ai = nullptr, *Zp = nullptr, *Zi = nullptr;
    double *Ax = nullptr, *Az = nullptr;
    ~RbioArrays() {
        for (void* p : {static_cast<void*>(Ap), static_cast<void*>(Ai), static_cast<void*>(Zp),
                        static_cast<void*>(Zi), static_cast<void*>(Ax), static_cast<void*>(Az)})
            SuiteSparse_free(p);
    }
};

} // namespace

bool looks_like_rutherford_boeing(std::string_view second, std::string_view third,
                                  std::string_view fourth) {
    std::vector<std::string_view> f;
    long long v[5];
    split_spaces(second, f);
    if ((f.size() != 4 && f.size() != 5) || !all_counts(f, v)) return false;
    if (!type_letters(third)) return false;
    split_spaces(third.substr(3), f);
    if ((f.size() != 3 && f.size() != 4) || !all_counts(f, v)) return false;
    return trim(fourth).starts_with('(');
}

void read_rutherford_boeing(FILE* file, const std::string& path, const std::string& disk_path,
                            double divisor, MatrixEntries& m) {
    rewind_input(file, path);
    LineReader in(file, path, 1 << 18);
    const Header h = read_header(in, path);
    check_numbers(in, path, h);

    std::string name = disk_path; // RBio takes a char*
    char title[73], key[9], type[4];
    SuiteSparse_long nrow = 0, ncol = 0, mkind = 0, skind = 0, asize = 0, zeros = 0;
    RbioArrays a;
    const SuiteSparse_long status =
        RBread(name.data(), 0, 1, title, key, type, &nrow, &ncol, &mkind, &skind, &asize, &zeros,
               &a.Ap, &a.Ai, &a.Ax, &a.Az, &a.Zp, &a.Zi);
    if (status == RBIO_FILE_IOERROR) fail(path + ": cannot be read by RBio");
    if (status < 0 || nrow != h.n || ncol != h.n || !a.Ap || !a.Ai || !a.Ax)
        fail(path + ": refused by RBio: " + rbio_reason(status));

    m.n = h.n;
    m.size_declared = true;
    m.one_triangle = h.symmetric;
    m.description = "Rutherford-Boeing " + h.type + " (" +
                    (h.type[0] == 'I' ? "integer " : "real ") +
                    (h.symmetric ? "symmetric" : "unsymmetric") + ")";
    m.entries.reserve(static_cast<size_t>(a.Ap[ncol]));
    for (SuiteSparse_long j = 0; j < ncol; ++j)
        for (SuiteSparse_long p = a.Ap[j]; p < a.Ap[j + 1]; ++p)
            if (a.Ax[p] != 0.0) // RBio has dropped the zeros already
                m.entries.push_back(
                    {static_cast<int32_t>(a.Ai[p]), static_cast<int32_t>(j), a.Ax[p] / divisor});
}

namespace {

// A copy of a stream in a temporary file, removed when the object goes: RBio reads files by name.
class TemporaryCopy {
  public:
    TemporaryCopy(FILE* file, const std::string& path) {
        name_ = (std::filesystem::temp_directory_path() / "quorvel-rb-XXXXXX").string();
        const int fd = mkstemp(name_.data());
        if (fd < 0) fail(path + ": cannot be copied for reading: " + std::strerror(errno));
        FILE* out = fdopen(fd, "wb");
        if (!out) {
            close(fd);
            std::remove(name_.c_str());
            fail(path + ": cannot be copied for reading: " + std::strerror(errno));
        }
        rewind_input(file, path);
        char buf[1 << 16];
        bool written = true;
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0;)
            written = written && std::fwrite(buf, 1, got, out) == got;
        const int error = errno;
        written = std::fclose(out) == 0 && written;
        if (std::ferror(file)) {
            std::remove(name_.c_str());
            fail_read(path, error ? error : EIO);
        }
        if (!written) {
            std::remove(name_.c_str());
            fail(path + ": cannot be copied for reading: the temporary file cannot be written");
        }
    }
    ~TemporaryCopy() { std::remove(name_.c_str()); }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

} // namespace

void read_rutherford_boeing_stream(FILE* file, const std::string& path, double divisor,
                                   MatrixEntries& m) {
    const TemporaryCopy copy(file, path);
    const InputFile f(copy.name());
    read_rutherford_boeing(f.get(), path, copy.name(), divisor, m);
}

} // namespace matrix_text
