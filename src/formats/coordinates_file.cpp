// Reading node coordinates: plain `node x y z` text, or the *NODE blocks of a solver input deck.
#include "formats/coordinates_file.h"

#include "formats/bulk_cards.h"
#include "formats/bulk_deck.h"
#include "formats/deck_keywords.h"
#include "formats/include_trail.h"
#include "formats/line_reader.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <utility>

using namespace matrix_text;

namespace {

long long read_label(std::string_view t, const Where& where) {
    long long v;
    if (!parse_count(t, v) || v < 1)
        fail(where() + "expected a node label (a whole number from 1), found " + quoted(t));
    return v;
}

struct Reader {
    std::vector<NodePoint>& points;
    std::vector<long long>& lines; // the line of each point
    std::vector<uint32_t>& files;  // the file of each point: its index in `names`
    IncludeTrail trail;  // the files read, each once, the coordinates file first, in its names
    bool collect = true; // false: the includes are followed, no point is kept
    const std::string* path = nullptr; // the file being read
    LineReader* in = nullptr;
    uint32_t file = 0;
    bool in_block = false; // within a *NODE block's data lines
    std::string name;
    std::vector<std::string> parameters;
    std::vector<std::string_view> f;

    Reader(std::vector<NodePoint>& p, std::vector<long long>& l, std::vector<uint32_t>& fi)
        : points(p), lines(l), files(fi) {}

    void add(const NodePoint& q) {
        points.push_back(q);
        lines.push_back(in->line);
        files.push_back(file);
    }

    // "node x y z", blanks or commas, '#' to the end of the line a comment.
    void plain(std::string_view line) {
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        if (trim(line).empty()) return;
        split_fields(line, true, f);
        const Where where{*path, in->line};
        if (f.size() != 4)
            fail(where() + "expected 'node x y z', found " + std::to_string(f.size()) +
                 " fields in " + quoted(trim(line)));
        NodePoint q;
        q.label = read_label(f[0], where);
        for (int i = 0; i < 3; ++i) q.x[i] = read_value(f[static_cast<size_t>(i) + 1], where);
        add(q);
    }

    // A data line of a *NODE block: "label, x, y, z" and up to three fields more (a normal);
    // missing or empty coordinates are 0.
    void node_line(std::string_view line) {
        split_fields(line, true, f);
        while (!f.empty() && f.back().empty()) f.pop_back(); // a closing comma
        const Where where{*path, in->line};
        if (f.empty() || f.size() > 7)
            fail(where() + "expected 'label, x, y, z' in a *NODE block, found " +
                 quoted(trim(line)));
        NodePoint q;
        q.label = read_label(f[0], where);
        for (size_t i = 1; i < 4 && i < f.size(); ++i)
            q.x[i - 1] = f[i].empty() ? 0.0 : read_value(f[i], where);
        add(q);
    }

    // The keyword line `line` (starting with a single '*'), split into name and parameters:
    // whether a *NODE block starts.
    bool opens_node_block(std::string_view line) {
        const Where where{*path, in->line};
        if (name == "ngen" || name == "nfill" || name == "ncopy" || name == "nmap")
            fail(where() + "expected node coordinates given in *NODE blocks only, found " +
                 quoted(trim(line)));
        if (name != "node") return false;
        for (const std::string& p : parameters)
            if (p.starts_with("input=") || (p.starts_with("system=") && p != "system=r"))
                fail(where() + "expected *NODE data in this file in rectangular coordinates, " +
                     "found " + quoted(trim(line)));
        return true;
    }

    // A line of a deck: a comment, a keyword, or data, which a *NODE block keeps.
    void deck_line(std::string_view line) {
        const std::string_view t = trim(line);
        if (t.empty() || t.starts_with("**")) return;
        if (t.front() != '*') {
            if (in_block && collect) node_line(t);
            return;
        }
        keyword(t, name, parameters);
        if (name == "include")
            include(t);
        else
            in_block = opens_node_block(t);
    }

    // The deck from `first`, a keyword line of the current file, to the end of that file.
    void deck(std::string_view first) {
        deck_line(first);
        std::string_view line;
        while (in->next(line)) deck_line(line);
    }

