// The run: the model assembled from the request, condensed by the chosen engine, projected and
// checked.
#include "analysis/run.h"

#include "analysis/assemble.h"
#include "analysis/engine_choice.h"
#include "analysis/geometric.h"
#include "analysis/geometry_checks.h"
#include "analysis/groups.h"
#include "analysis/node_fields.h"
#include "analysis/reference.h"
#include "analysis/stages.h"
#include "analysis/support.h"
#include "engines/condensation.h"
#include "engines/reduction.h"
#include "formats/deck_groups.h"
#include "formats/deck_sets.h"
#include "formats/matrix_input.h"
#include "input/dense_rules.h"
#include "model/dof_naming.h"
#include "model/error.h"
#include "model/survey.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>

namespace {

bool finite(const double M2[6][6]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (!std::isfinite(M2[i][j])) return false;
    return true;
}

[[noreturn]] void fail_far_point(const BatchReport& report) {
    char point[96];
    std::snprintf(point, sizeof point, "(%g, %g, %g)", report.reference_point[0],
                  report.reference_point[1], report.reference_point[2]);
    fail(ErrorKind::input, std::string("the reference point ") + point +
                               " is too far from the model: the inertia about it is beyond double "
                               "precision");
}

} // namespace

void check_finite_rigid_mass(const double M2[6][6], bool carried, const BatchReport& report) {
    if (finite(M2)) return;
    if (carried) fail_far_point(report);
    fail(ErrorKind::model, "the rigid-body mass matrix is not finite: K22 is singular");
}

void check_finite_geometric_mass(const BatchReport& report) {
    if (report.geometric() && !finite(report.geometric_M2)) fail_far_point(report);
}

namespace {

// The exact engine: the interactive program's core on its own files, both in dense text with
// n <= 5100, read by its rules. It reads and reduces at once, so it takes files, not a model in
// memory; its model, assembled after, serves the checks.
AssembledModel exact_reduction(const RunRequest& o, bool given, const DumpOpener& open_dump,
                               Reduction& r, Stages& stages) {
    if (given)
        fail("--engine exact reads the interactive program's dense text files only, not a "
             "model in memory");
    refuse_rotation_nodes_without_map(o, false); // its models are six dofs a node
    for (const std::string& path : {o.mass, o.stiffness})
        if (detect_format(path) != MatrixFormat::dense_text)
            fail(path + ": --engine exact takes dense text (the interactive program's format) "
                        "only");
    DenseText mass = read_dense_text(o.mass);
    const long long side = square_side(mass.count);
    if (side > nmn)
        fail(o.mass + ": --engine exact takes models of at most " + std::to_string(nmn) +
             " dofs");
    const int n = static_cast<int>(side);
    const long long values = side * side;
    if (n < 6)
        fail(o.mass + ": expected at least 36 numbers (a 6 x 6 matrix), found " +
             std::to_string(mass.count));
    check_node(o.node, n);

    // The interactive program's mass list; the first value it refuses, in file order, is named.
    DenseMassList list(o.mass_divisor);
    for (const auto& [k, v] : mass.nonzero) list.add(k, v);
    mass.nonzero = {};
    const DenseMassList::Refused refused = list.first_refused(values);
    if (refused.why == DenseMassList::not_finite)
        fail_dense_value(o.mass, refused.index, n, "a finite number");
    if (refused.why == DenseMassList::too_large_for_single)
        fail_dense_value(o.mass, refused.index, n, "a mass within the single-precision range");
    ModelStore model;
    model.n = n;
    model.mass = list.take(n);
    big_vector<Triplet> mass_entries;
    mass_entries.reserve(model.mass.size());
    for (const MassEntry& e : model.mass)
        mass_entries.push_back({e.row, e.column, static_cast<double>(e.value)});
    stages.done("read the mass");

    model.stiff.assign(static_cast<size_t>(values), 0.0);
    const DenseText stiff = read_dense_text(o.stiffness, values, [&](long long k, double v) {
        model.stiff[static_cast<size_t>(k)] = v;
    });
    if (stiff.count < values)
        fail(o.stiffness + ": expected " + std::to_string(values) + " numbers (" +
             std::to_string(n) + " x " + std::to_string(n) + ", as the mass file), found " +
             std::to_string(stiff.count));
    if (stiff.first_not_finite >= 0)
        fail_dense_value(o.stiffness, stiff.first_not_finite, n, "a finite number");
    big_vector<Triplet> stiff_entries;
    for (long long k = 0; k < values; ++k)
        if (model.stiff[static_cast<size_t>(k)] != 0.0)
            stiff_entries.push_back({static_cast<int32_t>(k / n), static_cast<int32_t>(k % n),
                                     model.stiff[static_cast<size_t>(k)]});
    AssembledModel assembled;
    assembled.K = build_symmetric(n, std::move(stiff_entries), false);
    assembled.M = build_symmetric(n, std::move(mass_entries), false);
    stages.done("read the stiffness");
    assembled.map = six_per_node(n);
    assembled.six_per_node = true;
    assembled.mass_format = assembled.stiffness_format =
        "dense text, " + std::to_string(n) + " x " + std::to_string(n);
    dense_reduce(model, o.node, r, open_dump);
    model = ModelStore();
    stages.done("reduced (dense core)");
    return assembled;
}

// The geometric method: D^T M D about the reference point from the node coordinates.
void geometric_method(const DofMap& map, const LabelRanges& modal_grids,
                      const std::vector<int>& component, const NodeCoordinates& xyz,
                      const SymMatrix& M, BatchReport& report, Stages& stages) {
    std::vector<long long> node(map.dofs.size());
    for (size_t k = 0; k < map.dofs.size(); ++k) node[k] = map.dofs[k].node;
    const GeometricMass g = geometric_rigid_mass(M, node, component, xyz, report.reference_point);
    report_geometric_mass(map, modal_grids, xyz, g, report);
    stages.done("geometric rigid-body mass D^T M D");
}

} // namespace

