// Which format a matrix file is in, and the reader of each format (in its own file).
#include "formats/matrix_input.h"

#include "formats/line_reader.h"
#include "formats/matrix_formats.h"
#include "formats/text_fields.h"
#include "model/error.h"

using namespace matrix_text;

MatrixFormat detect_format(FILE* file, const std::string& path) {
    rewind_input(file, path);
    LineReader in(file, path, 1 << 16); // the first lines decide
    // A Rutherford-Boeing header is known by its second to fourth lines, short ones; the other
    // formats by their first line, or their first that is not blank, of any length.
    std::vector<std::string> head;
    std::string_view line, held; // `held`: a long line read after those in head
    bool more = true;            // lines may follow
    while (head.size() < 4 && (more = in.next(line))) {
        if (line.size() > 4096) {
            held = line;
            break;
        }
        head.emplace_back(line);
    }
    if (head.size() == 4 && !looks_like_matrix_market(head[0]) &&
        looks_like_rutherford_boeing(head[1], head[2], head[3]))
        return MatrixFormat::rutherford_boeing;
    bool first = true, calculix_name = is_calculix_name(path);
    for (size_t k = 0;; ++k) {
        if (k < head.size())
            line = head[k];
        else if (k == head.size() && held.data())
            line = held;
        else if (!more || !(more = in.next(line)))
            break;
        if (first && looks_like_matrix_market(line)) return MatrixFormat::matrix_market;
        first = false;
        const std::string_view t = trim(line);
        if (!t.empty() && calculix_name) {
            if (looks_like_calculix(t)) return MatrixFormat::calculix;
            calculix_name = false; // only the first line that is not blank decides
        }
        if (t.empty() || is_comment(t)) continue;
        return looks_like_coordinates(t) ? MatrixFormat::coordinate_text : MatrixFormat::dense_text;
    }
    fail(path + ": expected a matrix, found " +
         (first ? std::string("an empty file") : std::string("only blank or comment lines")));
}

MatrixFormat detect_format(const std::string& path) {
    const InputFile f(path);
    return detect_format(f.get(), path);
}

MatrixEntries read_sparse_file(FILE* file, const std::string& path, MatrixFormat format,
                               double divisor) {
    MatrixEntries m;
    if (format == MatrixFormat::rutherford_boeing) {
        read_rutherford_boeing_stream(file, path, divisor, m);
        return m;
    }
    rewind_input(file, path);
    LineReader in(file, path, 1 << 18);
    if (format == MatrixFormat::matrix_market)
        read_matrix_market(in, path, divisor, m);
    else if (format == MatrixFormat::calculix)
        read_calculix(in, path, divisor, calculix_equations(path), m);
    else
        read_coordinate_text(in, path, divisor, m);
    return m;
}

MatrixEntries read_sparse_file(const std::string& path, MatrixFormat format, double divisor) {
    const InputFile f(path);
    if (format != MatrixFormat::rutherford_boeing)
        return read_sparse_file(f.get(), path, format, divisor);
    MatrixEntries m;
    read_rutherford_boeing(f.get(), path, path, divisor, m);
    return m;
}
