#include "batch/batch_run.h"

#include "batch/batch_error.h"
#include "batch/dof_map.h"
#include "batch/engines.h"
#include "batch/geometry.h"
#include "batch/matrix_input.h"
#include "batch/sparse_engine.h"
#include "batch/support.h"
#include "input/dense_rules.h"
#include "model/at_once.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

namespace {

// Stage times on standard error with --verbose.
struct Stages {
    bool on = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void done(const char* stage) {
        if (!on) return;
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "quorvel-batch: %-34s %8.2f s\n", stage,
                     std::chrono::duration<double>(now - start).count());
        start = now;
    }
};

void check_node(long long node, long long n) {
    if (node > n / 6)
        fail("node " + std::to_string(node) + " is not in the model: its nodes are 1 to " +
             std::to_string(n / 6) + " (" + std::to_string(n) + " dofs)");
}

// Both files in dense text with n <= 5100: the interactive program's reading rules and core.
bool dense_model(const BatchOptions& o, const DumpOpener& open_dump, DenseText&& mass, SymMatrix& K,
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

MatrixEntries read_entries(const std::string& path, MatrixFormat format, double divisor) {
    if (format != MatrixFormat::dense_text) return read_sparse_file(path, format, divisor);
    return dense_text_entries(path, read_dense_text(path), divisor);
}

// Refuses, before anything of the model's size is made, a model where most dofs have no
// stiffness of their own: its size then comes from a stray label or a declared size that the
// entries do not fill (a mistyped node of 300000000 would ask for arrays of 1.8e9 dofs). Only
// what the files hold is allocated here.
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
    fail("the stiffness has no diagonal term at " + std::to_string(missing) + " of the model's " +
         std::to_string(n) + " dofs, the first at " + dof_name(first) +
         ": the size comes from a node or a declared size that the entries do not fill (a "
         "mistyped node label?); every dof but the reference node's needs stiffness");
}

} // namespace

long long sparse_model_size(const BatchOptions& o, const MatrixEntries& mass,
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

void sparse_model(const BatchOptions& o, MatrixEntries&& mass, MatrixEntries&& stiff, SymMatrix& K,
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
    if (o.verbose) std::fprintf(stderr, "quorvel-batch: %s\n", r.details.c_str());
}

} // namespace

// The dof map of a model that has one: --dof-map, or the .dof file beside a CalculiX matrix; with
// --rotation-node, a rigid body's rotation node carries its reference node's rotations.
DofMap read_model_map(const BatchOptions& o) {
    DofMap map = read_dof_map(o.dof_map.empty() ? calculix_dof_file(o.mass) : o.dof_map);
    if (o.rotation_nodes.empty()) return map;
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

namespace {

// A matrix file of a model with a dof map: a CalculiX matrix takes its size from the map, any
// other format must have the map's size (or fit in it, when it declares none).
MatrixEntries read_mapped(const std::string& path, MatrixFormat format, double divisor,
                          const DofMap& map) {
    MatrixEntries m = format == MatrixFormat::calculix
                          ? read_calculix_file(path, divisor, map.size())
                          : read_entries(path, format, divisor);
    // Coordinate text gives no size: its highest node may lie below the model's last.
    if (!m.size_declared && m.n < map.size()) m.n = map.size();
    if (m.n != map.size())
        fail(path + ": has " + std::to_string(m.n) + " equations, the dof map " +
             std::to_string(map.size()));
    return m;
}

} // namespace

// The reference point from --ref-point, or the position of --ref-node or --node.
void reference_point(const BatchOptions& o, const NodeCoordinates& xyz, BatchReport& report) {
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
    std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.geometric_M2[0][0]);
    report.rows_without_coordinates = g.rows_without_coordinates;
    report.first_label_without_coordinates = g.first_label_without_coordinates;
    stages.done("geometric rigid-body mass D^T M D");
}

// The stiffness method on any dof map: condensed onto the six dofs of --node, or onto a support
// set of three nodes whose rigid-body motions about the reference point then give T.
void mapped_stiffness(const BatchOptions& o, const DofMap& map, const NodeCoordinates* xyz,
                      SymMatrix& K, Reduction& r, BatchReport& report, Stages& stages) {
    MatrixEntries stiff = read_mapped(o.stiffness, detect_format(o.stiffness), 1.0, map);
    report.stiffness_format = stiff.description;
    K = build_symmetric(map.size(), std::move(stiff.entries), stiff.one_triangle);
    stages.done("read the stiffness");
    std::array<long long, 6> retained{};
    double D[6][6] = {}; // the support's displacement in each rigid motion
    if (o.node) {
        if (!map.has_all_six(o.node))
            fail("node " + std::to_string(o.node) +
                 " has not all six dofs: a rigid body's reference node takes its rotations from "
                 "--rotation-node; or give the reference with --ref-point or --ref-node, and the "
                 "stiffness is condensed onto a support set of three nodes");
        for (int c = 0; c < 6; ++c) retained[static_cast<size_t>(c)] = map.equation(o.node, c + 1);
        report.reference = "node " + std::to_string(o.node);
    } else {
        const SupportSet s = o.support.empty()
                                 ? choose_support(map, *xyz, report.reference_point)
                                 : given_support(o.support, map, *xyz, report.reference_point);
        retained = s.equation;
        std::copy(&s.D[0][0], &s.D[0][0] + 36, &D[0][0]);
        report.support = s.text;
        report.support_condition = s.condition;
    }
    sparse_condense(K, retained, false, r);
    r.node = o.node;
    stages.done("reduced (sparse Cholesky)");
    if (o.verbose) std::fprintf(stderr, "quorvel-batch: %s\n", r.details.c_str());
    if (o.node) return; // T is already the rigid-body motions about the node
    // The rigid-body motions: column m of T D, the support's share of rigid motion m.
    const size_t n = static_cast<size_t>(map.size());
    big_vector<double> modes(n * 6, 0.0);
    for (int m = 0; m < 6; ++m)
        for (int j = 0; j < 6; ++j)
            if (D[j][m] != 0.0)
                for (size_t k = 0; k < n; ++k)
                    modes[static_cast<size_t>(m) * n + k] +=
                        r.T[static_cast<size_t>(j) * n + k] * D[j][m];
    r.T = std::move(modes);
}

} // namespace