void report_geometric_mass(const DofMap& map, const LabelRanges& modal_grids,
                           const NodeCoordinates& xyz, const GeometricMass& g,
                           BatchReport& report) {
    std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.geometric_M2[0][0]);
    // A solver's internal nodes have no coordinates by nature: they move with nothing in this
    // method, which a note says; the figure counts the equations of the other nodes only.
    long long internal = 0, first_missing = 0;
    for (const DofLabel& d : map.dofs)
        if (d.node < 0)
            ++internal;
        else if (first_missing == 0 && !without_rigid_motion(d, modal_grids) && !xyz.find(d.node))
            first_missing = d.node;
    report.rows_without_coordinates = g.rows_without_coordinates - internal;
    report.first_label_without_coordinates = first_missing;
    if (internal > 0)
        report.notes.push_back(std::to_string(internal) +
                               " equations belong to a solver's internal nodes (negative labels), "
                               "which have no coordinates: they take no part in the geometric "
                               "motion");
}

namespace {

// The elements of the solver input deck the coordinates come from, for the picture's cells; none
// for coordinates of another kind or given in memory.
std::vector<NodeElement> deck_elements(const RunRequest& o, bool coordinates_in_memory) {
    std::vector<NodeElement> elements;
    if (coordinates_in_memory || o.coordinates.empty() || !is_input_deck(o.coordinates))
        return elements;
    for (DeckElement& e : read_deck_sets(o.coordinates).elements)
        elements.push_back({std::move(e.type), std::move(e.nodes)});
    return elements;
}

// The stiffness method with the sparse engine: K condensed onto the six dofs of --node, or onto
// a support set of three nodes whose rigid-body motions about the reference point then give T;
// M projected through T.
void stiffness_method(const RunRequest& o, AssembledModel& model, Reduction& r,
                      BatchReport& report, Stages& stages) {
    std::array<long long, 6> retained{};
    double D[6][6] = {}; // the support's displacement in each rigid motion
    double near[3] = {}; // the point the support's motions are taken about
    bool carried = false;
    if (o.node) {
        check_reference_node(model.map, o.modal_grids, o.node);
        for (int c = 0; c < 6; ++c)
            retained[static_cast<size_t>(c)] = model.map.equation(o.node, c + 1);
    } else {
        carried = condensation_point(model.xyz, report.reference_point, near);
        const SupportSet s =
            o.support.empty()
                ? choose_support(model.map, model.xyz, o.modal_grids, near)
                : given_support(o.support, model.map, model.xyz, o.modal_grids, near);
        retained = s.equation;
        std::copy(&s.D[0][0], &s.D[0][0] + 36, &D[0][0]);
        report.support = s.text;
        report.support_condition = s.condition;
    }
    // A node's six dofs in a model of six dofs a node: the ordering keeps each node's together.
    condense_by_engine(o, model, retained, model.six_per_node && o.node, r, report.notes);
    r.node = o.node;
    stages.done(r.engine == "iterative" ? "reduced (iterative, CG with multigrid)"
                                        : "reduced (sparse Cholesky)");
    stages.detail(r.details);
    if (!o.node) {
        r.T = support_motions(r.T, static_cast<size_t>(model.n()), D);
        if (carried)
            for (int i = 0; i < 3; ++i) r.near_offset[i] = near[i] - report.reference_point[i];
        r.carried = carried; // carried to the reference point once M2 is projected
    }
    project_sparse_mass(model.M, r);
    if (o.node) reference_node_to_basic(r, model.xyz, o.node, report);
    if (r.carried) {
        const double offset[3] = {r.near_offset[0], r.near_offset[1], r.near_offset[2]};
        carry_to_reference(r, offset);
    }
}

// The run on the model of the request's files, or on `given`.
void compute(const RunRequest& o, ModelInMemory* given, BatchReport& report,
             const DumpOpener& open_dump) {
    Stages stages(o.progress);
    if (!o.dumps.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.dumps, ec);
        if (ec)
            fail(ErrorKind::output,
                 o.dumps + ": the dump folder cannot be created: " + ec.message());
    }
    report.mass_file = o.mass;
    report.stiffness_file = o.stiffness;
    report.mass_unit = o.mass_unit;
    report.units = o.units;
    report.verbose = o.verbose;
    report.mass_divisor = o.mass_divisor;
    report.node = o.node;
    report.method = !o.uses_geometry() ? "stiffness" : o.uses_stiffness() ? "both" : "geometry";
    if (o.node) report.reference = "node " + std::to_string(o.node);

