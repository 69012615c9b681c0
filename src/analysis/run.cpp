// The run: the model read and assembled, condensed by the chosen engine, projected and checked.
#include "analysis/run.h"

#include "analysis/geometric.h"
#include "analysis/geometry_checks.h"
#include "analysis/support.h"
#include "engines/condensation.h"
#include "engines/reduction.h"
#include "formats/coordinates_file.h"
#include "formats/dof_map_file.h"
#include "formats/matrix_input.h"
#include "input/dense_rules.h"
#include "model/at_once.h"
#include "model/dof_map.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace {

// Each stage's time, told to the request's progress as it ends.
struct Stages {
    const std::function<void(const std::string&)>* tell = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void done(const char* stage) {
        if (!tell || !*tell) return;
        const auto now = std::chrono::steady_clock::now();
        char line[120];
        std::snprintf(line, sizeof line, "%-34s %8.2f s", stage,
                      std::chrono::duration<double>(now - start).count());
        (*tell)(line);
        start = now;
    }
    void detail(const std::string& text) const {
        if (tell && *tell) (*tell)(text);
    }
};

// Both files in dense text with n <= 5100: the interactive program's reading rules and core.
bool dense_model(const RunRequest& o, const DumpOpener& open_dump, DenseText&& mass, SymMatrix& K,
                 SymMatrix& M, Reduction& r, BatchReport& report, Stages& stages) {
    const long long side = square_side(mass.count);
    if (side > nmn) return false;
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
    K = build_symmetric(n, std::move(stiff_entries), false);
    M = build_symmetric(n, std::move(mass_entries), false);
    stages.done("read the stiffness");
    report.mass_format = report.stiffness_format =
        "dense text, " + std::to_string(n) + " x " + std::to_string(n);
    dense_reduce(model, o.node, r, open_dump);
    model = ModelStore();
    stages.done("reduced (dense core)");
    return true;
}

// A matrix file as it is: the entries of coordinate text still index its labels.
MatrixEntries read_raw(const std::string& path, MatrixFormat format, double divisor) {
    if (format != MatrixFormat::dense_text) return read_sparse_file(path, format, divisor);
    return dense_text_entries(path, read_dense_text(path), divisor);
}

// A matrix file of a model of six dofs a node: coordinate text takes node k's dofs as equations
// 6k-5 .. 6k, because `other` holds no labels.
MatrixEntries read_entries(const std::string& path, MatrixFormat format, double divisor,
                           const std::string& other) {
    MatrixEntries m = read_raw(path, format, divisor);
    if (format == MatrixFormat::coordinate_text) number_six_per_node(m, path, other);
    return m;
}

// Refuses, before anything of the model's size is made, a model where most dofs have no
// stiffness of their own: its size then comes from a declared size that the entries do not fill
// (a mistyped size of 300000000 would ask for arrays of that many dofs), or from a node label
// beside a file without labels. Only what the files hold is allocated here.
void check_stiffness_covers(const MatrixEntries& stiff, long long n, long long node) {
    std::vector<int32_t> diagonal;
    for (const Triplet& t : stiff.entries)
        if (t.row == t.col) diagonal.push_back(t.row);
    std::sort(diagonal.begin(), diagonal.end());
    diagonal.erase(std::unique(diagonal.begin(), diagonal.end()), diagonal.end());
    const long long missing = n - static_cast<long long>(diagonal.size());
    if (missing <= 6 + n / 2) return; // the factorisation's own checks name the dofs
    const long long retained = 6 * (node - 1);
    long long first = 0;
    for (size_t k = 0;; ++first) {
        if (first >= retained && first < retained + 6) continue;
        while (k < diagonal.size() && diagonal[k] < first) ++k;
        if (k == diagonal.size() || diagonal[k] != first) break;
    }
    fail(ErrorKind::model,
         "the stiffness has no diagonal term at " + std::to_string(missing) + " of the model's " +
             std::to_string(n) + " dofs, the first at " + dof_name(first) +
             ": the size comes from a node or a declared size that the entries do not fill (a "
             "mistyped node label?); every dof but the reference node's needs stiffness");
}

} // namespace

