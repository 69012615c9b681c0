// Which format a matrix file is in, and the reader of each format (in its own file).
#include "batch/matrix_input.h"

#include "batch/batch_error.h"
#include "batch/line_reader.h"
#include "batch/matrix_formats.h"
#include "batch/text_fields.h"

using namespace matrix_text;

// Decides the format from the content: a first line that looks like Matrix Market wins at once.
// For a path that is_calculix_name accepts, the first line that is not blank may make it CalculiX.
// Otherwise the first line that is neither blank nor a comment chooses between coordinate text and
// dense text.
MatrixFormat detect_format(FILE* file, const std::string& path) {
    rewind_input(file, path);
    LineReader in(file, path, 1 << 16); // the first lines decide
    std::string_view line;
    bool first = true, calculix_name = is_calculix_name(path);
    while (in.next(line)) {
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
    // Reached only when no line decided; `first` still true means the reader gave no line at all,
    // which tells an empty file from one of blank or comment lines.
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
    rewind_input(file, path);
    LineReader in(file, path, 1 << 18);
    // Every format but Matrix Market and CalculiX goes to the coordinate text reader; the CalculiX
    // reader also gets the equation list that calculix_equations finds from the path.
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
    return read_sparse_file(f.get(), path, format, divisor);
}
