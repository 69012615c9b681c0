// How messages name the equations of the model being run: by its dof map while a DofNames object
// lives, else six dofs a node.
#pragma once

#include "model/dof_map.h"

#include <string>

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
