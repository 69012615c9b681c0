// The survey of a model's nodes: the labels carried by several nodes and the equations without a
// position, which have no true row of the geometric rigid-body motion; and the coordinates of each
// equation's node, looked up by runs.
#pragma once

#include "model/coordinates.h"
#include "model/dof_map.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// How many nodes or equations of each kind a survey names (and the checks after it), the others
// counted only.
inline constexpr size_t nodes_named = 5;

// What stands out among the nodes of a model with a dof map or coordinates. A label carried by
// more than one node belongs to nodes a solver generates (expanding beams and shells) that carry
// their original's label but sit elsewhere; an internal node (a label below 1) or a node without
// coordinates has no position. The equations of both have no true row of the geometric
// rigid-body motion D.
struct NodeSurvey {
    bool with_coordinates = false;
    std::vector<char> true_row; // per equation: a node with coordinates and a label of its own
    long long repeated_labels = 0;
    std::vector<std::pair<long long, long long>> first_repeated; // (label, nodes carrying it)
    long long equations_without_position = 0, nodes_without_position = 0;
    std::vector<std::string> first_without_position; // names of the first such equations
    bool unusual() const { return repeated_labels > 0 || equations_without_position > 0; }
};

// The survey of a dof map; `xyz` null when the model has no coordinates (only internal nodes
// then lack a position, and no row of D is true).
NodeSurvey survey_nodes(const DofMap& map, const NodeCoordinates* xyz);

// The coordinates of each equation's node, looked up once for a run of equations of one node.
class Positions {
  public:
    Positions(const DofMap& map, const NodeCoordinates& xyz) : map_(map), xyz_(xyz) {}
    const double* of(size_t k) {
        const long long label = map_.dofs[k].node;
        if (!looked_ || label != label_) {
            looked_ = true;
            label_ = label;
            at_ = xyz_.find(label);
        }
        return at_;
    }

  private:
    const DofMap& map_;
    const NodeCoordinates& xyz_;
    bool looked_ = false;
    long long label_ = 0;
    const double* at_ = nullptr;
};
