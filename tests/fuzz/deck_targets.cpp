// The fuzz target of a solver input deck's elements and sets and of the groups made of them.
#include "fuzz/targets.h"

#include "formats/deck_groups.h"
#include "formats/deck_sets.h"
#include "model/error.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace {

void fault(const std::string& what) {
    fuzz_failure(what.c_str());
}

bool ascending(const std::vector<long long>& v) {
    return std::adjacent_find(v.begin(), v.end(), std::greater_equal<long long>()) == v.end() &&
           (v.empty() || v.front() >= 1);
}

void check_sets(const std::vector<std::pair<std::string, std::vector<long long>>>& sets) {
    std::set<std::string> keys;
    for (const auto& [name, members] : sets) {
        if (set_key(name).empty() || !keys.insert(set_key(name)).second)
            fault("a set name blank or twice: '" + name + "'");
        if (!ascending(members)) fault("set '" + name + "' not ascending or with a label below 1");
    }
}

void check_deck(const DeckSets& d, const DeckExtras& x) {
    std::set<long long> labels;
    for (const DeckElement& e : d.elements) {
        if (e.label < 1 || !labels.insert(e.label).second) fault("an element label below 1 or twice");
        if (e.type.empty() || e.nodes.empty()) fault("an element without a type or nodes");
        for (const long long n : e.nodes)
            if (n < 1) fault("an element node below 1");
    }
    check_sets(d.node_sets);
    check_sets(d.element_sets);
    if (!ascending(x.nodes)) fault("the deck's nodes not ascending");
    for (const std::string& name : x.property_sets)
        if (std::none_of(d.element_sets.begin(), d.element_sets.end(),
                         [&](const auto& s) { return set_key(s.first) == set_key(name); }))
            fault("a section naming no element set: '" + name + "'");
}

void check_groups(const std::vector<NodeGroup>& groups) {
    for (const NodeGroup& g : groups) {
        if (g.name.empty()) fault("a group without a name");
        for (const auto& [first, last] : g.ranges)
            if (first > last) fault("a range that runs backwards");
        for (size_t k = 0; k < g.parts.size(); ++k) {
            const NodeGroup::Part& p = g.parts[k];
            if (p.elements < 1 || p.elements >= p.around) fault("a part of no or every element");
            if (k > 0 && g.parts[k - 1].label >= p.label) fault("shared nodes not ascending");
        }
    }
    if (shared_label(groups)) fault("a node held whole by two groups");
}

} // namespace

int fuzz_deck_sets(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (char& c : bytes)
        if (c == '/') c = '_'; // an include names a file of the private folder only
    const size_t cut = bytes.find(deck_separator);
    const std::string deck = fuzz_folder() + "/job.inp";
    fuzz_write(deck, std::string_view(bytes).substr(0, cut));
    fuzz_write(fuzz_folder() + "/inc.inp",
          cut == std::string::npos
              ? std::string_view()
              : std::string_view(bytes).substr(cut + std::string_view(deck_separator).size()));
    auto refused = [](const Error& e) {
        if (e.kind != ErrorKind::input)
            fault("refused as kind " + std::to_string(static_cast<int>(e.kind)));
        if (!e.message.starts_with(fuzz_folder() + "/"))
            fault("refusal without a file's name: " + e.message);
    };
    try {
        DeckExtras extras;
        check_deck(read_deck_sets(deck, extras), extras);
    } catch (const Error& e) {
        refused(e);
        return 0;
    } catch (const std::exception& e) {
        fault(std::string("exception other than a refusal: ") + e.what());
    }
    for (const char* choice : {"", ":ELSET", ":NSET"})
        try {
            check_groups(read_node_groups(deck + choice));
        } catch (const Error& e) {
            refused(e);
        } catch (const std::exception& e) {
            fault(std::string("exception other than a refusal: ") + e.what());
        }
    return 0;
}
