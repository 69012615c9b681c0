// The names of dofs in messages: the run's dof map while one is set, else six dofs a node.
#include "model/dof_naming.h"

namespace {

const DofMap* names = nullptr;

} // namespace

DofNames::DofNames(const DofMap& map) {
    names = &map;
}

DofNames::~DofNames() {
    names = nullptr;
}

std::string dof_name(long long dof) {
    if (names) return names->name(dof);
    static const char* const components[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};
    return "node " + std::to_string(dof / 6 + 1) + " " + components[dof % 6] + " (dof " +
           std::to_string(dof + 1) + ")";
}

DofLabel dof_label(long long dof) {
    if (names) return names->dofs[static_cast<size_t>(dof)];
    return {dof / 6 + 1, static_cast<int>(dof % 6) + 1};
}
