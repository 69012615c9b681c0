// What a quorvel-batch run computed: the inputs it read, the rigid-body mass matrices, the mass
// properties and the checks. The writers of its text and JSON forms are in results/.
#pragma once

#include "analysis/checks.h"
#include "analysis/groups.h"
#include "analysis/node_fields.h"
#include "analysis/properties.h"
#include "model/survey.h"

#include <string>
#include <vector>

struct BatchReport {
    std::string program = "quorvel-batch"; // the program that writes the report, in its title
    std::string mass_file, mass_format;
    std::string stiffness_file, stiffness_format;
    std::string dof_map_file; // the file of the model's dof map, empty when it has none
    long long n = 0;
    long long node = 0;
    std::string mass_unit; // as the request named it, empty when none was
    std::string units;     // the unit system the figures are labelled in, empty when none
    bool verbose = false;  // the text report also shows what passed checks leave out
    double mass_divisor = 1.0;
    std::string engine;
    double computed_M2[6][6] = {}; // T^T M T as the engine left it, before any flush
    RigidBodyProperties props;
    ModelChecks checks;
    std::vector<std::string> notes; // input oddities that were ignored
    // The method(s): "stiffness", "geometry" or "both"; with geometry, D^T M D from the node
    // coordinates about the reference point.
    std::string method = "stiffness";
    long long nodes = 0; // nodes of the model (its dof map's labels)
    // Equations without stiffness or mass, left out before the condensation, and the first.
    long long dofs_left_out = 0;
    std::string first_left_out;
    std::string reference;          // "node 7", "point (1, 2, 3)", for the text report
    double reference_point[3] = {}; // where the geometric method puts the reference
    bool geometric() const { return method != "stiffness"; }
    double geometric_M2[6][6] = {};
    long long rows_without_coordinates = 0, first_label_without_coordinates = 0;
    double method_difference = 0.0; // with both: max |stiffness - geometry| / sqrt(g_ii g_jj)
    // The unusual nodes of a model with a dof map or coordinates (not surveyed otherwise).
    bool surveyed = false;
    NodeSurvey survey;
    // The stiffness method onto a reference node displaced along axes of its own: their frame's
    // number (0: the basic frame) and M2 about the node in that frame, as condensed; the figures
    // above (computed_M2, props) are then in the basic frame, P^T M2 P.
    long long reference_frame = 0;
    double frame_M2[6][6] = {};
    std::string support; // the support set of the stiffness method, if one was used
    GroupReport groups;  // the mass properties by group, when asked
    // The figures node by node for a picture of the model (--vtk), when asked; after a mechanism
    // (MechanismFound thrown) the nodes with the mechanisms' motions alone.
    NodeFields node_fields;
    double support_condition = 0.0;
};
