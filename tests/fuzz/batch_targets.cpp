// The batch readers' fuzz target: format detection and the reader of the format found, on a
// stream over the bytes. Refusal (Error) is the expected way out for most inputs; what a
// reader accepts must hold together.
#include "fuzz/targets.h"

#include "formats/bulk_cards.h"
#include "formats/bulk_deck.h"
#include "formats/dmig.h"
#include "formats/dof_map_file.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"
#include "model/error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <stdlib.h>

// Built once per process on the first call, through a function-local static whose initializer runs
// the lambda; every later call returns the same path, so all targets write their files into one
// folder. mkdtemp replaces the trailing XXXXXX of the writable string in place, which is why it is
// given t.data().
const std::string& fuzz_folder() {
    static const std::string folder = [] {
        std::string t = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
        if (!mkdtemp(t.data())) fuzz_failure("no temporary folder");
        return t;
    }();
    return folder;
}

// Opening with "wb" truncates the file, so bytes left by an earlier input never reach the next
// one. An empty view still leaves an empty file behind; only the fwrite is skipped.
void fuzz_write(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fuzz_failure(("cannot write " + path).c_str());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

namespace {

// Lets the checks build their messages with std::string concatenation before the C string goes to
// fuzz_failure.
void fault(const std::string& what) {
    fuzz_failure(what.c_str());
}

// Every in-memory stream is read under this name, so check_refusal and check_dense can require a
// refusal's message to begin with it.
const std::string name = "fuzz.txt";

// Whether text ends with a line end: every accepted file does, since a file cut inside its last
// line is refused.
bool ends_lines(std::string_view text) {
    // Both '\n' and '\r' count, so lines ended by CRLF or by CR alone pass; an empty text never
    // counts as ending a line.
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// A refusal must name the file.
void check_refusal(const Error& e) {
    // A refusal of any kind other than ErrorKind::input fails, and so does one whose message does
    // not begin with name.
    if (e.kind != ErrorKind::input)
        fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
    if (!e.message.starts_with(name)) fault("refusal without the file's name: " + e.message);
}

// The white-space separated tokens after a byte-order mark at the start, counted apart from the
// reader: an accepted dense text file has one number for each.
long long token_count(std::string_view text) {
    // The three bytes of the mark are dropped first so they do not count as a token. Space here
    // means ' ' and the characters from '\t' to '\r'. For example, "1 2\n\n3" starts tokens at
    // '1', '2' and '3', giving a count of 3.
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
    // The count must be a perfect square. side is the rounded square root, and squaring it back
    // tests the count: 144 gives 12 and 12*12 == 144, while 10 gives 3 and 9 != 10. Rounding, not
    // truncating, keeps 144 from failing when sqrt lands just below 12.
    const long long side = static_cast<long long>(std::llround(std::sqrt(double(d.count))));
    if (side * side != d.count) fault("dense count not a square: " + std::to_string(d.count));
    if (d.count != token_count(bytes))
        fault("dense count " + std::to_string(d.count) + " for " +
              std::to_string(token_count(bytes)) + " tokens");
    // d.nonzero must hold strictly increasing indexes in [0, count) with no zero value; starting
    // last at -1 lets index 0 come first.
    long long last = -1;
    for (const auto& [k, v] : d.nonzero) {
        if (k <= last || k >= d.count || v == 0.0) fault("dense value out of order or zero");
        last = k;
    }
    // A negative first_not_finite means every number was finite. Otherwise the line reported for
    // it must lie from 1 to one more than the count of '\n' bytes, since text after the last '\n'
    // is one more line.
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
    // The second read is given d.count as its limit and a callback for each number, and the
    // callback walks d.nonzero in step with k. A value matches when it is nonzero exactly where it
    // was listed and, if listed, equals the first value or is NaN, since NaN never equals itself.
    // seen must reach d.count, so the callback must be called for zeros as well.
    const DenseText again = read_dense_text(file, name, d.count, [&](long long k, double v) {
        const bool listed = next_nonzero < d.nonzero.size() && d.nonzero[next_nonzero].first == k;
        if (listed != (v != 0.0) ||
            (listed && !(v == d.nonzero[next_nonzero].second || std::isnan(v))))
            fault("a number read differently the second time, at " + std::to_string(k));
        // The bool adds 1 only when k was listed, which moves on to the next listed index.
        next_nonzero += listed;
        ++seen;
    });
    if (again.count != d.count || seen != d.count) fault("a different count the second time");
    if (d.count > 0) {
        // With a limit one below the count the reader has to throw an Error. Reaching the fault
        // call means it accepted a number beyond its limit. The catch still checks that the
        // refusal names the file.
        try {
            read_dense_text(file, name, d.count - 1);
            fault("a number beyond the limit accepted");
        } catch (const Error& e) {
            check_refusal(e);
        }
    }
    // Only texts of at least 36 numbers with no non-finite number are turned into entries. The
    // result must be n by n for the same count and must keep one entry per listed nonzero. The
    // copy is what gets moved, so d is still whole for the comparison.
    if (d.count >= 36 && d.first_not_finite < 0) {
        DenseText copy = d;
        const MatrixEntries m = dense_text_entries(name, std::move(copy), 1.0);
        if (m.n * m.n != d.count || m.entries.size() != d.nonzero.size())
            fault("dense entries do not match the numbers");
    }
}

// Any format other than dense text must give a size of at least 1 and entries inside the n by n
// matrix that are finite and nonzero. Coordinate text also has to give one index per distinct
// (node, dof) label, so n must equal the label count.
void check_sparse(FILE* file, MatrixFormat format) {
    const MatrixEntries m = read_sparse_file(file, name, format, 1.0);
    if (m.n < 1) fault("accepted a size of " + std::to_string(m.n));
    if (format == MatrixFormat::coordinate_text) {
        // One index for each (node, dof) named, each once.
        if (m.n != static_cast<long long>(m.labels.size())) fault("coordinate size not the labels");
        std::vector<std::pair<long long, int>> seen;
        for (const EntryLabel& l : m.labels) {
            // Only a node of 0 is rejected here, so negative nodes pass, unlike the DMIG check,
            // which starts nodes at 1. dof runs from 0 to 6.
            if (l.node == 0 || l.dof < 0 || l.dof > 6 || l.line < 1)
                fault("label out of range: " + std::to_string(l.node) + "." +
                      std::to_string(l.dof));
            seen.push_back({l.node, l.dof});
        }
        // Duplicates are found by sorting the pairs and looking for two equal neighbours.
        std::sort(seen.begin(), seen.end());
        if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) fault("a label twice");
    }
    for (const Triplet& t : m.entries) {
        if (t.row < 0 || t.col < 0 || t.row >= m.n || t.col >= m.n)
            fault("entry out of the matrix: " + std::to_string(t.row) + ", " +
                  std::to_string(t.col));
        if (!std::isfinite(t.value) || t.value == 0.0) fault("entry zero or not finite");
        // A Rutherford-Boeing matrix stored as one triangle may hold only entries with row >= col.
        if (format == MatrixFormat::rutherford_boeing && m.one_triangle && t.row < t.col)
            fault("Rutherford-Boeing symmetric entry above the diagonal");
    }
}

// A refusal names one of the two files.
void check_calculix_refusal(const Error& e, const std::string& matrix, const std::string& dof) {
    // Either prefix passes. The dof map's read gives its own path for both, so there only that
    // file's name is accepted.
    if (e.kind != ErrorKind::input)
        fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
    if (!e.message.starts_with(matrix) && !e.message.starts_with(dof))
        fault("refusal without a file's name: " + e.message);
}

// An accepted DMIG matrix as a mass or stiffness: labels of points from 1 with components 0 to 6,
// each once, as many as its size; entries inside it, finite and not zero; a symmetric matrix's
// elements once each.
void check_dmig_matrix(const MatrixEntries& m, const DmigMatrix& h) {
    // Types above 2 and forms other than 1 and 6 must have been refused. one_triangle must be set
    // exactly for form 6, and the size must come from the labels, not from a declared size.
    if (h.type > 2 || (h.form != 1 && h.form != 6)) fault("a complex or rectangular DMIG accepted");
    if (m.n != static_cast<long long>(m.labels.size()) || m.n < 1 || m.size_declared)
        fault("a DMIG size that is not its labels");
    if (m.one_triangle != (h.form == 6)) fault("a DMIG's triangle not its form");
    std::vector<std::pair<long long, int>> seen;
    for (const EntryLabel& l : m.labels) {
        if (l.node < 1 || l.dof < 0 || l.dof > 6 || l.line < 1) fault("a DMIG label out of range");
        seen.push_back({l.node, l.dof});
    }
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) fault("a DMIG label twice");
    // For a one-triangle matrix each off-diagonal (row, col) pair is collected. After sorting, a
    // pair whose mirror is also present fails: entries at (2, 5) and (5, 2) together are one
    // element given twice.
    std::vector<std::pair<int32_t, int32_t>> sides;
    for (const Triplet& t : m.entries) {
        if (t.row < 0 || t.col < 0 || t.row >= m.n || t.col >= m.n)
            fault("a DMIG entry outside the matrix");
        if (!std::isfinite(t.value) || t.value == 0.0) fault("a DMIG entry zero or not finite");
        if (m.one_triangle && t.row != t.col) sides.push_back({t.row, t.col});
    }
    std::sort(sides.begin(), sides.end());
    for (const auto& [r, c] : sides)
        if (std::binary_search(sides.begin(), sides.end(), std::pair(c, r)))
            fault("a symmetric DMIG with an element on both sides");
}

} // namespace

