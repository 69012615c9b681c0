// A whole quorvel-batch computation short of writing the report: read the two files, reduce with
// the dense or the sparse engine, run the checks and derive the mass properties.
#pragma once

#include "analysis/geometric.h"
#include "analysis/geometry_checks.h"
#include "analysis/request.h"
#include "analysis/result.h"
#include "engines/reduction.h"
#include "formats/matrix_input.h"
#include "model/dof_map.h"

#include <memory>
#include <optional>

// Fills the report; stage times and the solver's figures to o.progress. With --dumps, the dump
// folder is made and the dumps written to the files open_dump gives (each engine's own dumps and
// T.mtx). Throws Error.
void compute_report(const RunRequest& o, BatchReport& report,
                    const DumpOpener& open_dump = nullptr);

// A model handed over in memory instead of the files the options name: the two matrices' entries
// as a reader gives them (size declared, mass values already divided by the unit's divisor),
// with or without a dof map (without: six dofs a node), and the node coordinates, present exactly
// when o.coordinates is set. The options' file names (o.mass, o.stiffness, o.coordinates) name
// the inputs in messages and in the report. The same run as from files: same checks, same
// figures, same messages. Throws Error; the model is consumed.
struct ModelInMemory {
    MatrixEntries mass, stiffness;
    std::optional<DofMap> dof_map;
    std::optional<NodeCoordinates> coordinates;
};
void compute_report(const RunRequest& o, ModelInMemory&& model, BatchReport& report);

// The size of a model of six dofs a node from its two files, as quorvel-batch takes it: the
// size a file declares, else the highest node of either; refused when they disagree or the size
// is not a multiple of 6.
long long sparse_model_size(const RunRequest& o, const MatrixEntries& mass,
                            const MatrixEntries& stiff);

// The dof map of a model that has one: --dof-map, or the .dof file beside a CalculiX mass
// matrix; with --rotation-node, a rigid body's rotation node carries its reference node's
// rotations. When both matrices are CalculiX files with their .dof beside them, the two .dof
// files must agree (check_same_dofs in matrix_input.h).
// A rotation node renames equations of a dof map; a model of six dofs a node has its own
// rotations at every node, where the option would change nothing: refused as a usage error.
void refuse_rotation_nodes_without_map(const RunRequest& o);

DofMap read_model_map(const RunRequest& o);
// The file that map is read from, for the report.
std::string model_map_file(const RunRequest& o);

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

// With --rotation-node, a rigid body's rotation node carries its reference node's rotations: the
// map with node Q's components 1-3 renamed node R's 4-6 for each R=Q. Refused when a node is
// missing or has rotations of its own.
DofMap with_rotation_nodes(const RunRequest& o, DofMap&& map);

// The rules both programs apply to a model: --node within a model of six dofs a node of size n;
// a reference node of a dof map with all six dofs; a finite rigid-body mass matrix.
void check_node(long long node, long long n);
void check_reference_node(const DofMap& map, long long node);
void check_finite_rigid_mass(const double M2[6][6]);

// The geometric rigid-body mass D^T M D into the report (geometric_M2), with the equations
// without coordinates counted apart from a solver's internal nodes, which a note names.
void report_geometric_mass(const DofMap& map, const NodeCoordinates& xyz, const GeometricMass& g,
                           BatchReport& report);

// The reference point from --ref-point, or the position of --ref-node or --node, into
// report.reference_point and report.reference.
void reference_point(const RunRequest& o, const NodeCoordinates& xyz, BatchReport& report);

// A model with a dof map or coordinates has its unusual nodes named in report.survey; with
// coordinates, the geometry the checks compare the stiffness and T with (about
// report.reference_point, referring to `map`, `xyz` and the report), else null.
std::unique_ptr<ModelGeometry> survey_model(const RunRequest& o, bool mapped, const DofMap& map,
                                            const NodeCoordinates& xyz, BatchReport& report);
