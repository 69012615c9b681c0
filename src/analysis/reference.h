// The reference of a run: the point the rigid-body mass is taken about, the reference node's
// dofs, and the survey of the model's nodes the checks compare with.
#pragma once

#include "analysis/checks.h"
#include "analysis/request.h"
#include "analysis/result.h"
#include "model/coordinates.h"
#include "model/dof_map.h"

#include <memory>

// The reference point from --ref-point, or the position of --ref-node or --node, into
// report.reference_point and report.reference.
void reference_point(const RunRequest& o, const NodeCoordinates& xyz, BatchReport& report);

// A reference node of a dof map has all six dofs.
void check_reference_node(const DofMap& map, long long node);

// A model with a dof map of its own (`mapped`) or coordinates has its unusual nodes named in
// report.survey; with coordinates, the geometry the checks compare the stiffness and T with
// (about report.reference_point, referring to `map`, `xyz` and the report), else null.
std::unique_ptr<ModelGeometry> survey_model(const RunRequest& o, bool mapped, const DofMap& map,
                                            const NodeCoordinates& xyz, BatchReport& report);
