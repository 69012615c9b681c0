// The groups file: one group a line, its labels and label ranges.
#include "formats/groups_file.h"

#include "formats/line_reader.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>
#include <tuple>

std::optional<SharedLabel> shared_label(const std::vector<NodeGroup>& groups) {
    struct Range {
        long long first, last;
        size_t group;
    };
    std::vector<Range> whole;
    for (size_t g = 0; g < groups.size(); ++g)
        for (const auto& [first, last] : groups[g].ranges) whole.push_back({first, last, g});
    // By their first label: a range overlaps an earlier one when it starts before the farthest
    // end so far.
    std::sort(whole.begin(), whole.end(), [](const Range& a, const Range& b) {
        return std::tie(a.first, a.group) < std::tie(b.first, b.group);
    });
    size_t reach = 0; // the range that ends farthest among those before k
    for (size_t k = 1; k < whole.size(); ++k) {
        if (whole[k].first <= whole[reach].last)
            return SharedLabel{std::max(whole[k].group, whole[reach].group),
                               std::min(whole[k].group, whole[reach].group), whole[k].first};
        if (whole[k].last > whole[reach].last) reach = k;
    }
    // A node held in part lies in no range: the ranges now are apart and in order.
    for (size_t g = 0; g < groups.size(); ++g)
        for (const NodeGroup::Part& p : groups[g].parts) {
            auto at = std::upper_bound(whole.begin(), whole.end(), p.label,
                                       [](long long v, const Range& r) { return v < r.first; });
            if (at != whole.begin() && (--at)->last >= p.label)
                return SharedLabel{std::max(g, at->group), std::min(g, at->group), p.label};
        }
    return std::nullopt;
}

std::vector<NodeGroup> read_groups(const std::string& path) {
    using namespace matrix_text;
    InputFile file(path);
    LineReader lines(file.get(), path, 1 << 16);
    std::vector<NodeGroup> groups;
    std::vector<long long> line_of; // each group's
    std::vector<std::string_view> fields;
    std::string_view line;
    while (lines.next(line)) {
        line = trim(line.substr(0, std::min(line.find('#'), line.size())));
        if (line.empty()) continue;
        const Where where{path, lines.line};
        const size_t colon = line.find(':');
        const std::string name(trim(line.substr(0, std::min(colon, line.size()))));
        if (colon == std::string_view::npos || name.empty())
            fail(ErrorKind::input, where() + "expected 'name: labels', found " + quoted(line));
        for (const NodeGroup& g : groups)
            if (g.name == name)
                fail(ErrorKind::input, where() + "expected a group name not given before, found " +
                                           quoted(name));
        NodeGroup g;
        g.name = name;
        split_fields(line.substr(colon + 1), true, fields);
        for (std::string_view field : fields) {
            field = trim(field);
            if (field.empty()) continue;
            const size_t dash = field.find('-', 1); // a label's own sign stays with it
            long long first = 0, last = 0;
            const bool range = dash != std::string_view::npos;
            if (!parse_label(range ? field.substr(0, dash) : field, first) ||
                !parse_label(range ? field.substr(dash + 1) : field, last) || last < first)
                fail(ErrorKind::input,
                     where() + "expected a node label or a range such as 10-20, found " +
                         quoted(field));
            g.ranges.push_back({first, last});
        }
        if (g.ranges.empty())
            fail(ErrorKind::input, where() + "expected the labels of group " + quoted(name) +
                                       ", found none");
        groups.push_back(std::move(g));
        line_of.push_back(lines.line);
    }
    if (groups.empty()) fail(ErrorKind::input, path + ": expected groups of nodes, found none");
    // A label in two groups (or twice in one): its mass would count twice.
    if (const auto shared = shared_label(groups))
        fail(ErrorKind::input, at_line(path, line_of[shared->group]) +
                                   "expected labels in no other group, found node " +
                                   std::to_string(shared->label) + ", also in group " +
                                   quoted(groups[shared->other].name));
    return groups;
}