long long sparse_model_size(const RunRequest& o, const MatrixEntries& mass,
                            const MatrixEntries& stiff) {
    long long n;
    if (mass.size_declared && stiff.size_declared && mass.n != stiff.n)
        fail("the mass matrix is " + std::to_string(mass.n) + " x " + std::to_string(mass.n) +
             " but the stiffness matrix " + std::to_string(stiff.n) + " x " +
             std::to_string(stiff.n));
    if (mass.size_declared || stiff.size_declared) {
        n = mass.size_declared ? mass.n : stiff.n;
        const MatrixEntries& other = mass.size_declared ? stiff : mass;
        if (!other.size_declared && other.n > n)
            fail((mass.size_declared ? o.stiffness : o.mass) + ": refers to node " +
                 std::to_string(other.n / 6) + ", beyond the " + std::to_string(n / 6) +
                 " nodes of " + (mass.size_declared ? o.mass : o.stiffness));
    } else {
        n = std::max(mass.n, stiff.n);
    }
    if (n % 6 != 0)
        fail("the model has " + std::to_string(n) + " dofs, not a multiple of 6 (six dofs a node)");
    return n;
}

namespace {

void sparse_model(const RunRequest& o, MatrixEntries&& mass, MatrixEntries&& stiff, SymMatrix& K,
                  SymMatrix& M, Reduction& r, BatchReport& report, Stages& stages) {
    const long long n = sparse_model_size(o, mass, stiff);
    check_node(o.node, n);
    check_stiffness_covers(stiff, n, o.node);
    report.mass_format = mass.description;
    report.stiffness_format = stiff.description;
    for (auto* m : {&mass, &stiff})
        report.notes.insert(report.notes.end(), m->notes.begin(), m->notes.end());
    at_once([&] { M = build_symmetric(n, std::move(mass.entries), mass.one_triangle); },
            [&] { K = build_symmetric(n, std::move(stiff.entries), stiff.one_triangle); });
    stages.done("assembled K and M");
    sparse_reduce(K, M, o.node, r);
    stages.done("reduced (sparse Cholesky)");
    stages.detail(r.details);
}

} // namespace

DofMap with_rotation_nodes(const RunRequest& o, DofMap&& map) {
    if (o.rotation_nodes.empty()) return std::move(map);
    std::vector<DofLabel> labels = map.dofs;
    for (const auto& [ref, rot] : o.rotation_nodes) {
        const std::string option =
            "--rotation-node " + std::to_string(ref) + "=" + std::to_string(rot) + ": node ";
        if (map.equation(rot, 1) < 0) fail(option + std::to_string(rot) + " is not in the model");
        for (int c = 4; c <= 6; ++c)
            if (map.equation(ref, c) >= 0)
                fail(option + std::to_string(ref) + " has rotations of its own");
        for (DofLabel& d : labels)
            if (d.node == rot) {
                if (d.component > 3)
                    fail(option + std::to_string(rot) + " has rotations of its own");
                d = {ref, d.component + 3};
            }
    }
    return DofMap(std::move(labels));
}

void check_node(long long node, long long n) {
    if (node > n / 6)
        fail("node " + std::to_string(node) + " is not in the model: its nodes are 1 to " +
             std::to_string(n / 6) + " (" + std::to_string(n) + " dofs)");
}

void check_reference_node(const DofMap& map, long long node) {
    if (!map.has_all_six(node))
        fail("node " + std::to_string(node) +
             " has not all six dofs: a rigid body's reference node takes its rotations from "
             "--rotation-node; or give the reference with --ref-point or --ref-node, and the "
             "stiffness is condensed onto a support set of three nodes");
}

void check_finite_rigid_mass(const double M2[6][6]) {
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (!std::isfinite(M2[i][j]))
                fail(ErrorKind::model, "the rigid-body mass matrix is not finite: K22 is singular");
}

namespace {

// A matrix of a model with a dof map, read or given in memory, has the map's size.
MatrixEntries fit_map(const std::string& path, MatrixEntries&& m, const DofMap& map) {
    // A model in memory may give no size: its last equations may hold no entries.
    if (!m.size_declared && m.n < map.size()) m.n = map.size();
    if (m.n != map.size())
        fail(path + ": has " + std::to_string(m.n) + " equations, the dof map " +
             std::to_string(map.size()));
    return m;
}

// A matrix file of a model with a dof map: a CalculiX matrix takes its size from the map,
// coordinate text its equations from its labels (`map_name` says where the map comes from), any
// other format must have the map's size.
MatrixEntries read_mapped(const std::string& path, MatrixFormat format, double divisor,
                          const DofMap& map, const std::string& map_name) {
    MatrixEntries m = format == MatrixFormat::calculix
                          ? read_calculix_file(path, divisor, map.size())
                          : read_raw(path, format, divisor);
    if (format == MatrixFormat::coordinate_text) number_entries(m, path, map, map_name);
    return fit_map(path, std::move(m), map);
}

} // namespace

