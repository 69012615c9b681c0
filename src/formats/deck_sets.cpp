// Reading the elements and the sets of a solver input deck, and of the decks it includes.
#include "formats/deck_sets.h"

#include "formats/deck_keywords.h"
#include "formats/include_trail.h"
#include "formats/line_reader.h"
#include "formats/text_fields.h"
#include "model/error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

using namespace matrix_text;

std::string set_key(const std::string& name) {
    std::string key;
    for (const char c : name)
        if (!is_blank(c)) key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

namespace {

// The nodes an element of the solver's type `type` has; 0 for a type whose count the deck's
// lines give (user elements, types unknown here).
int node_count(std::string type) {
    if (type.starts_with("DC") && !type.starts_with("DCOUP3D"))
        type.erase(0, 1); // heat transfer elements: their structural twin's nodes
    if (type == "B21") type = "B31";
    if (type == "T2D2") type = "T3D2";
    static const std::pair<std::string_view, int> counts[] = {
        {"C3D4", 4},    {"C3D6", 6},    {"C3D8", 8},    {"C3D8R", 8},    {"C3D8I", 8},
        {"C3D10", 10},  {"C3D10T", 10}, {"C3D15", 15},  {"C3D20", 20},   {"C3D20R", 20},
        {"CPS3", 3},    {"CPE3", 3},    {"CAX3", 3},    {"S3", 3},       {"M3D3", 3},
        {"CPS4", 4},    {"CPS4R", 4},   {"CPE4", 4},    {"CPE4R", 4},    {"CAX4", 4},
        {"CAX4R", 4},   {"S4", 4},      {"S4R", 4},     {"M3D4", 4},     {"M3D4R", 4},
        {"CPS6", 6},    {"CPE6", 6},    {"CAX6", 6},    {"S6", 6},       {"M3D6", 6},
        {"CPS8", 8},    {"CPS8R", 8},   {"CPE8", 8},    {"CPE8R", 8},    {"CAX8", 8},
        {"CAX8R", 8},   {"S8", 8},      {"S8R", 8},     {"M3D8", 8},     {"M3D8R", 8},
        {"B31", 2},     {"B31R", 2},    {"T3D2", 2},    {"B32", 3},      {"B32R", 3},
        {"T3D3", 3},    {"F3D4", 4},    {"F3D6", 6},    {"F3D8", 8},     {"F3D8R", 8},
        {"GAPUNI", 2},  {"SPRINGA", 2}, {"SPRING1", 1}, {"SPRING2", 2},  {"DASHPOTA", 2},
        {"DCOUP3D", 1}, {"MASS", 1}};
    for (const auto& [name, count] : counts)
        if (type == name) return count;
    if (type.starts_with("D")) return 3; // network elements
    return 0;
}

bool is_property_card(const std::string& name) {
    static const char* const cards[] = {"solid section", "shell section", "beam section",
                                        "membrane section", "fluid section", "mass",
                                        "spring", "dashpot", "gap"};
    for (const char* c : cards)
        if (name == c) return true;
    return false;
}

using Sets = std::vector<std::pair<std::string, std::vector<long long>>>;

// The sets of one kind, found by their keys.
struct SetTable {
    Sets& sets;
    std::unordered_map<std::string, size_t> index;

    // The set named `name`, made when new.
    size_t named(const std::string& name, bool& made) {
        const auto [at, added] = index.try_emplace(set_key(name), sets.size());
        made = added;
        if (added) sets.push_back({name, {}});
        return at->second;
    }
    const std::vector<long long>* find(const std::string& name) const {
        const auto at = index.find(set_key(name));
        return at == index.end() ? nullptr : &sets[at->second].second;
    }
    // A set made by a card that gave it no member is not defined, as the solver takes it.
    void drop_last() {
        index.erase(set_key(sets.back().first));
        sets.pop_back();
    }
};

// Labels defined so far, looked up in order when a GENERATE range needs them.
struct Defined {
    std::vector<long long> labels;
    size_t sorted = 0; // labels[0, sorted) ascending and unique

    void sort() {
        if (sorted == labels.size()) return;
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        sorted = labels.size();
    }
    void generate(long long first, long long last, long long step, std::vector<long long>& out) {
        sort();
        for (auto at = std::lower_bound(labels.begin(), labels.end(), first);
             at != labels.end() && *at <= last; ++at)
            if ((*at - first) % step == 0) out.push_back(*at);
    }
};

struct Reader {
    DeckSets& out;
    DeckExtras& extras;
    SetTable node_sets{out.node_sets, {}};
    SetTable element_sets{out.element_sets, {}};
    Defined nodes, elements;
    std::unordered_map<long long, size_t> element_at; // label -> index in out.elements
    IncludeTrail trail;
    const std::string* path = nullptr;
    LineReader* in = nullptr;

    enum class Block { none, node, element, node_set, element_set } block = Block::none;
    size_t set = 0;         // the set the block adds to, if any
    bool has_set = false;   // the block names one
    bool made_set = false;  // the block's card made it
    bool generate = false;  // GENERATE lines
    std::string type;       // of the block's elements
    int count = 0;          // their nodes, 0 when the lines tell
    bool open = false;      // the last element wants more nodes
    std::string open_at;    // "path:line: " of its first line
    std::string name;
    std::vector<std::string> parameters;
    std::vector<std::string_view> f;

    Reader(DeckSets& o, DeckExtras& e) : out(o), extras(e) {}

    Where where() const { return {*path, in->line}; }

    long long label(std::string_view t, const char* what) const {
        long long v;
        if (!parse_count(t, v) || v < 1)
            fail(where()() + "expected " + what + " (a whole number from 1), found " + quoted(t));
        return v;
    }

    // The value of a set's name parameter, refused when missing or empty.
    std::string set_name(std::string_view line, const char* key, const char* card) const {
        const std::optional<std::string> v = parameter_value(line, key);
        if (!v || set_key(*v).empty())
            fail(where()() + "expected '" + card + "', found " + quoted(line));
        return *v;
    }

    // The element that wanted more nodes got no more before the end of its block.
    void close_element() {
        if (!open) return;
        const DeckElement& e = out.elements.back();
        const std::string element = type + " element " + std::to_string(e.label);
        if (count == 0)
            fail(open_at + "expected more nodes of " + element +
                 " after its line ending with a comma, found none");
        fail(open_at + "expected " + std::to_string(count) + " nodes of " + element + ", found " +
             std::to_string(e.nodes.size()));
    }

    // The end of a set card: a set that it made without members is not defined.
    void close_block() {
        close_element();
        if (block == Block::node_set || block == Block::element_set || has_set) {
            SetTable& t = block == Block::node || block == Block::node_set ? node_sets : element_sets;
            std::vector<long long>& members = t.sets[set].second;
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
            if (made_set && members.empty() && block != Block::node && block != Block::element)
                t.drop_last();
        }
        block = Block::none;
        has_set = false;
    }

    void open_set(SetTable& t, const std::string& set_name) {
        set = t.named(set_name, made_set);
        has_set = true;
    }

    void keyword_line(std::string_view t) {
        keyword(t, name, parameters);
        if (name == "include") { // the block goes on into the file and out of it
            include(t);
            return;
        }
        close_block();
        generate = std::find(parameters.begin(), parameters.end(), "generate") != parameters.end();
        if (name == "node") {
            block = Block::node;
            if (const auto v = parameter_value(t, "nset"); v && !set_key(*v).empty())
                open_set(node_sets, *v);
        } else if (name == "element") {
            const std::optional<std::string> v = parameter_value(t, "type");
            type = v ? set_key(*v) : "";
            if (type.empty())
                fail(where()() + "expected '*ELEMENT, TYPE=T', found " + quoted(t));
            count = node_count(type);
            block = Block::element;
            if (const auto s = parameter_value(t, "elset"); s && !set_key(*s).empty())
                open_set(element_sets, *s);
        } else if (name == "nset") {
            open_set(node_sets, set_name(t, "nset", "*NSET, NSET=NAME"));
            block = Block::node_set;
        } else if (name == "elset") {
            open_set(element_sets, set_name(t, "elset", "*ELSET, ELSET=NAME"));
            block = Block::element_set;
        } else if (is_property_card(name)) {
            const std::optional<std::string> v = parameter_value(t, "elset");
            if (!v) return;
            if (!element_sets.find(*v))
                fail(where()() + "expected an element set defined above, found " + quoted(*v));
            const std::string key = set_key(*v);
            const auto& named = extras.property_sets;
            if (std::none_of(named.begin(), named.end(),
                             [&](const std::string& s) { return set_key(s) == key; }))
                extras.property_sets.push_back(element_sets.sets[element_sets.index[key]].first);
        }
    }

    void node_line() {
        const long long v = label(f[0], "a node label");
        nodes.labels.push_back(v);
        if (has_set) node_sets.sets[set].second.push_back(v);
    }

    void element_line(std::string_view t) {
        size_t k = 0;
        if (!open) {
            const long long v = label(f[0], "an element label");
            if (!element_at.try_emplace(v, out.elements.size()).second)
                fail(where()() + "expected an element label not given before, found " +
                     quoted(f[0]));
            out.elements.push_back({v, type, {}});
            elements.labels.push_back(v);
            if (has_set) element_sets.sets[set].second.push_back(v);
            open_at = where()();
            k = 1;
        }
        DeckElement& e = out.elements.back();
        for (; k < f.size(); ++k) {
            if (f[k].empty() && k + 1 == f.size()) break; // a closing comma
            e.nodes.push_back(label(f[k], "a node label"));
        }
        if (count > 0 && e.nodes.size() > static_cast<size_t>(count))
            fail(where()() + "expected " + std::to_string(count) + " nodes of " + type +
                 " element " + std::to_string(e.label) + ", found " +
                 std::to_string(e.nodes.size()) + " in " + quoted(t));
        open = count > 0 ? e.nodes.size() < static_cast<size_t>(count) : t.back() == ',';
        if (!open && e.nodes.empty())
            fail(where()() + "expected the nodes of " + type + " element " +
                 std::to_string(e.label) + ", found none");
    }

    void set_line(std::string_view t) {
        const bool of_nodes = block == Block::node_set;
        SetTable& table = of_nodes ? node_sets : element_sets;
        std::vector<long long>& members = table.sets[set].second;
        if (!f.empty() && f.back().empty()) f.pop_back(); // a closing comma
        if (generate) {
            if (f.size() > 3 || f.size() < 2)
                fail(where()() + "expected 'first, last[, step]' of a GENERATE line, found " +
                     quoted(t));
            const char* what = of_nodes ? "a node label" : "an element label";
            const long long first = label(f[0], what), last = label(f[1], what);
            const long long step =
                f.size() == 3 && !f[2].empty() ? label(f[2], "a step") : 1;
            if (last < first)
                fail(where()() + "expected a last label not below the first, found " +
                     quoted(t));
            (of_nodes ? nodes : elements).generate(first, last, step, members);
            return;
        }
        for (const std::string_view field : f) {
            if (field.empty()) continue;
            long long v;
            if (parse_count(field, v)) {
                members.push_back(label(field, of_nodes ? "a node label" : "an element label"));
                continue;
            }
            const std::vector<long long>* other = table.find(std::string(field));
            if (!other)
                fail(where()() + "expected a label or " + (of_nodes ? "a node" : "an element") +
                     " set defined above, found " + quoted(field));
            if (other != &members) members.insert(members.end(), other->begin(), other->end());
        }
    }

    void line(std::string_view raw) {
        const std::string_view t = trim(raw);
        if (t.empty() || t.starts_with("**")) return;
        if (t.front() == '*') {
            keyword_line(t);
            return;
        }
        if (block == Block::none) return;
        split_commas(t, f);
        switch (block) {
        case Block::node:
            node_line();
            break;
        case Block::element:
            element_line(t);
            break;
        case Block::node_set:
        case Block::element_set:
            set_line(t);
            break;
        case Block::none:
            break;
        }
    }

    // The lines of the file at `target` (of status `st`), read where the deck stands.
    void read(const std::string& target, const struct stat& st) {
        const InputFile file(target);
        LineReader lines(file.get(), target, 1 << 18);
        const std::string* const outer_path = path;
        LineReader* const outer = in;
        path = &target;
        in = &lines;
        trail.enter(target, st);
        std::string_view next;
        while (in->next(next)) line(next);
        trail.leave();
        path = outer_path;
        in = outer;
    }

    void include(std::string_view t) {
        const std::string input = input_parameter(t);
        if (input.empty())
            fail(where()() + "expected '*INCLUDE, INPUT=FILE', found " + quoted(t));
        struct stat st;
        const std::string target = trail.follow(input, *path, where()(), st);
        read(target, st);
    }
};

} // namespace

DeckSets read_deck_sets(const std::string& path, DeckExtras& extras) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail(path + ": cannot be opened: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(path + ": is a directory, not an input deck");
    DeckSets out;
    extras = DeckExtras();
    Reader r(out, extras);
    r.read(path, st);
    r.close_block();
    r.nodes.sort();
    extras.nodes = std::move(r.nodes.labels);
    return out;
}

DeckSets read_deck_sets(const std::string& path) {
    DeckExtras extras;
    return read_deck_sets(path, extras);
}
