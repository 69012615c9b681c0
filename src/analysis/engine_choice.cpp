// The engine of the stiffness method chosen, and the iterative engine's hints from the geometry.
#include "analysis/engine_choice.h"

#include "analysis/geometric.h"
#include "engines/condensation.h"
#include "model/error.h"

#include <Eigen/Dense>

#include <cstddef>

namespace {

// 6 or 3 when every node has that many dofs, components 1.. in order, one node after the other;
// else 1.
int block_size(const DofMap& map) {
    for (int size : {6, 3}) {
        if (map.dofs.empty() || map.dofs.size() % static_cast<size_t>(size) != 0) continue;
        bool blocks = true;
        for (size_t k = 0; k < map.dofs.size() && blocks; ++k)
            blocks = map.dofs[k].component == static_cast<int>(k % static_cast<size_t>(size)) + 1 &&
                     map.dofs[k].node == map.dofs[k - k % static_cast<size_t>(size)].node;
        if (blocks) return size;
    }
    return 1;
}

} // namespace

IterativeHints iterative_hints(const AssembledModel& model, const LabelRanges& modal_grids,
                               const std::array<long long, 6>& retained) {
    return iterative_hints(model.map, model.six_per_node,
                           model.has_coordinates ? &model.xyz : nullptr, modal_grids, retained);
}

IterativeHints iterative_hints(const DofMap& map, bool six_per_node, const NodeCoordinates* xyz,
                               const LabelRanges& modal_grids,
                               const std::array<long long, 6>& retained) {
    IterativeHints hints;
    hints.block_size = six_per_node ? 6 : block_size(map);
    if (!xyz) return hints;
    const size_t n = map.dofs.size();
    const std::vector<int> component = motion_components(map, modal_grids);
    // About the first retained dof's node, so that D_s is well scaled; any point gives the same
    // D D_s^-1.
    double about[3] = {};
    if (const double* x = xyz->find(map.dofs[static_cast<size_t>(retained[0])].node))
        for (int a = 0; a < 3; ++a) about[a] = x[a];
    hints.rigid_motions.assign(n * 6, 0.0);
    for (size_t k = 0; k < n; ++k) {
        const DofLabel& label = map.dofs[k];
        double row[6];
        rigid_row(component[k], xyz->find(label.node), xyz->axes_of(label.node), about, row);
        for (size_t a = 0; a < 6; ++a) hints.rigid_motions[a * n + k] = row[a];
    }
    Eigen::Matrix<double, 6, 6> Ds;
    for (int i = 0; i < 6; ++i)
        for (int a = 0; a < 6; ++a)
            Ds(i, a) = hints.rigid_motions[static_cast<size_t>(a) * n +
                                           static_cast<size_t>(retained[static_cast<size_t>(i)])];
    const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(Ds);
    if (!lu.isInvertible()) return hints;
    const Eigen::Matrix<double, 6, 6> inverse = lu.inverse();
    hints.start.assign(n * 6, 0.0);
    for (size_t k = 0; k < n; ++k)
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int a = 0; a < 6; ++a)
                sum += hints.rigid_motions[static_cast<size_t>(a) * n + k] * inverse(a, j);
            hints.start[static_cast<size_t>(j) * n + k] = sum;
        }
    return hints;
}

double direct_share(const RunRequest& o, bool has_coordinates) {
    return o.solver == RunRequest::automatic && iterative_engine_built() && has_coordinates
               ? direct_share_of_room
               : 1.0;
}

bool iterative_instead(const RunRequest& o, bool has_coordinates, const Error& refusal,
                       std::vector<std::string>& notes) {
    if (refusal.kind != ErrorKind::memory || !(direct_share(o, has_coordinates) < 1.0))
        return false;
    const std::string why = refusal.message.substr(0, refusal.message.find('\n'));
    notes.push_back("the iterative engine ran, chosen as " + why);
    return true;
}

void condense_by_engine(const RunRequest& o, AssembledModel& model,
                        const std::array<long long, 6>& retained, bool six_per_node, Reduction& r,
                        std::vector<std::string>& notes) {
    if (o.solver != RunRequest::iterative) {
        SparseSettings direct;
        direct.node_dofs = model.six_per_node ? 6 : block_size(model.map);
        direct.share_of_room = direct_share(o, model.has_coordinates);
        try {
            sparse_condense(model.K, retained, six_per_node, r, direct);
            return;
        } catch (const Error& e) {
            if (!iterative_instead(o, model.has_coordinates, e, notes)) throw;
        }
    }
    iterative_condense(model.K, retained, six_per_node,
                       iterative_hints(model, o.modal_grids, retained), r);
}
