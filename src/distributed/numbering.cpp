// The numbering of a distributed model's equations: chosen from the options and the formats,
// the labels of coordinate text gathered over the ranks, each rank's part numbered.
#include "distributed/numbering.h"

#include "analysis/run.h"
#include "distributed/part_reader.h"
#include "formats/dof_map_file.h"
#include "model/dof_naming.h"
#include "model/error.h"

Numbering choose_numbering(const RunRequest& o, MatrixFormat mf, MatrixFormat kf) {
    const MatrixFormat text = MatrixFormat::coordinate_text;
    Numbering n;
    if (!o.dof_map.empty() || mf == MatrixFormat::calculix) {
        n.kind = Numbering::dof_map;
        n.map_name = "the dof map " + (o.dof_map.empty() ? calculix_dof_file(o.mass) : o.dof_map);
    } else if (mf == text && ((!o.uses_stiffness() && o.stiffness.empty()) || kf == text)) {
        n.kind = Numbering::labels;
        n.map_name = "the dofs of the two files";
    } else if (mf == text || (o.uses_stiffness() && kf == text)) {
        n.kind = Numbering::six_per_node;
    }
    if (n.kind != Numbering::dof_map && n.kind != Numbering::labels)
        refuse_rotation_nodes_without_map(o);
    return n;
}

void settle_labels(const Ranks& ranks, const RunRequest& o, DofMap&& labels, Numbering& n) {
    n.by_labels = !is_six_per_node(labels) || !o.rotation_nodes.empty();
    n.map = std::move(labels);
    // The rotation nodes' refusals, before anything is numbered.
    together(ranks, [&] {
        if (n.renames(o)) (void)with_rotation_nodes(o, DofMap(n.map.dofs));
    });
}

void number_part(const Ranks& ranks, const RunRequest& o, const Numbering& n, const DofMap& map,
                 MatrixEntries& m, bool is_mass) {
    const std::string& path = is_mass ? o.mass : o.stiffness;
    if (n.mapped()) {
        together(ranks, [&] { number_entries(m, path, map, n.map_name); });
    } else if (n.kind == Numbering::labels) {
        number_part_six_per_node(ranks, m, path, "");
        m.n = map.size();
    } else {
        number_part_six_per_node(ranks, m, path, is_mass ? o.stiffness : o.mass);
    }
}
