// The numbering of a distributed model's equations: the labels of coordinate text gathered over
// the ranks, each rank's part numbered by the rules of every front-end.
#include "distributed/numbering.h"

#include "distributed/part_reader.h"

void settle_labels(const Ranks& ranks, const RunRequest& o, DofMap&& labels, Numbering& n) {
    // The rotation nodes' refusals, before anything is numbered.
    together(ranks, [&] { settle_labels(o, std::move(labels), n); });
}

void number_part(const Ranks& ranks, const RunRequest& o, const Numbering& n, const DofMap& map,
                 MatrixEntries& m, bool is_mass) {
    together(ranks, [&] {
        if (n.mapped() || !m.labels.empty())
            number_labelled(o, n, map, m, is_mass);
        else
            m.n = 0; // a part without entries names no node
    });
    // Six dofs a node: the model's size follows from the highest node over every part.
    if (!n.mapped()) m.n = max_over(ranks, m.n);
}