void refuse_rotation_nodes_without_map(const RunRequest& o) {
    if (!o.rotation_nodes.empty())
        fail(ErrorKind::request,
             "--rotation-node renames the dofs of a dof map, and this model has none (node k owns "
             "dofs 6k-5 .. 6k, its rotations its own): give --dof-map, or matrices that name "
             "their dofs");
}

// The file of the model's dof map: --dof-map, or the .dof file beside a CalculiX matrix.
std::string model_map_file(const RunRequest& o) {
    return o.dof_map.empty() ? calculix_dof_file(o.mass) : o.dof_map;
}

// The model's dof map from its file. When both matrices are the solver's, each with its dof file
// beside it, the two dof files must name the same equations.
DofMap read_model_map(const RunRequest& o) {
    if (!o.stiffness.empty()) {
        const std::string mass = calculix_dof_file(o.mass),
                          stiffness = calculix_dof_file(o.stiffness);
        if (!mass.empty() && !stiffness.empty()) check_same_dofs(mass, stiffness);
    }
    return with_rotation_nodes(o, read_dof_map(model_map_file(o)));
}

std::vector<RunInput> run_input_files(const RunRequest& o) {
    std::vector<RunInput> inputs = {{"--mass", o.mass}};
    if (!o.stiffness.empty()) inputs.push_back({"--stiffness", o.stiffness});
    if (!o.dof_map.empty())
        inputs.push_back({"--dof-map", o.dof_map, "is the dof map " + o.dof_map});
    for (const auto& [option, path, whose] :
         {std::tuple("--mass", o.mass, "mass's"), std::tuple("--stiffness", o.stiffness,
                                                             "stiffness's")}) {
        const std::string dofs = path.empty() ? std::string() : calculix_dof_file(path);
        if (!dofs.empty())
            inputs.push_back({option, dofs, std::string("is the ") + whose + " dof map " + dofs});
    }
    if (!o.coordinates.empty()) {
        inputs.push_back({"--coordinates", o.coordinates});
        // A deck whose includes cannot be followed is refused by the run, which reads it again
        // before it writes anything.
        std::vector<std::string> decks;
        try {
            decks = deck_files(o.coordinates);
        } catch (const Error&) {
        }
        for (const std::string& deck : decks)
            inputs.push_back({"--coordinates", deck,
                              "is " + deck + ", included by the coordinates " + o.coordinates});
    }
    return inputs;
}

// The reference point from --ref-point, or the position of --ref-node or --node.
void reference_point(const RunRequest& o, const NodeCoordinates& xyz, BatchReport& report) {
    double* p = report.reference_point;
    if (o.have_ref_point) {
        std::copy(o.ref_point, o.ref_point + 3, p);
        char text[120];
        std::snprintf(text, sizeof text, "point (%.9g, %.9g, %.9g)", p[0], p[1], p[2]);
        report.reference = text;
        return;
    }
    const long long label = o.ref_node ? o.ref_node : o.node;
    const double* x = xyz.find(label);
    if (!x)
        fail(o.coordinates + ": holds no coordinates of node " + std::to_string(label) +
             ", the reference");
    std::copy(x, x + 3, p);
    report.reference = (o.ref_node ? "position of node " : "node ") + std::to_string(label);
}

std::unique_ptr<ModelGeometry> survey_model(const RunRequest& o, bool mapped, const DofMap& map,
                                            const NodeCoordinates& xyz, BatchReport& report) {
    if (mapped || !o.coordinates.empty()) {
        report.survey = survey_nodes(map, o.coordinates.empty() ? nullptr : &xyz);
        report.surveyed = true;
    }
    if (o.coordinates.empty()) return nullptr;
    return std::make_unique<ModelGeometry>(
        ModelGeometry{map, xyz, report.reference_point, report.survey});
}

