// Groups of nodes, the parts of a model whose mass properties are reported apart: a text file of
// `name: labels and ranges` lines, or the sets of a solver input deck (deck_groups.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct NodeGroup {
    std::string name;
    std::vector<std::pair<long long, long long>> ranges; // nodes held whole: first, last label
    // A node held in part, on the boundary of element sets: `elements` of the `around` elements
    // with this node are the group's, and so is that share of the node's mass.
    struct Part {
        long long label;
        int elements, around;
    };
    std::vector<Part> parts; // ascending labels
};

// A node that two groups hold where one of them holds it whole (or twice in one group):
// `group` is listed after `other` or is it.
struct SharedLabel {
    size_t group, other;
    long long label;
};
std::optional<SharedLabel> shared_label(const std::vector<NodeGroup>& groups);

// Reads lines `name: 1-100, 205 300-310` (labels and ranges separated by commas or blanks; `#`
// starts a comment; blank lines skipped). A name is any text before the colon but blank; a name
// given twice, a label in two groups, a range that runs backwards, a file without groups are
// refused as "path:line: expected ..., found '...'" (Error, input).
std::vector<NodeGroup> read_groups(const std::string& path);