    // The groups are read first: a bad file is told before a long computation.
    const std::vector<NodeGroup> groups =
        o.groups.empty() ? o.group_list : read_node_groups(o.groups);
    Reduction r;
    const bool coordinates_in_memory = given && given->coordinates;
    AssembledModel model = o.exact_engine ? exact_reduction(o, given, open_dump, r, stages)
                                          : assemble_model(o, given, stages);
    // Messages name the equations by the model's own dof labels while it runs.
    std::unique_ptr<DofNames> names;
    if (!model.six_per_node) names = std::make_unique<DofNames>(model.map);
    report.mass_format = model.mass_format;
    report.stiffness_format = model.stiffness_format;
    report.notes = model.notes;
    report.dof_map_file = model.map_file;
    report.nodes = static_cast<long long>(model.map.nodes().size());
    report.dofs_left_out = model.left_out;
    report.first_left_out = model.first_left_out;
    if (model.has_coordinates) reference_point(o, model.xyz, report);
    const std::unique_ptr<ModelGeometry> geometry =
        survey_model(o, !model.six_per_node, model.map, model.xyz, report);

    const bool pictured = !o.vtk.empty() && model.has_coordinates;
    // Read before the computation: a deck refused for its elements is told before a long run.
    std::vector<NodeElement> elements =
        pictured ? deck_elements(o, coordinates_in_memory) : std::vector<NodeElement>();
    if (o.uses_stiffness()) {
        if (!o.exact_engine) {
            try {
                stiffness_method(o, model, r, report, stages);
            } catch (const MechanismFound& m) {
                // The run fails; the picture shows what moves.
                if (pictured) {
                    report.node_fields = model_nodes(model.map, model.xyz);
                    report.node_fields.elements = std::move(elements);
                    add_mechanisms(report.node_fields, m, model.map, model.xyz);
                }
                throw;
            }
        }
        check_finite_rigid_mass(r.M2, r.carried, report);
    } else {
        r.n = model.n();
        r.engine = "geometry";
    }
    report.n = r.n;
    report.engine = r.engine;
    // Each equation's component for the rigid-body motions, 0 where none moves it.
    const std::vector<int> components = motion_components(model.map, o.modal_grids);
    if (o.uses_geometry()) {
        geometric_method(model.map, o.modal_grids, components, model.xyz, model.M, report,
                         stages);
        check_finite_geometric_mass(report);
    }
    if (o.uses_stiffness()) {
        std::copy(&r.M2[0][0], &r.M2[0][0] + 36, &report.computed_M2[0][0]);
        report.props = r.carried ? rigid_body_properties(r.M2, r.near_M2, r.near_offset)
                                 : rigid_body_properties(r.M2, r.engine == "dense");
        report.checks = run_checks(model.K, model.M, r, report.props, &components, geometry.get());
        if (report.geometric()) {
            report.method_difference =
                check_methods_agree(r.M2, report.geometric_M2, report.checks);
            check_mass_without_position(diagonal_of(model.M), model.map, report.survey,
                                        report.checks);
        }
    } else {
        std::copy(&report.geometric_M2[0][0], &report.geometric_M2[0][0] + 36,
                  &report.computed_M2[0][0]);
        report.props = rigid_body_properties(report.geometric_M2, false);
        check_rigid_mass(report.props.M2, report.checks);
        check_properties(report.props, report.checks);
        check_mass_without_position(diagonal_of(model.M), model.map, report.survey,
                                    report.checks);
        // The stiffness, when given, still shows a model tied to the ground: no factorisation.
        if (model.K.n > 0) check_grounding(model.K, *geometry, nullptr, report.checks);
    }
    // The groups and the nodes' masses share the mass out by T where the stiffness method ran,
    // else by the nodes' rigid-body motions D.
    std::vector<double> D;
    const double* X = r.T.data();
    if (!o.uses_stiffness() && (!groups.empty() || pictured)) {
        const size_t n = static_cast<size_t>(model.n());
        D.assign(n * 6, 0.0);
        for (size_t k = 0; k < n; ++k) {
            const DofLabel& label = model.map.dofs[k];
            double row[6];
            rigid_row(components[k], model.xyz.find(label.node), model.xyz.axes_of(label.node),
                      report.reference_point, row);
            for (int a = 0; a < 6; ++a) D[static_cast<size_t>(a) * n + k] = row[a];
        }
        X = D.data();
    }
    if (!groups.empty()) {
        const double cg[3] = {report.props.p.xg, report.props.p.yg, report.props.p.zg};
        report.groups = group_figures(
            model.M, X, model.map, groups, report.computed_M2, cg,
            o.uses_stiffness() ? "T, the stiffness method's rigid-body motions"
                               : "D, the nodes' rigid-body motions from their coordinates");
    }
    if (pictured) {
        NodeFields& f = report.node_fields;
        f = model_nodes(model.map, model.xyz);
        f.elements = std::move(elements);
        add_node_masses(f, model.M, X, model.map);
        if (report.checks.grounding.done)
            add_node_figures(f, "grounding", report.checks.grounding.figures);
        if (o.uses_stiffness() && geometry)
            add_node_figures(f, "rigid_motion_error", report.checks.rigid_motion_by_node);
    }
    if (model.single_precision) report.notes.push_back(allow_single_precision(report.checks));
    stages.done("checks and properties");
    if (open_dump && o.uses_stiffness()) {
        const DumpFile t = open_dump("T.mtx");
        write_transformation(r, t.file, t.path);
    }
}

} // namespace

void compute_report(const RunRequest& o, BatchReport& report, const DumpOpener& open_dump) {
    compute(o, nullptr, report, open_dump);
}

void compute_report(const RunRequest& o, ModelInMemory&& model, BatchReport& report) {
    compute(o, &model, report, nullptr);
}
