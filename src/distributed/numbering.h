// The equations of a distributed model: how its files are numbered (in their order, by a dof map,
// by the labels that coordinate text names, or six dofs a node), as quorvel-batch numbers them.
#pragma once

#include "cli/options.h"
#include "distributed/ranks.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"

#include <string>

// How the equations of the model are numbered: by the order of the files (Matrix Market,
// CalculiX), by a dof map (--dof-map or the .dof file beside CalculiX matrices), by the labels
// that coordinate text names (as quorvel-batch numbers them: their pairs ascending, or six dofs
// a node when they are nodes 1..N with six dofs each), or six dofs a node from node 1 for
// coordinate text beside a file that names no dofs.
struct Numbering {
    enum Kind { files, dof_map, labels, six_per_node } kind = files;
    DofMap map;             // the equations of the labels: the dof map, or the labels' own
    std::string map_name;   // where the map comes from, for messages
    bool by_labels = false; // labels: numbered by the map rather than six a node
    bool mapped() const { return kind == dof_map || (kind == labels && by_labels); }
    // The labels' map differs from the model's when --rotation-node renames nodes in it (a dof
    // map file has them renamed as it is read).
    bool renames(const RunRequest& o) const {
        return kind == labels && by_labels && !o.rotation_nodes.empty();
    }
};

// The numbering the options and formats call for. --rotation-node needs the model's dof labels
// and is refused (usage) without them.
Numbering choose_numbering(const RunRequest& o, MatrixFormat mf, MatrixFormat kf);

// The labels of both files over all the ranks decide between a map of their own and six dofs a
// node, as quorvel-batch decides.
void settle_labels(const Ranks& ranks, const RunRequest& o, DofMap&& labels, Numbering& n);

// Gives this rank's part of a coordinate text file (the mass when `is_mass`) its equations;
// `map` numbers the labels (n.map, or the model's map it was moved into).
void number_part(const Ranks& ranks, const RunRequest& o, const Numbering& n, const DofMap& map,
                 MatrixEntries& m, bool is_mass);