namespace {

// The geometric method: D^T M D about the reference point from the node coordinates.
void geometric_method(const DofMap& map, const NodeCoordinates& xyz, const SymMatrix& M,
                      BatchReport& report, Stages& stages) {
    std::vector<long long> node(map.dofs.size());
    std::vector<int> component(map.dofs.size());
    for (size_t k = 0; k < map.dofs.size(); ++k) {
        node[k] = map.dofs[k].node;
        component[k] = map.dofs[k].component;
    }
    const GeometricMass g = geometric_rigid_mass(M, node, component, xyz, report.reference_point);
    report_geometric_mass(map, xyz, g, report);
    stages.done("geometric rigid-body mass D^T M D");
}

} // namespace

void report_geometric_mass(const DofMap& map, const NodeCoordinates& xyz, const GeometricMass& g,
                           BatchReport& report) {
    std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.geometric_M2[0][0]);
    // A solver's internal nodes have no coordinates by nature: they move with nothing in this
    // method, which a note says; the figure counts the equations of the other nodes only.
    long long internal = 0, first_missing = 0;
    for (const DofLabel& d : map.dofs)
        if (d.node < 0)
            ++internal;
        else if (first_missing == 0 && !xyz.find(d.node))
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

// The stiffness beside the geometric method alone, for the grounding check: the dof map's size.
// `read_already` is the stiffness when it has been read with the mass, else null.
SymMatrix read_geometric_stiffness(const RunRequest& o, const DofMap& map,
                                   const std::string& map_name, bool mapped,
                                   MatrixEntries* read_already, BatchReport& report) {
    MatrixEntries stiff;
    if (read_already) {
        stiff = std::move(*read_already);
    } else {
        const MatrixFormat format = detect_format(o.stiffness);
        stiff = mapped ? read_mapped(o.stiffness, format, 1.0, map, map_name)
                       : read_entries(o.stiffness, format, 1.0, o.mass);
    }
    if (!stiff.size_declared && stiff.n < map.size()) stiff.n = map.size();
    if (stiff.n != map.size())
        fail(o.stiffness + ": has " + std::to_string(stiff.n) + " equations, the mass matrix " +
             std::to_string(map.size()));
    report.stiffness_format = stiff.description;
    report.notes.insert(report.notes.end(), stiff.notes.begin(), stiff.notes.end());
    return build_symmetric(map.size(), std::move(stiff.entries), stiff.one_triangle);
}

// The stiffness method on any dof map: condensed onto the six dofs of --node, or onto a support
// set of three nodes whose rigid-body motions about the reference point then give T.
// `stiffness` is the stiffness when it has been read already or is given in memory, else null.
void mapped_stiffness(const RunRequest& o, const DofMap& map, const std::string& map_name,
                      MatrixEntries* stiffness, const NodeCoordinates* xyz, SymMatrix& K,
                      Reduction& r, BatchReport& report, Stages& stages) {
    MatrixEntries stiff =
        stiffness ? fit_map(o.stiffness, std::move(*stiffness), map)
                  : read_mapped(o.stiffness, detect_format(o.stiffness), 1.0, map, map_name);
    report.stiffness_format = stiff.description;
    K = build_symmetric(map.size(), std::move(stiff.entries), stiff.one_triangle);
    stages.done("read the stiffness");
    std::array<long long, 6> retained{};
    double D[6][6] = {}; // the support's displacement in each rigid motion
    if (o.node) {
        check_reference_node(map, o.node);
        for (int c = 0; c < 6; ++c) retained[static_cast<size_t>(c)] = map.equation(o.node, c + 1);
        report.reference = "node " + std::to_string(o.node);
    }
    double near[3] = {}; // the point the support's motions are taken about
    bool carried = false;
    if (!o.node) {
        carried = condensation_point(*xyz, report.reference_point, near);
        const SupportSet s = o.support.empty() ? choose_support(map, *xyz, near)
                                               : given_support(o.support, map, *xyz, near);
        retained = s.equation;
        std::copy(&s.D[0][0], &s.D[0][0] + 36, &D[0][0]);
        report.support = s.text;
        report.support_condition = s.condition;
    }
    sparse_condense(K, retained, false, r);
    r.node = o.node;
    stages.done("reduced (sparse Cholesky)");
    stages.detail(r.details);
    if (o.node) return; // T is already the rigid-body motions about the node
    r.T = support_motions(r.T, static_cast<size_t>(map.size()), D);
    if (carried)
        for (int i = 0; i < 3; ++i) r.near_offset[i] = near[i] - report.reference_point[i];
    r.carried = carried; // carried to the reference point once M2 is projected
}

