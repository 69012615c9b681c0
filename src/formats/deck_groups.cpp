// Groups from the sets of a solver input deck: the sets chosen, element sets sharing the nodes on
// their boundaries by the elements around them.
#include "formats/deck_groups.h"

#include "formats/deck_sets.h"
#include "formats/line_reader.h"
#include "formats/op4.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>

using namespace matrix_text;

bool is_input_deck(const std::string& path) {
    const InputFile file(path);
    LineReader lines(file.get(), path, 1 << 16);
    lines.whole_lines = false; // only looked at: read again by the reader of its format
    std::string_view line;
    while (lines.next(line)) {
        const std::string_view t = trim(line);
        if (t.empty() || t.starts_with("**")) continue;
        return t.front() == '*';
    }
    return false;
}

namespace {

using Sets = std::vector<std::pair<std::string, std::vector<long long>>>;

struct Chosen {
    bool elements; // an element set, else a node set
    size_t set;    // its index among the deck's sets of its kind
};

// The labels of `labels` (ascending, each once) as ranges of consecutive labels.
std::vector<std::pair<long long, long long>> ranges_of(const std::vector<long long>& labels) {
    std::vector<std::pair<long long, long long>> out;
    for (const long long v : labels)
        if (!out.empty() && out.back().second + 1 == v)
            out.back().second = v;
        else
            out.push_back({v, v});
    return out;
}

struct DeckChoice {
    const std::string& path;
    const DeckSets& d;
    const DeckExtras& extras;
    std::vector<long long> element_labels; // ascending
    std::vector<Chosen> chosen;

    DeckChoice(const std::string& p, const DeckSets& sets, const DeckExtras& x)
        : path(p), d(sets), extras(x) {
        for (const DeckElement& e : d.elements) element_labels.push_back(e.label);
        std::sort(element_labels.begin(), element_labels.end());
    }

    [[noreturn]] void refuse(const std::string& what) const { fail(path + ": expected " + what); }

    std::optional<size_t> find(const Sets& sets, const std::string& name) const {
        const std::string key = set_key(name);
        for (size_t k = 0; k < sets.size(); ++k)
            if (set_key(sets[k].first) == key) return k;
        return std::nullopt;
    }

    // Whether the set holds every element (node) of the deck: the whole model, no part of it.
    bool whole(bool elements, const std::vector<long long>& members) const {
        const std::vector<long long>& all = elements ? element_labels : extras.nodes;
        return !all.empty() && std::includes(members.begin(), members.end(), all.begin(), all.end());
    }

    void every_set(bool elements) {
        const Sets& sets = elements ? d.element_sets : d.node_sets;
        for (size_t k = 0; k < sets.size(); ++k)
            if (!sets[k].second.empty() && !whole(elements, sets[k].second))
                chosen.push_back({elements, k});
        if (chosen.empty())
            refuse(std::string(elements ? "element" : "node") +
                   " sets other than those holding the whole model, found none");
    }

    void named(std::string_view list, bool elements, bool nodes) {
        std::vector<std::string_view> names;
        split_commas(list, names);
        for (const std::string_view n : names) {
            const std::string name(n);
            if (set_key(name).empty())
                refuse("set names separated by commas after ':', found " + quoted(list));
            std::optional<size_t> at = elements ? find(d.element_sets, name) : std::nullopt;
            bool is_elements = at.has_value();
            if (!at && nodes) at = find(d.node_sets, name);
            if (!at)
                refuse(std::string("the name of ") +
                       (elements && nodes ? "a set" : elements ? "an element set" : "a node set") +
                       " of the deck, found " + quoted(name));
            for (const Chosen& c : chosen)
                if (c.elements == is_elements && c.set == *at)
                    refuse("each set named once, found " + quoted(name) + " twice");
            chosen.push_back({is_elements, *at});
        }
    }

