// The one way from a request to a model, for every front-end: the inputs a run reads, the dof
// map, the matrices read and numbered, their sizes agreed, K and M assembled, the coordinates.
#pragma once

#include "analysis/numbering.h"
#include "analysis/request.h"
#include "analysis/stages.h"
#include "formats/matrix_input.h"
#include "model/assembled.h"
#include "model/coordinates.h"
#include "model/dof_map.h"

#include <optional>
#include <string>
#include <vector>

// A model handed over in memory instead of the files the request names: the two matrices'
// entries as a reader gives them (size declared, mass values already divided by the unit's
// divisor), with or without a dof map (without: six dofs a node), and the node coordinates,
// present exactly when o.coordinates is set. The request's file names (o.mass, o.stiffness,
// o.coordinates, o.dof_map) name the inputs in messages and in the report.
struct ModelInMemory {
    MatrixEntries mass, stiffness;
    std::optional<DofMap> dof_map;
    std::optional<NodeCoordinates> coordinates;
};

// The model of the request's files, or of `given` (consumed) when not null. The stiffness is
// read when the run condenses it, or beside the geometric method for the grounding check. With a
// dof map every matrix has its size; without one the equations are six a node and the sizes the
// files declare must agree (model_size). The stiffness method about --node in a model of six
// dofs a node refuses a node beyond the model and a stiffness without most of its diagonal.
// Throws Error.
AssembledModel assemble_model(const RunRequest& o, ModelInMemory* given, Stages& stages);

// A matrix file as it is: the entries of coordinate text still index its labels. A CalculiX
// matrix takes `equations` from the dof map already read (-1: from its own .dof file).
MatrixEntries read_matrix_file(const std::string& path, MatrixFormat format, double divisor,
                               long long equations = -1);

// The size of a model of six dofs a node from its files (`stiffness` null when the run reads
// none): the size a file declares, else the highest node of either; refused when they disagree
// or the size is not a multiple of 6.
long long model_size(const RunRequest& o, const MatrixEntries& mass,
                     const MatrixEntries* stiffness);
// A matrix of a model with a dof map (`path` names it) has the map's size; a file without a
// declared size takes it.
void fit_map(const std::string& path, MatrixEntries& m, const DofMap& map);

// --node within a model of six dofs a node of n equations.
void check_node(long long node, long long n);

// The file of the model's dof map: --dof-map, or the .dof file beside a CalculiX mass.
std::string model_map_file(const RunRequest& o);
// The model's dof map as its file names the equations. When both matrices are the solver's,
// each with its dof file beside it, the two dof files must name the same equations
// (check_same_dofs in matrix_input.h).
DofMap read_model_map(const RunRequest& o);

// With --rotation-node, a rigid body's rotation node carries its reference node's rotations: the
// map with node Q's components 1-3 renamed node R's 4-6 for each R=Q. Refused when a node is
// missing or has rotations of its own.
DofMap with_rotation_nodes(const RunRequest& o, DofMap&& map);
// A rotation node renames equations of a dof map; a model of six dofs a node has its own
// rotations at every node, where the option would change nothing: refused as a usage error
// unless the model names its dofs (rotation_nodes_apply in request_rules.h).
void refuse_rotation_nodes_without_map(const RunRequest& o, bool model_names_its_dofs);

// A file a run reads, named for messages by the option that gave it and, when set, by how a
// refusal names it ("is the mass's dof map job.dof"; when empty, "is the <option> file <path>").
struct RunInput {
    std::string option, path, what = "";
};
// Every file a run reads, for quorvel-batch and quorvel-mpi alike: the mass and the stiffness,
// the dof map (--dof-map, and the .dof file beside each CalculiX matrix, whether the run reads it
// for the map or to compare it), the coordinates and every deck they include (the coordinates
// deck is read for its *INCLUDE lines: deck_files in coordinates_file.h; a deck whose includes
// cannot be followed is left to the run, which refuses it before it writes anything).
std::vector<RunInput> run_input_files(const RunRequest& o);
