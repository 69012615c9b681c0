// The one way the batch program's stages report a failure: thrown, caught in main.
#pragma once

#include "batch/dof_map.h"

#include <string>

// Exit statuses of quorvel-batch.
enum BatchStatus {
    STATUS_COMPUTED = 0,    // computed, every model check passed
    STATUS_FAILED = 1,      // bad input or failed computation: no results
    STATUS_USAGE = 2,       // bad command line
    STATUS_CHECK_FAILED = 3 // computed and written, but a model check failed
};

struct BatchError {
    int status;          // STATUS_FAILED or STATUS_USAGE
    std::string message; // one or more lines, without the program name
};

[[noreturn]] inline void fail(const std::string& message) {
    throw BatchError{STATUS_FAILED, message};
}

// Names a dof for messages: "node 7 Ry (dof 41)", dofs 0-based, nodes and dof numbers 1-based;
// by the run's dof map when one is set.
std::string dof_name(long long dof);

// The node label and component of a dof (0-based) for messages: by the run's dof map when one is
// set, else six dofs a node.
DofLabel dof_label(long long dof);

// How dof_name and dof_label name the equations while the object lives: by `map`, which must
// outlive it (a model with a dof map).
class DofNames {
  public:
    explicit DofNames(const DofMap& map);
    ~DofNames();
    DofNames(const DofNames&) = delete;
    DofNames& operator=(const DofNames&) = delete;
};