// The input is written as job.pch in the fuzz folder and listed. Each listed matrix is then read
// back through the "path:name" form and checked against its listing. After that, the same file is
// read as a dof map, whatever the DMIG part gave.
int fuzz_dmig_reader(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char& c : bytes)
        if (c == '/') c = '_'; // an include names a file of the private folder only
    const std::string path = fuzz_folder() + "/job.pch";
    fuzz_write(path, bytes);
    // The prefix is the folder, not job.pch alone, because a refusal may name an included file in
    // that folder.
    auto refused = [&](const Error& e) {
        if (e.kind != ErrorKind::input)
            fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
        if (!e.message.starts_with(fuzz_folder() + "/"))
            fault("refusal without a file's name: " + e.message);
    };
    try {
        const std::vector<DmigMatrix> listing = list_dmig(path);
        for (const DmigMatrix& h : listing) {
            if (h.rows < 0 || h.cols < 0 || h.nonzeros < 0) fault("a negative count listed");
            // Each matrix has its own try, so one refused matrix does not stop the checks of the
            // others.
            try {
                check_dmig_matrix(read_sparse_file(path + ":" + h.name, MatrixFormat::dmig, 1.0),
                                  h);
            } catch (const Error& e) {
                refused(e);
            }
        }
    } catch (const Error& e) {
        refused(e);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    try {
        // A file of bulk data as a dof map: its EXTRN cards, points ascending, components in order.
        const DofMap map = read_dof_map(path);
        // Consecutive (node, component) pairs must strictly increase, which also rules out a label
        // listed twice.
        for (size_t k = 0; k < map.dofs.size(); ++k) {
            const DofLabel& d = map.dofs[k];
            if (d.component < 0 || d.component > 6) fault("a component out of range");
            if (k > 0 && std::pair(map.dofs[k - 1].node, map.dofs[k - 1].component) >=
                             std::pair(d.node, d.component))
                fault("a dof map's labels out of order");
        }
    } catch (const Error& e) {
        refused(e);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    return 0;
}

// The bytes are read as one in-memory stream. Its format is detected first, then the stream goes
// to the dense or the sparse checks, and any accepted non-OP4 file must end with a line end.
int fuzz_batch_readers(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) bytes.push_back('\0'); // fmemopen takes no empty buffer; a NUL is no number
    // The stream reads bytes in place, and bytes lives until the return. fclose is reached on
    // every path out, before fault in the std::exception branch.
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file) {
        fault("fmemopen failed");
        return 0;
    }
    try {
        // check_dense calls read_dense_text three times and dense_number_line once on this one
        // stream after detection.
        const MatrixFormat format = detect_format(file, name);
        if (format == MatrixFormat::dense_text)
            check_dense(file, bytes);
        else
            check_sparse(file, format);
        // (A binary OP4 file has records, not lines.)
        if (format != MatrixFormat::op4 && !ends_lines(bytes))
            fault("a file without its last line end accepted");
    } catch (const Error& e) {
        check_refusal(e);
    } catch (const std::exception& e) {
        std::fclose(file);
        fault(std::string("exception other than a refusal: ") + e.what());
        return 0;
    }
    std::fclose(file);
    return 0;
}

