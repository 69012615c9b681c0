// Coordinate text: one entry a line as "node dof node dof value", separated by blanks or
// commas, with comment lines.
#include "batch/batch_error.h"
#include "batch/matrix_formats.h"
#include "batch/text_fields.h"

#include <algorithm>

namespace matrix_text {

// Five fields whose first four are a node, a dof 1..6, a node and a dof 1..6.
bool looks_like_coordinates(std::string_view line) {
    // Only the field count and the four indices are tested here; the fifth field is not parsed, so
    // a line whose value is not a number still looks like coordinate text.
    std::vector<std::string_view> f;
    split_fields(line, true, f);
    if (f.size() != 5) return false;
    long long v[4];
    for (int i = 0; i < 4; ++i)
        if (!parse_count(f[static_cast<size_t>(i)], v[i])) return false;
    // For example, "1 3 2 7 0.5" is refused because its column dof 7 lies outside 1..6.
    return v[0] >= 1 && v[2] >= 1 && v[1] >= 1 && v[1] <= 6 && v[3] >= 1 && v[3] <= 6;
}

void read_coordinate_text(LineReader& in, const std::string& path, double divisor,
                          MatrixEntries& m) {
    std::string_view line;
    std::vector<std::string_view> f;
    long long top_node = 0;
    bool above = false, below = false;
    // Nodes are capped at largest_size / 6, so the largest equation, 6 * node_limit - 1, stays
    // below largest_size.
    const long long node_limit = largest_size / 6;
    const long long tops[4] = {node_limit, 6, node_limit, 6};
    while (in.next(line)) {
        long long x[4];
        double v;
        // When the fast parse refuses a line, blank and comment lines are skipped and anything
        // else is read field by field, so a failure names the field and the line.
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
        // Only entries between two different nodes decide the triangle, so entries inside one
        // node's 6 x 6 block never do; entries (1,2) and (2,1) set both flags.
        if (rn != cn) (rn > cn ? below : above) = true;
        // Zero values are dropped, but they still count toward top_node and the triangle flags.
        if (v != 0.0)
            m.entries.push_back({static_cast<int32_t>(6 * (rn - 1) + rd - 1),
                                 static_cast<int32_t>(6 * (cn - 1) + cd - 1), v / divisor});
    }
    if (top_node == 0) fail(path + ": expected at least one entry, found none");
    // n is six times the largest node named, so nodes below it that no line names still have their
    // six equations.
    m.n = 6 * top_node;
    m.size_declared = false;
    m.one_triangle = !(above && below);
    m.description = m.one_triangle ? "coordinate text, one triangle" : "coordinate text, full";
}

} // namespace matrix_text
