// What a run is asked to do: the input files, the mass unit, the reference, the method and the
// engine, and where its outputs go. The front-ends fill it (quorvel-batch and quorvel-mpi from
// their command lines, the Python module from its arguments); the library reads it.
#pragma once

#include "formats/groups_file.h"
#include "model/label_ranges.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct RunRequest {
    std::string mass, stiffness; // input matrix files
    long long node = 0;          // reference node, 1-based
    std::string mass_unit;     // as named (mass_divisor_of); empty when none is
    double mass_divisor = 1.0; // every mass value is divided by it (386 for lbm)
    std::string units;         // the unit system the figures are labelled in, empty for none
    std::string report;        // text report file; standard output when empty
    std::string json;          // JSON file, "-" for standard output, empty for none
    std::string dumps;         // folder for the intermediate matrices, empty for none
    std::string vtk;           // the nodes and their figures as a .vtu file, empty for none
    bool verbose = false;      // stage timings on standard error
    // Where the run tells its stages' times and how the solver went, a line at a time (without
    // the program's name); nothing is told when empty.
    std::function<void(const std::string&)> progress;
    bool exact_engine = false; // --engine exact: the interactive program's dense core
    // Otherwise, the solver of K22 (--engine): the direct sparse factorisation, the iterative
    // engine (CG with algebraic multigrid), or, by default, the direct one where its factor fits
    // in memory and the iterative one beyond, where the coordinates give it its start.
    enum Solver { automatic, direct, iterative } solver = automatic;
    std::string dof_map;       // node.component lines naming the equations, empty for none
    std::string coordinates;   // node coordinates (node x y z lines or a deck's *NODE blocks)
    bool have_ref_point = false;
    double ref_point[3] = {}; // --ref-point X,Y,Z
    long long ref_node = 0;   // --ref-node N: the reference point is that node's position
    std::string support;      // --support: the six equations the stiffness is condensed onto
    std::string groups;       // --groups: parts of the model whose mass properties go apart
    std::vector<NodeGroup> group_list; // or the groups themselves (the Python module's dict)
    // --rotation-node R=Q[,R=Q...]: node Q's components 1-3 are node R's rotations (a rigid
    // body's reference and rotation nodes).
    std::vector<std::pair<long long, long long>> rotation_nodes;
    // --modal-grids LIST: nodes whose dofs are modal coordinates, which no rigid-body motion
    // moves (a zero row of the geometric motions, never part of a support).
    LabelRanges modal_grids;
    // Which rigid-body mass matrices: by condensing the stiffness (--node), from the node
    // coordinates (D^T M D), or both side by side (the default when coordinates are given).
    enum Method { by_stiffness, by_geometry, side_by_side } method = by_stiffness;
    bool uses_stiffness() const { return method != by_geometry; }
    bool uses_geometry() const { return method != by_stiffness; }
    // The stiffness is read for the stiffness method, and beside the geometric method alone for
    // the grounding check.
    bool reads_stiffness() const { return uses_stiffness() || !stiffness.empty(); }
};