// The input is split at the first calculix_separator. What comes before it is the dof file, and
// what follows it, without the separator, is the matrix. With no separator, the whole input is the
// dof file and the matrix file is empty.
int fuzz_calculix_readers(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t cut = bytes.find(calculix_separator);
    const std::string dof = fuzz_folder() + "/job.dof", matrix = fuzz_folder() + "/job.sti";
    fuzz_write(dof, bytes.substr(0, cut));
    const std::string_view matrix_text =
        cut == std::string_view::npos
            ? std::string_view()
            : bytes.substr(cut + std::string_view(calculix_separator).size());
    fuzz_write(matrix, matrix_text);
    try {
        const DofMap map = read_dof_map(dof);
        if (map.size() < 1) fault("an empty dof map accepted");
        if (!ends_lines(bytes.substr(0, cut)))
            fault("a dof file without its last line end accepted");
        for (long long k = 0; k < map.size(); ++k) {
            const DofLabel& d = map.dofs[static_cast<size_t>(k)];
            if (d.node < 1 || d.component < 1 || d.component > 6) fault("dof label out of range");
            // equation gives the index of a label's first occurrence, and repeated marks the later
            // ones. Labels (3,1), (4,2), (3,1) give firsts 0, 1, 0 and repeated false, false,
            // true.
            const long long first = map.equation(d.node, d.component);
            if (first < 0 || first > k || (first < k) != map.repeated[static_cast<size_t>(k)])
                fault("dof map look-up or repeated flag wrong at " + std::to_string(k));
        }
    } catch (const Error& e) {
        check_calculix_refusal(e, dof, dof);
    }
    try {
        // The matrix is read only when detected as CalculiX. Its entries must lie in the upper
        // triangle (row <= col) inside n.
        if (detect_format(matrix) == MatrixFormat::calculix) {
            const MatrixEntries m = read_sparse_file(matrix, MatrixFormat::calculix, 1.0);
            if (!ends_lines(matrix_text))
                fault("a CalculiX matrix without its last line end accepted");
            for (const Triplet& t : m.entries)
                if (t.row < 0 || t.row > t.col || t.col >= m.n || !std::isfinite(t.value) ||
                    t.value == 0.0)
                    fault("CalculiX entry out of the upper triangle, zero or not finite");
        }
    } catch (const Error& e) {
        check_calculix_refusal(e, matrix, dof);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    return 0;
}

namespace {

// A first character must be an upper-case letter; later ones may also be digits.
bool bulk_name_char(char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// What an accepted card must be: a name of letters and digits in upper case, trimmed fields
// without the last one blank, lines that go forward, in one of the two files; an integer field
// read as a real gives the same number.
void check_bulk_card(const bulk_data::BulkCard& card, const std::string& deck,
                     const std::string& included, long long& last_line) {
    if (card.name.empty() || !bulk_name_char(card.name[0], true)) fault("a card without a name");
    for (const char c : card.name)
        if (!bulk_name_char(c, false)) fault("a card name with " + std::string(1, c));
    if (!card.file || (*card.file != deck && *card.file != included))
        fault("a card from another file");
    if (card.line < 1) fault("a card before the first line");
    // Line order is checked only for cards whose file pointer is the deck string itself, so cards
    // from the included file keep their own numbering.
    if (card.file == &deck) {
        if (card.line <= last_line) fault("the deck's cards out of line order");
        last_line = card.line;
    }
    if (!card.fields.empty() && card.fields.back().empty()) fault("a trailing blank field kept");
    long long line = card.line;
    for (size_t k = 0; k < card.fields.size(); ++k) {
        const std::string& f = card.fields[k];
        if (!f.empty() && (f.front() == ' ' || f.back() == ' ' || f.front() == '\t'))
            fault("a field not trimmed: '" + f + "'");
        if (card.line_of(k) < line) fault("a field on a line before the one of the field before");
        line = card.line_of(k);
        // Integers strictly inside plus or minus 2^52 are exact as doubles, so the real reading of
        // such a field must give the same value: "12" must read as 12.0.
        long long i;
        double r;
        if (bulk_data::parse_bulk_int(f, i) && i > -(1LL << 52) && i < (1LL << 52) &&
            (!bulk_data::parse_bulk_real(f, r) || r != static_cast<double>(i)))
            fault("an integer field read as another real: '" + f + "'");
        if (bulk_data::parse_bulk_real(f, r) && !std::isfinite(r))
            fault("a real field not finite: '" + f + "'");
    }
}

// What an accepted deck must be: grids by ascending id, each once, at finite positions, with
// unit axes at right angles to each other; the same ids when only they are read; a g-set of six
// dofs a grid and one a scalar point, in ascending order.
void check_bulk_deck(const std::string& deck_path) {
    // The deck is read twice, first for ids, then for positions. A refusal of the id reading ends
    // the check quietly.
    BulkDeck ids;
    try {
        ids = read_bulk_deck(deck_path, BulkReading::ids);
    } catch (const Error&) {
        return; // refused as the cards are (checked by the caller) or as a deck of ids
    }
    // The g-set is built only for fewer than 100000 points. Its size is six per grid plus one per
    // scalar point: 3 grids and 2 scalar points give 20.
    const long long points = static_cast<long long>(ids.grids.size()) + ids.scalar_point_count();
    if (points > 0 && points < 100000) {
        const DofMap g = g_set_map(ids);
        if (g.size() != static_cast<long long>(ids.grids.size()) * 6 + ids.scalar_point_count())
            fault("a g-set of another size");
        for (long long k = 1; k < g.size(); ++k) {
            const DofLabel& a = g.dofs[static_cast<size_t>(k - 1)];
            const DofLabel& b = g.dofs[static_cast<size_t>(k)];
            if (a.node > b.node || (a.node == b.node && a.component >= b.component))
                fault("a g-set out of order");
        }
    }
    BulkDeck placed;
    try {
        placed = read_bulk_deck(deck_path, BulkReading::positions);
    } catch (const Error& e) {
        if (!e.message.starts_with(fuzz_folder() + "/"))
            fault("refusal without a file's name: " + e.message);
        return;
    }
    const NodeCoordinates& xyz = placed.grids;
    if (xyz.size() != ids.grids.size()) fault("other grids when placed");
    for (size_t k = 0; k < xyz.size(); ++k) {
        if (xyz.points[k].label != ids.grids.points[k].label) fault("other grid ids when placed");
        if (k > 0 && xyz.points[k - 1].label >= xyz.points[k].label) fault("grids out of order");
        for (const double x : xyz.points[k].x)
            if (!std::isfinite(x)) fault("a grid placed at a position not finite");
        if (xyz.axes.empty()) continue;
        const NodeAxes& a = xyz.axes[k];
        // The axes' dot products must form the identity within 1e-9. The negated comparison makes
        // a NaN fail too.
        for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d) {
                const double p =
                    a.e[c][0] * a.e[d][0] + a.e[c][1] * a.e[d][1] + a.e[c][2] * a.e[d][2];
                if (!(std::fabs(p - (c == d ? 1.0 : 0.0)) < 1e-9))
                    fault("displacement axes not unit or not at right angles");
            }
    }
    // Axes are either absent or given for every grid.
    if (!xyz.axes.empty() && xyz.axes.size() != xyz.size()) fault("axes for some grids only");
}

} // namespace

// The deck is read card by card, with last_line kept across the callback's calls. Then
// check_bulk_deck runs on its own. An Error escaping it fails, since it handles its reader's
// refusals itself.
int fuzz_bulk_cards(const uint8_t* data, size_t size) {
    // A '/' becomes '_', so that an include can only name a file of the private folder.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char& c : bytes)
        if (c == '/') c = '_';
    const size_t cut = bytes.find(bulk_separator);
    const std::string deck = fuzz_folder() + "/deck.bdf", included = fuzz_folder() + "/inc.bdf";
    fuzz_write(deck, std::string_view(bytes).substr(0, cut));
    fuzz_write(included, cut == std::string::npos
                              ? std::string_view()
                              : std::string_view(bytes).substr(
                                    cut + std::string_view(bulk_separator).size()));
    long long last_line = 0;
    try {
        bulk_data::read_bulk_cards(deck, [&](const bulk_data::BulkCard& card) {
            check_bulk_card(card, deck, included, last_line);
        });
    } catch (const Error& e) {
        if (e.kind != ErrorKind::input)
            fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
        if (!e.message.starts_with(fuzz_folder() + "/"))
            fault("refusal without a file's name: " + e.message);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    try {
        check_bulk_deck(deck);
    } catch (const Error& e) {
        fault("a deck refused other than by its reader: " + e.message);
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    return 0;
}
