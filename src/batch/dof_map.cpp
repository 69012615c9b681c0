/*
 * Maps each equation to a node and component label, and each label back to its equations. DofMap
 * keeps the labels in equation order plus by_label_, the equation indices sorted by label, so a
 * label look-up is a binary search over by_label_. repeated marks each equation whose label
 * already belongs to a lower equation. read_dof_map, six_per_node and label_map build maps from a
 * file, from a count of equations and from the labels named in entry files. number_entries and
 * number_six_per_node then turn an entry file's per-label rows and columns into equation numbers
 * and set its size.
 */
#include "batch/dof_map.h"

#include "batch/batch_error.h"
#include "batch/line_reader.h"
#include "batch/text_fields.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

using namespace matrix_text;

namespace {

bool label_less(const DofLabel& a, const DofLabel& b) {
    return std::tie(a.node, a.component) < std::tie(b.node, b.component);
}

bool same_label(const DofLabel& a, const DofLabel& b) {
    return a.node == b.node && a.component == b.component;
}

bool all_digits(std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// repeated is sized from dofs in the initialiser list, so dofs must stay declared before it.
DofMap::DofMap(std::vector<DofLabel> labels) : dofs(std::move(labels)), repeated(dofs.size()) {
    by_label_.resize(dofs.size());
    for (size_t k = 0; k < dofs.size(); ++k) by_label_[k] = k;
    // A stable sort keeps the equations of one label ascending.
    std::stable_sort(by_label_.begin(), by_label_.end(),
                     [&](size_t a, size_t b) { return label_less(dofs[a], dofs[b]); });
    // Only the later equations of a label are marked; the lowest keeps false. With labels (1,1),
    // (2,3), (1,1), by_label_ is 0, 2, 1 and only repeated[2] is set.
    for (size_t k = 1; k < by_label_.size(); ++k)
        if (same_label(dofs[by_label_[k]], dofs[by_label_[k - 1]])) repeated[by_label_[k]] = true;
}

// Returns the place in by_label_ of the first equation whose label is not below the key, which
// relies on by_label_ being sorted by label_less.
size_t DofMap::lower(long long node, int component) const {
    const DofLabel key{node, component};
    return static_cast<size_t>(
        std::partition_point(by_label_.begin(), by_label_.end(),
                             [&](size_t k) { return label_less(dofs[k], key); }) -
        by_label_.begin());
}

long long DofMap::equation(long long node, int component) const {
    const size_t at = lower(node, component);
    // The stable sort puts the lowest equation of a label first, so a repeated label gives its
    // first equation; an absent label gives -1.
    if (at == by_label_.size() || !same_label(dofs[by_label_[at]], {node, component})) return -1;
    return static_cast<long long>(by_label_[at]);
}

std::vector<long long> DofMap::equations(long long node, int component) const {
    std::vector<long long> out;
    for (size_t at = lower(node, component);
         at < by_label_.size() && same_label(dofs[by_label_[at]], {node, component}); ++at)
        out.push_back(static_cast<long long>(by_label_[at]));
    return out;
}

// Nodes come out ascending and each once, because by_label_ is sorted by node first.
std::vector<long long> DofMap::nodes() const {
    std::vector<long long> out;
    for (size_t k : by_label_)
        if (out.empty() || out.back() != dofs[k].node) out.push_back(dofs[k].node);
    return out;
}

bool DofMap::has_all_six(long long node) const {
    for (int c = 1; c <= 6; ++c)
        if (equation(node, c) < 0) return false;
    return true;
}

// component must be 1..6, as it indexes names; node -2 with component 4 gives "internal node -2
// Rx".
std::string dof_label_name(long long node, int component) {
    static const char* const names[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};
    return (node < 0 ? "internal node " : "node ") + std::to_string(node) + " " +
           names[component - 1];
}

std::string DofMap::name(long long eq) const {
    const DofLabel& d = dofs[static_cast<size_t>(eq)];
    // The equation is shown 1-based.
    return dof_label_name(d.node, d.component) + " (equation " + std::to_string(eq + 1) + ")";
}

DofMap read_dof_map(const std::string& path) {
    const InputFile f(path);
    LineReader in(f.get(), path, 1 << 16);
    std::vector<DofLabel> labels;
    std::string_view line;
    while (in.next(line)) {
        const std::string_view t = trim(line);
        if (t.empty()) continue;
        const Where where{path, in.line};
        // "12.3" splits into node "12" and component "3". Without a point the component is empty,
        // which all_digits refuses.
        const size_t dot = t.find('.');
        const std::string_view node = t.substr(0, dot);
        const std::string_view component =
            dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        if (!all_digits(node) || !all_digits(component))
            fail(where() +
                 "expected a dof 'NODE.COMPONENT' (a node label, a point, a component "
                 "1 to 6), found " +
                 quoted(t));
        long long label = 0;
        // Digits alone can still overflow, which from_chars reports; label 0, as in "0.1", is
        // refused.
        const auto [end, ec] = std::from_chars(node.data(), node.data() + node.size(), label);
        if (ec != std::errc() || end != node.data() + node.size() || label < 1)
            fail(where() + "expected a node label from 1 to " +
                 std::to_string(std::numeric_limits<long long>::max()) + ", found " + quoted(t));
        // A component such as "03" passes all_digits but is refused here for its length.
        if (component.size() != 1 || component[0] < '1' || component[0] > '6')
            fail(where() + "expected a component from 1 to 6 after the node label, found " +
                 quoted(t));
        // A label may be given twice; the constructor marks the later equation as repeated.
        labels.push_back({label, component[0] - '0'});
    }
    if (labels.empty()) fail(path + ": expected at least one dof, found none");
    return DofMap(std::move(labels));
}

DofMap six_per_node(long long equations) {
    // A negative count gives an empty map.
    std::vector<DofLabel> labels(static_cast<size_t>(std::max(equations, 0LL)));
    for (size_t k = 0; k < labels.size(); ++k)
        labels[k] = {static_cast<long long>(k / 6) + 1, static_cast<int>(k % 6) + 1};
    return DofMap(std::move(labels));
}

DofMap label_map(const std::vector<const MatrixEntries*>& files) {
    std::vector<DofLabel> labels;
    for (const MatrixEntries* m : files)
        for (const EntryLabel& l : m->labels) labels.push_back({l.node, l.dof});
    // Positive labels ascending, then the internal nodes -1, -2, ...
    const auto before = [](const DofLabel& a, const DofLabel& b) {
        // Labels come out as 1, 2, 5, then -1, -2, with components ascending within a node.
        if ((a.node < 0) != (b.node < 0)) return b.node < 0;
        if (a.node != b.node) return a.node < 0 ? a.node > b.node : a.node < b.node;
        return a.component < b.component;
    };
    std::sort(labels.begin(), labels.end(), before);
    // Sorting makes equal labels adjacent, so unique keeps one of each.
    labels.erase(std::unique(labels.begin(), labels.end(), same_label), labels.end());
    if (labels.size() > static_cast<size_t>(largest_size))
        fail("the two files name " + std::to_string(labels.size()) + " dofs, more than the " +
             std::to_string(largest_size) + " a model may have");
    return DofMap(std::move(labels));
}

bool is_six_per_node(const DofMap& map) {
    for (size_t k = 0; k < map.dofs.size(); ++k)
        if (map.dofs[k].node != static_cast<long long>(k / 6) + 1 ||
            map.dofs[k].component != static_cast<int>(k % 6) + 1)
            return false;
    // Labels that follow the pattern still fail unless they fill whole nodes: 8 labels give false.
    return map.dofs.size() % 6 == 0;
}

namespace {

// Gives the entries the equations `equation` lists for their labels; n becomes `n`.
void renumber(MatrixEntries& m, const std::vector<int32_t>& equation, long long n) {
    // Before this, row and col index into m.labels; after it they are equations.
    for (Triplet& t : m.entries) {
        t.row = equation[static_cast<size_t>(t.row)];
        t.col = equation[static_cast<size_t>(t.col)];
    }
    m.n = n;
    // The labels are cleared because the entries now hold equations.
    m.labels = {};
}

} // namespace

void number_entries(MatrixEntries& m, const std::string& path, const DofMap& map,
                    const std::string& map_name) {
    // equation[k] is the equation of label k; for a repeated label it is the first.
    std::vector<int32_t> equation(m.labels.size());
    for (size_t k = 0; k < m.labels.size(); ++k) {
        const EntryLabel& l = m.labels[k];
        const long long e = map.equation(l.node, l.dof);
        if (e < 0)
            fail(at_line(path, l.line) + dof_label_name(l.node, l.dof) + " is not in " + map_name);
        equation[k] = static_cast<int32_t>(e);
    }
    // n becomes the map's size, which also counts equations that no entry names.
    renumber(m, equation, map.size());
}

void number_six_per_node(MatrixEntries& m, const std::string& path, const std::string& other) {
    std::vector<int32_t> equation(m.labels.size());
    long long top = 0;
    // Nodes are capped so that every equation fits within largest_size.
    const long long last = largest_size / 6;
    for (size_t k = 0; k < m.labels.size(); ++k) {
        const EntryLabel& l = m.labels[k];
        if (l.node < 0)
            fail(at_line(path, l.line) + dof_label_name(l.node, l.dof) +
                 ": a model of six dofs a node has no place for a solver's internal node (" +
                 other +
                 " holds no labels, so its equations are six a node from node 1); give both "
                 "matrices as coordinate text, or the equations' labels with --dof-map");
        if (l.node > last)
            fail(at_line(path, l.line) + "node " + std::to_string(l.node) + " is beyond node " +
                 std::to_string(last) + ", the last a model of six dofs a node may have (" + other +
                 " holds no labels, so its equations are six a node from node 1)");
        top = std::max(top, l.node);
        // Node 3, dof 5 becomes equation 6 * 2 + 4 = 16.
        equation[k] = static_cast<int32_t>(6 * (l.node - 1) + l.dof - 1);
    }
    // n is six times the largest node named.
    renumber(m, equation, 6 * top);
}