// The run on the model of the options' files, or on `given`.
void compute(const RunRequest& o, ModelInMemory* given, BatchReport& report,
             const DumpOpener& open_dump) {
    Stages stages;
    stages.tell = &o.progress;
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
    report.mass_divisor = o.mass_divisor;
    report.node = o.node;

    // (The formats are not looked at for a model in memory.)
    const MatrixFormat mf = given ? MatrixFormat::matrix_market : detect_format(o.mass);
    DofMap map;
    std::string map_name; // where the map comes from, for messages
    // The stiffness is read for the stiffness method, and beside the geometric method alone for
    // the grounding check.
    const bool reads_stiffness = o.uses_stiffness() || !o.stiffness.empty();
    // Coordinate text names its dofs: without --dof-map, and when the stiffness is read, in
    // coordinate text as well, the labels of the two files give the model's map; a model of nodes
    // 1..N with six dofs each is then read as before, six dofs a node.
    MatrixEntries mass_read, stiff_read;
    bool pre_read = false, by_labels = false;
    if (!given && mf == MatrixFormat::coordinate_text && o.dof_map.empty() && !o.exact_engine &&
        (!reads_stiffness || detect_format(o.stiffness) == MatrixFormat::coordinate_text)) {
        const MatrixFormat ct = MatrixFormat::coordinate_text;
        if (reads_stiffness)
            at_once([&] { mass_read = read_raw(o.mass, ct, o.mass_divisor); },
                    [&] { stiff_read = read_raw(o.stiffness, ct, 1.0); });
        else
            mass_read = read_raw(o.mass, ct, o.mass_divisor);
        std::vector<const MatrixEntries*> files = {&mass_read};
        if (reads_stiffness) files.push_back(&stiff_read);
        DofMap labels = label_map(files);
        pre_read = true;
        by_labels = !is_six_per_node(labels) || !o.rotation_nodes.empty();
        map_name = "the dofs of the two files";
        for (auto [m, path] :
             {std::pair(&mass_read, &o.mass), std::pair(&stiff_read, &o.stiffness)}) {
            if (m == &stiff_read && !reads_stiffness) continue;
            if (by_labels) {
                number_entries(*m, *path, labels, map_name);
            } else {
                number_six_per_node(*m, *path, "");
                m->n = labels.size();
            }
        }
        if (by_labels) map = with_rotation_nodes(o, std::move(labels));
        stages.done(reads_stiffness ? "read the mass and the stiffness" : "read the mass");
    }
    // A dof map from a file, memory or the labels; without one, node k owns dofs 6k-5 .. 6k.
    const bool mapped = by_labels || (given ? given->dof_map.has_value()
                                            : !o.dof_map.empty() || mf == MatrixFormat::calculix);
    // A rotation node renames equations of a dof map; a model of six dofs a node has its own
    // rotations at every node, and the option would change nothing.
    if (!mapped) refuse_rotation_nodes_without_map(o);
    // The stiffness read with the mass or given in memory, else null.
    MatrixEntries* const stiffness_at_hand = pre_read ? &stiff_read
                                             : given  ? &given->stiffness
                                                      : nullptr;
    // The stiffness method onto a support set (or a node of a dof map) rather than onto the six
    // dofs of --node in a model of six dofs a node.
    const bool general = mapped || !o.node;
    report.method = !o.uses_geometry() ? "stiffness" : o.uses_stiffness() ? "both" : "geometry";
    SymMatrix K, M;
    Reduction r;
    NodeCoordinates xyz;
    if (!o.coordinates.empty())
        xyz = given ? std::move(given->coordinates.value()) : read_coordinates(o.coordinates);
    std::unique_ptr<DofNames> names;
    if (o.uses_stiffness() && !general) {
        if (given && o.exact_engine)
            fail("--engine exact reads the interactive program's dense text files only, not a "
                 "model in memory");
        const MatrixFormat kf = given ? mf : detect_format(o.stiffness);
        bool done = false;
        if (o.exact_engine) {
            // The interactive program's core, on its own format and sizes only.
            for (const auto& [path, format] : {std::pair(o.mass, mf), std::pair(o.stiffness, kf)})
                if (format != MatrixFormat::dense_text)
                    fail(path + ": --engine exact takes dense text (the interactive program's "
                                "format) only");
            done = dense_model(o, open_dump, read_dense_text(o.mass), K, M, r, report, stages);
            if (!done)
                fail(o.mass + ": --engine exact takes models of at most " + std::to_string(nmn) +
                     " dofs");
        }
        if (!done) {
            // The two files are read at the same time; a failure of the mass file is told first.
            if (given) {
                mass_read = std::move(given->mass);
                stiff_read = std::move(given->stiffness);
            } else if (!pre_read) {
                at_once([&] { mass_read = read_entries(o.mass, mf, o.mass_divisor, o.stiffness); },
                        [&] { stiff_read = read_entries(o.stiffness, kf, 1.0, o.mass); });
                stages.done("read the mass and the stiffness");
            }
            sparse_model(o, std::move(mass_read), std::move(stiff_read), K, M, r, report, stages);
        }
        map = six_per_node(M.n);
        report.reference = "node " + std::to_string(o.node);
    } else {
        if (mapped && !by_labels) {
            map_name = "the dof map " + model_map_file(o);
            map = given ? with_rotation_nodes(o, std::move(*given->dof_map)) : read_model_map(o);
            report.dof_map_file = given ? o.dof_map : model_map_file(o);
        }
        MatrixEntries mass = given      ? std::move(given->mass)
                             : pre_read ? std::move(mass_read)
                             : mapped   ? read_mapped(o.mass, mf, o.mass_divisor, map, map_name)
                                        : read_entries(o.mass, mf, o.mass_divisor, o.stiffness);
        if (given && mapped) mass = fit_map(o.mass, std::move(mass), map);
        if (!mapped) {
            if (mass.n % 6 != 0)
                fail(o.mass + ": has " + std::to_string(mass.n) +
                     " equations, not a multiple of 6 (six dofs a node); --dof-map names the node "
                     "and component of each");
            map = six_per_node(mass.n);
            map_name = "the model of six dofs a node that " + o.mass + " gives (it names no dofs)";
        }
        report.mass_format = mass.description;
        report.notes.insert(report.notes.end(), mass.notes.begin(), mass.notes.end());
        M = build_symmetric(mass.n, std::move(mass.entries), mass.one_triangle);
        stages.done("read the mass");
        if (mapped) names = std::make_unique<DofNames>(map);
        r.n = M.n;
        r.engine = "geometry";
    }
    report.nodes = static_cast<long long>(map.nodes().size());
    if (!o.coordinates.empty()) reference_point(o, xyz, report);
    const std::unique_ptr<ModelGeometry> geometry = survey_model(o, mapped, map, xyz, report);
    if (o.uses_stiffness() && general)
        mapped_stiffness(o, map, map_name, stiffness_at_hand,
                         o.coordinates.empty() ? nullptr : &xyz, K, r, report, stages);
    if (o.uses_stiffness()) {
        if (general) project_sparse_mass(M, r);
        if (r.carried) {
            const double offset[3] = {r.near_offset[0], r.near_offset[1], r.near_offset[2]};
            carry_to_reference(r, offset);
        }
        check_finite_rigid_mass(r.M2);
    }
    report.n = r.n;
    report.engine = r.engine;
    if (o.uses_geometry()) geometric_method(map, xyz, M, report, stages);
    if (o.uses_stiffness()) {
        std::copy(&r.M2[0][0], &r.M2[0][0] + 36, &report.computed_M2[0][0]);
        report.props = r.carried ? rigid_body_properties(r.M2, r.near_M2, r.near_offset)
                                 : rigid_body_properties(r.M2, r.engine == "dense");
        std::vector<int> components;
        for (const DofLabel& d : map.dofs) components.push_back(d.component);
        report.checks = run_checks(K, M, r, report.props, &components, geometry.get());
        if (report.geometric()) {
            report.method_difference =
                check_methods_agree(r.M2, report.geometric_M2, report.checks);
            check_mass_without_position(diagonal_of(M), map, report.survey, report.checks);
        }
    } else {
        std::copy(&report.geometric_M2[0][0], &report.geometric_M2[0][0] + 36,
                  &report.computed_M2[0][0]);
        report.props = rigid_body_properties(report.geometric_M2, false);
        check_rigid_mass(report.props.M2, report.checks);
        check_properties(report.props, report.checks);
        check_mass_without_position(diagonal_of(M), map, report.survey, report.checks);
        // The stiffness, when given, still shows a model tied to the ground: no factorisation.
        if (!o.stiffness.empty()) {
            K = read_geometric_stiffness(o, map, map_name, mapped, stiffness_at_hand, report);
            stages.done("read the stiffness");
            check_grounding(K, *geometry, nullptr, report.checks);
        }
    }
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
