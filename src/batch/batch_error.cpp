#include "batch/batch_error.h"

namespace {

std::function<std::string(long long)> namer;

} // namespace

DofNames::DofNames(std::function<std::string(long long)> names) {
    namer = std::move(names);
}

DofNames::~DofNames() {
    namer = nullptr;
}

std::string dof_name(long long dof) {
    if (namer) return namer(dof);
    static const char* const names[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};
    return "node " + std::to_string(dof / 6 + 1) + " " + names[dof % 6] + " (dof " +
           std::to_string(dof + 1) + ")";
}
