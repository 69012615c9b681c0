// The elements and the node and element sets of a solver input deck (CalculiX's keywords).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct DeckElement {
    long long label = 0;
    std::string type; // as the deck names it, in upper case
    std::vector<long long> nodes;
};

struct DeckSets {
    std::vector<DeckElement> elements;                                       // as the deck gives them
    std::vector<std::pair<std::string, std::vector<long long>>> node_sets;    // *NSET name, node labels
    std::vector<std::pair<std::string, std::vector<long long>>> element_sets; // *ELSET name, element labels
};

// Reads the deck at `path` and the decks it includes (`*INCLUDE, INPUT=FILE`, relative to the
// including deck, as read_coordinates follows them):
// - `*ELEMENT, TYPE=T[, ELSET=E]`: data lines `label, node, node, ...`; an element of a type the
//   solver knows takes as many lines as its nodes need (C3D20: 15 nodes on the first line, 5 on
//   the next), another one goes on over the lines that end with a comma. An element label given
//   twice, a known type with another count of nodes, a missing TYPE are refused.
// - `*NSET, NSET=N` and `*ELSET, ELSET=E`: members are labels and names of sets of the same kind
//   defined above (refused when not); with GENERATE, lines `first, last[, step]`, which take the
//   labels of that range that the deck has defined so far (as the solver cuts a range at its
//   largest label). `*NODE, NSET=N` puts the block's nodes into N, `*ELEMENT, ELSET=E` its elements
//   into E. A card naming a set again adds to it; a set holds each label once, ascending.
// Keywords and parameter names are case-insensitive; set names too, as the solver takes them
// (upper case, blanks left out): a set keeps the spelling of the card that first named it. `**`
// starts a comment line; other keywords end a block, their data is skipped. Refused as
// "path:line: expected ..., found '...'" (Error, input).
DeckSets read_deck_sets(const std::string& path);

// What the groups of a deck need besides its sets.
struct DeckExtras {
    std::vector<long long> nodes; // the labels of the *NODE blocks, ascending, each once
    // The element sets that the cards giving elements their properties name (*SOLID SECTION,
    // *SHELL SECTION, *BEAM SECTION, *MEMBRANE SECTION, *FLUID SECTION, *MASS, *SPRING,
    // *DASHPOT, *GAP), each once, in the order first named, as the deck spells them; an element
    // set not defined above is refused there.
    std::vector<std::string> property_sets;
};
DeckSets read_deck_sets(const std::string& path, DeckExtras& extras);

// A set name as the solver compares names: upper case, blanks left out.
std::string set_key(const std::string& name);
