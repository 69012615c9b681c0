#include "batch/batch_error.h"

std::string dof_name(long long dof) {
    static const char* const names[6] = {"Tx", "Ty", "Tz", "Rx", "Ry", "Rz"};
    return "node " + std::to_string(dof / 6 + 1) + " " + names[dof % 6] + " (dof " +
           std::to_string(dof + 1) + ")";
}