    void choose(const std::string& selection, bool given) {
        if (!given) {
            for (const std::string& name : extras.property_sets)
                chosen.push_back({true, *find(d.element_sets, name)});
            if (chosen.empty()) every_set(true);
            return;
        }
        const std::string key = set_key(selection);
        if (key == "ELSET" || key == "NSET") return every_set(key == "ELSET");
        const bool elements = !key.starts_with("NSET="), nodes = !key.starts_with("ELSET=");
        const size_t eq = elements && nodes ? std::string::npos : selection.find('=');
        named(std::string_view(selection).substr(eq == std::string::npos ? 0 : eq + 1), elements,
              nodes);
    }

    const std::string& name_of(const Chosen& c) const {
        return (c.elements ? d.element_sets : d.node_sets)[c.set].first;
    }

    std::vector<NodeGroup> groups() const {
        // The nodes of each element, each once, and the elements around each node.
        std::vector<std::vector<long long>> nodes_of(d.elements.size());
        std::vector<long long> all;
        for (size_t e = 0; e < d.elements.size(); ++e) {
            nodes_of[e] = d.elements[e].nodes;
            std::sort(nodes_of[e].begin(), nodes_of[e].end());
            nodes_of[e].erase(std::unique(nodes_of[e].begin(), nodes_of[e].end()),
                              nodes_of[e].end());
            all.insert(all.end(), nodes_of[e].begin(), nodes_of[e].end());
        }
        std::sort(all.begin(), all.end());
        auto around = [&](long long label) {
            const auto [first, last] = std::equal_range(all.begin(), all.end(), label);
            return static_cast<int>(last - first);
        };
        std::vector<std::pair<long long, size_t>> index; // element label -> its place
        for (size_t e = 0; e < d.elements.size(); ++e) index.push_back({d.elements[e].label, e});
        std::sort(index.begin(), index.end());
        std::vector<size_t> owner(d.elements.size(), chosen.size());

        std::vector<NodeGroup> out;
        for (size_t g = 0; g < chosen.size(); ++g) {
            const Chosen& c = chosen[g];
            NodeGroup group;
            group.name = name_of(c);
            if (!c.elements) {
                group.ranges = ranges_of(d.node_sets[c.set].second);
                out.push_back(std::move(group));
                continue;
            }
            std::vector<long long> nodes; // each node once for each of the set's elements
            for (const long long label : d.element_sets[c.set].second) {
                const auto at = std::lower_bound(index.begin(), index.end(),
                                                 std::pair(label, size_t{0}));
                if (at == index.end() || at->first != label) continue; // no such element: no mass
                if (owner[at->second] != chosen.size())
                    refuse("element sets that share no element, found element " +
                           std::to_string(label) + " in " + quoted(name_of(chosen[owner[at->second]])) +
                           " and " + quoted(group.name) + ": name the sets to report, " + path +
                           ":NAME,NAME");
                owner[at->second] = g;
                nodes.insert(nodes.end(), nodes_of[at->second].begin(), nodes_of[at->second].end());
            }
            std::sort(nodes.begin(), nodes.end());
            std::vector<long long> whole;
            for (size_t k = 0; k < nodes.size();) {
                size_t next = k;
                while (next < nodes.size() && nodes[next] == nodes[k]) ++next;
                const int mine = static_cast<int>(next - k), of = around(nodes[k]);
                if (mine == of)
                    whole.push_back(nodes[k]);
                else
                    group.parts.push_back({nodes[k], mine, of});
                k = next;
            }
            group.ranges = ranges_of(whole);
            out.push_back(std::move(group));
        }
        if (const auto shared = shared_label(out))
            refuse("sets that share no node but on the boundaries of element sets, found node " +
                   std::to_string(shared->label) + " in " + quoted(out[shared->other].name) +
                   " and " + quoted(out[shared->group].name));
        return out;
    }
};

} // namespace

std::vector<NodeGroup> read_node_groups(const std::string& argument) {
    const MatrixPath p = split_matrix_path(argument);
    if (!is_input_deck(p.file)) {
        if (p.chosen)
            fail(p.file + ": expected a solver input deck, whose sets ':" + p.choice +
                 "' chooses, found a groups file (its first line does not start with '*')");
        return read_groups(p.file);
    }
    DeckExtras extras;
    const DeckSets d = read_deck_sets(p.file, extras);
    DeckChoice choice(p.file, d, extras);
    choice.choose(p.choice, p.chosen);
    return choice.groups();
}
