// The groups of --groups: a groups file, or the sets of a solver input deck chosen by name or by
// kind.
#pragma once

#include "formats/groups_file.h"

#include <string>
#include <vector>

// Whether the file at `path` is a solver input deck: its first line that is neither blank nor a
// `**` comment starts with '*'.
bool is_input_deck(const std::string& path);

// The groups of FILE or FILE:SELECTION (a file that exists as written, colon included, is taken
// whole): a groups file (read_groups), or a deck whose sets become groups:
// - FILE alone: the element sets that the deck gives properties to (sections, masses, springs:
//   the parts by material and property), or, in a deck without such cards, FILE:ELSET;
// - FILE:ELSET, FILE:NSET: every element set, or every node set, but those holding every element
//   (node) of the deck and those left empty;
// - FILE:A,B, FILE:ELSET=A,B, FILE:NSET=A,B: the sets named (an element set where a name is
//   both, unless the kind is given), in that order.
// An element set is a group of its elements' nodes: a node on the boundary of several sets is
// shared in proportion to each set's elements around it (a node's elements are all the deck's
// elements with it), the part that no chosen set takes being in no group. A node set holds its
// nodes whole. Refused as "path: expected ..., found ..." (Error, input): a name no set has, an
// element in two chosen element sets, a node in a chosen node set and in another chosen set, a
// choice that leaves no set.
std::vector<NodeGroup> read_node_groups(const std::string& argument);