    // *INCLUDE, INPUT=FILE: the file's lines, read where the keyword stands (a *NODE block goes on
    // into it and out of it). The name is relative to the folder of the deck that includes it.
    void include(std::string_view line) {
        const Where where{*path, in->line};
        const std::string input = input_parameter(line);
        if (input.empty())
            fail(where() + "expected '*INCLUDE, INPUT=FILE', found " + quoted(trim(line)));
        struct stat st;
        const std::string target = trail.follow(input, *path, where(), st);
        const InputFile included(target);
        LineReader lines_of(included.get(), target, 1 << 18);
        const std::string* const outer_path = path;
        LineReader* const outer = in;
        const uint32_t outer_file = file;
        path = &target;
        in = &lines_of;
        file = trail.enter(target, st);
        std::string_view next;
        while (in->next(next)) deck_line(next);
        trail.leave();
        path = outer_path;
        in = outer;
        file = outer_file;
    }
};

// Opens the coordinates file at `path` and reads it with `r`: plain text, or a deck and the
// decks it includes. Whether it is a deck; `any_line` whether it has a line.
bool read_file(const std::string& path, Reader& r, bool& any_line) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(path + ": is a directory, not a coordinates file");
    const InputFile file(path);
    LineReader in(file.get(), path, 1 << 18);
    if (fstat(fileno(file.get()), &st) != 0) fail_read(path, errno);
    r.path = &path;
    r.in = &in;
    r.file = r.trail.enter(path, st);
    std::string_view line;
    any_line = false;
    while (in.next(line)) {
        any_line = true;
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '*') {
            r.deck(t);
            return true;
        }
        if (!r.collect) return false;
        r.plain(t);
        while (in.next(line)) r.plain(line);
        return false;
    }
    return false;
}

} // namespace

NodeCoordinates read_coordinates(const std::string& path) {
    if (is_bulk_deck(path)) {
        BulkDeck deck = read_bulk_deck(path, BulkReading::positions);
        if (deck.grids.points.empty())
            fail(path + ": expected node coordinates, found no GRID cards");
        return std::move(deck.grids);
    }
    NodeCoordinates xyz;
    std::vector<long long> lines;
    std::vector<uint32_t> files;
    Reader r(xyz.points, lines, files);
    bool any_line = false;
    const bool is_deck = read_file(path, r, any_line);
    if (xyz.points.empty())
        fail(path + ": expected node coordinates, found " +
             (!any_line ? std::string("an empty file")
              : is_deck ? std::string("no *NODE data lines")
                        : std::string("only blank or comment lines")));
    if (xyz.points.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        fail(path + ": expected at most " + std::to_string(std::numeric_limits<int32_t>::max()) +
             " nodes, found " + std::to_string(xyz.points.size()));
    size_t conflict = 0;
    if (!xyz.arrange(conflict)) {
        const NodePoint& q = xyz.points[conflict];
        const size_t first = static_cast<size_t>(
            std::find_if(xyz.points.begin(), xyz.points.end(),
                         [&](const NodePoint& s) { return s.label == q.label; }) -
            xyz.points.begin());
        const std::string& where = r.trail.names[files[conflict]];
        const std::string& first_where = r.trail.names[files[first]];
        const std::string first_line = std::to_string(lines[first]);
        fail(at_line(where, lines[conflict]) + "expected node " + std::to_string(q.label) +
             " at the coordinates of " +
             (first_where == where ? "line " + first_line : first_where + ":" + first_line) +
             ", found other coordinates");
    }
    return xyz;
}

std::vector<std::string> deck_files(const std::string& path) {
    if (is_bulk_deck(path)) {
        std::vector<std::string> names;
        bulk_data::read_bulk_cards(
            path, [](const bulk_data::BulkCard&) {}, &names);
        names.erase(names.begin()); // the deck itself
        return names;
    }
    std::vector<NodePoint> points;
    std::vector<long long> lines;
    std::vector<uint32_t> files;
    Reader r(points, lines, files);
    r.collect = false;
    bool any_line = false;
    read_file(path, r, any_line);
    std::vector<std::string> names = std::move(r.trail.names);
    names.erase(names.begin()); // the coordinates file itself
    return names;
}
