// Reading node coordinates: plain `node x y z` text, or the *NODE blocks of a solver input deck.
#include "formats/coordinates_file.h"

#include "formats/line_reader.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <sys/stat.h>

using namespace matrix_text;

namespace {

long long read_label(std::string_view t, const Where& where) {
    long long v;
    if (!parse_count(t, v) || v < 1)
        fail(where() + "expected a node label (a whole number from 1), found " + quoted(t));
    return v;
}

// "*NAME, A=B, ..." split into the lower-case name and the parameters as "key=value" in lower
// case without blanks.
void keyword(std::string_view line, std::string& name, std::vector<std::string>& parameters) {
    line.remove_prefix(1); // the '*'
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t c = line.find(',', start);
        pieces.push_back(trim(line.substr(start, c == std::string_view::npos ? c : c - start)));
        if (c == std::string_view::npos) break;
        start = c + 1;
    }
    name = lower(pieces[0]);
    parameters.clear();
    for (size_t k = 1; k < pieces.size(); ++k) {
        std::string p;
        for (const char ch : lower(pieces[k]))
            if (!is_blank(ch)) p += ch;
        if (!p.empty()) parameters.push_back(p);
    }
}

struct Reader {
    const std::string& path;
    LineReader& in;
    std::vector<NodePoint>& points;
    std::vector<long long>& lines; // the line of each point
    std::vector<std::string_view> f;

    void add(const NodePoint& q) {
        points.push_back(q);
        lines.push_back(in.line);
    }

    // "node x y z", blanks or commas, '#' to the end of the line a comment.
    void plain(std::string_view line) {
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        if (trim(line).empty()) return;
        split_fields(line, true, f);
        const Where where{path, in.line};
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
        const Where where{path, in.line};
        if (f.empty() || f.size() > 7)
            fail(where() + "expected 'label, x, y, z' in a *NODE block, found " +
                 quoted(trim(line)));
        NodePoint q;
        q.label = read_label(f[0], where);
        for (size_t i = 1; i < 4 && i < f.size(); ++i)
            q.x[i - 1] = f[i].empty() ? 0.0 : read_value(f[i], where);
        add(q);
    }

    // The keyword line `line` (starting with a single '*'): whether a *NODE block starts.
    bool opens_node_block(std::string_view line, std::string& name,
                          std::vector<std::string>& parameters) {
        keyword(line, name, parameters);
        const Where where{path, in.line};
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

    void deck(std::string_view first) {
        std::string name;
        std::vector<std::string> parameters;
        bool in_block = opens_node_block(first, name, parameters);
        std::string_view line;
        while (in.next(line)) {
            const std::string_view t = trim(line);
            if (t.empty() || t.starts_with("**")) continue;
            if (t.front() == '*')
                in_block = opens_node_block(t, name, parameters);
            else if (in_block)
                node_line(t);
        }
    }
};

} // namespace

NodeCoordinates read_coordinates(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(path + ": is a directory, not a coordinates file");
    const InputFile file(path);
    LineReader in(file.get(), path, 1 << 18);
    NodeCoordinates xyz;
    std::vector<long long> lines;
    Reader r{path, in, xyz.points, lines, {}};
    std::string_view line;
    bool is_deck = false, any_line = false;
    while (in.next(line)) {
        any_line = true;
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '*') {
            is_deck = true;
            r.deck(t);
            break;
        }
        r.plain(t);
        while (in.next(line)) r.plain(line);
        break;
    }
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
        const NodePoint& first =
            *std::find_if(xyz.points.begin(), xyz.points.end(),
                          [&](const NodePoint& s) { return s.label == q.label; });
        const long long first_line = lines[static_cast<size_t>(&first - xyz.points.data())];
        fail(at_line(path, lines[conflict]) + "expected node " + std::to_string(q.label) +
             " at the coordinates of line " + std::to_string(first_line) +
             ", found other coordinates");
    }
    return xyz;
}