void compute_report(const BatchOptions& o, BatchReport& report, const DumpOpener& open_dump) {
    Stages stages;
    stages.on = o.verbose;
    if (!o.dumps.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.dumps, ec);
        if (ec) fail(o.dumps + ": the dump folder cannot be created: " + ec.message());
    }
    report.mass_file = o.mass;
    report.stiffness_file = o.stiffness;
    report.mass_unit = o.mass_unit;
    report.mass_divisor = o.mass_divisor;
    report.node = o.node;

    const MatrixFormat mf = detect_format(o.mass);
    // A dof map from a file; without one, node k owns dofs 6k-5 .. 6k.
    const bool mapped = !o.dof_map.empty() || mf == MatrixFormat::calculix;
    // The stiffness method onto a support set (or a node of a dof map) rather than onto the six
    // dofs of --node in a model of six dofs a node.
    const bool general = mapped || !o.node;
    report.method = !o.uses_geometry() ? "stiffness" : o.uses_stiffness() ? "both" : "geometry";
    SymMatrix K, M;
    Reduction r;
    DofMap map;
    NodeCoordinates xyz;
    if (!o.coordinates.empty()) xyz = read_coordinates(o.coordinates);
    std::unique_ptr<DofNames> names;
    if (o.uses_stiffness() && !general) {
        const MatrixFormat kf = detect_format(o.stiffness);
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
            MatrixEntries mass, stiff;
            at_once([&] { mass = read_entries(o.mass, mf, o.mass_divisor); },
                    [&] { stiff = read_entries(o.stiffness, kf, 1.0); });
            stages.done("read the mass and the stiffness");
            sparse_model(o, std::move(mass), std::move(stiff), K, M, r, report, stages);
        }
        map = six_per_node(M.n);
        report.reference = "node " + std::to_string(o.node);
    } else {
        if (mapped) map = read_model_map(o);
        MatrixEntries mass = mapped ? read_mapped(o.mass, mf, o.mass_divisor, map)
                                    : read_entries(o.mass, mf, o.mass_divisor);
        if (!mapped) map = six_per_node(mass.n);
        report.mass_format = mass.description;
        report.notes.insert(report.notes.end(), mass.notes.begin(), mass.notes.end());
        M = build_symmetric(mass.n, std::move(mass.entries), mass.one_triangle);
        stages.done("read the mass");
        if (mapped) names = std::make_unique<DofNames>([&map](long long k) { return map.name(k); });
        r.n = M.n;
        r.engine = "geometry";
    }
    report.nodes = static_cast<long long>(map.nodes().size());
    if (!o.coordinates.empty()) reference_point(o, xyz, report);
    if (o.uses_stiffness() && general)
        mapped_stiffness(o, map, o.coordinates.empty() ? nullptr : &xyz, K, r, report, stages);
    if (o.uses_stiffness()) {
        if (general) project_sparse_mass(M, r);
        for (const auto& row : r.M2)
            for (double v : row)
                if (!std::isfinite(v))
                    fail("the rigid-body mass matrix is not finite: K22 is singular");
    }
    report.n = r.n;
    report.engine = r.engine;
    if (o.uses_geometry()) geometric_method(map, xyz, M, report, stages);
    if (o.uses_stiffness()) {
        std::copy(&r.M2[0][0], &r.M2[0][0] + 36, &report.computed_M2[0][0]);
        report.props = rigid_body_properties(r.M2, r.engine == "dense");
        std::vector<int> components;
        for (const DofLabel& d : map.dofs) components.push_back(d.component);
        report.checks = run_checks(K, M, r, report.props, &components);
        if (report.geometric())
            report.method_difference =
                check_methods_agree(r.M2, report.geometric_M2, report.checks);
    } else {
        std::copy(&report.geometric_M2[0][0], &report.geometric_M2[0][0] + 36,
                  &report.computed_M2[0][0]);
        report.props = rigid_body_properties(report.geometric_M2, false);
        check_rigid_mass(report.props.M2, report.checks);
        check_properties(report.props, report.checks);
    }
    stages.done("checks and properties");
    if (open_dump && o.uses_stiffness()) {
        const DumpFile t = open_dump("T.mtx");
        write_transformation(r, t.file, t.path);
    }
}
