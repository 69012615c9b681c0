// quorvel-mpi's pipeline: the files read in parts and numbered, K and M assembled over the ranks,
// K condensed by MUMPS (or explained when it breaks down), M projected and the checks run.
#include "distributed/distributed_run.h"

#include "analysis/assemble.h"
#include "analysis/checks.h"
#include "analysis/engine_choice.h"
#include "analysis/geometric.h"
#include "analysis/geometry_checks.h"
#include "analysis/properties.h"
#include "analysis/reference.h"
#include "analysis/run.h"
#include "analysis/stages.h"
#include "analysis/support.h"
#include "distributed/breakdown.h"
#include "distributed/condensation.h"
#include "distributed/iterative_solution.h"
#include "distributed/matrix_parts.h"
#include "distributed/memory_check.h"
#include "distributed/numbering.h"
#include "distributed/part_reader.h"
#include "engines/condensation.h"
#include "engines/mechanism_search.h"
#include "engines/memory_room.h"
#include "formats/coordinates_file.h"
#include "model/dof_map.h"
#include "model/dof_naming.h"
#include "model/error.h"
#include "model/sym_matrix.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// D^T M D about the point p from each rank's part of M, summed over the ranks.
GeometricMass geometry(const Ranks& ranks, const SymMatrix& M, const DofMap& map,
                       const LabelRanges& modal_grids, const NodeCoordinates& xyz,
                       const double p[3]) {
    std::vector<long long> node(map.dofs.size());
    for (size_t k = 0; k < map.dofs.size(); ++k) node[k] = map.dofs[k].node;
    const std::vector<int> component = motion_components(map, modal_grids);
    GeometricMass g;
    together(ranks, [&] { g = geometric_rigid_mass(M, node, component, xyz, p); });
    sum_over(ranks, &g.M2[0][0], 36);
    return g;
}

// M's diagonal from each rank's columns, summed over the ranks (each term lies on one rank).
std::vector<double> mass_diagonal(const Ranks& ranks, const SymMatrix& M) {
    std::vector<double> d;
    together(ranks, [&] { d = diagonal_of(M); });
    sum_over(ranks, d.data(), static_cast<int>(d.size()));
    return d;
}

// K22 factorised by MUMPS over the ranks, the six columns solved and refined: X on the root.
// Null or negative pivots are explained as quorvel-batch explains them (thrown on every rank); a
// factorisation whose estimate is more than `share` of the memory left is refused
// (ErrorKind::memory). False when only the analysis was asked (its figures in d).
bool direct_solution(const Ranks& ranks, const DistributedOptions& opt, const SymMatrix& K,
                     const Owners& own, const Retained& kept, const big_vector<double>& B,
                     double share, big_vector<double>& X, DistributedFigures& d, Stages& stages,
                     std::vector<std::string>& notes) {
    const long long n = K.n;
    // K with the retained dofs pinned, one triangle from each rank, to the solver.
    auto solver = std::make_unique<MumpsSolver>(ranks, opt.out_of_core, opt.ooc_dir);
    {
        Entries e = pinned_entries(ranks, own, K, kept, 0.0);
        solver->analyse(n, std::move(e.rows), std::move(e.cols), std::move(e.values));
    }
    stages.done("analysed K22 (ordering, estimates)");
    d.solver = solver->figures();
    d.retained = static_cast<long long>(kept.dof.size());
    if (opt.analyse_only) {
        notes.insert(notes.end(), d.solver.notes.begin(), d.solver.notes.end());
        d.analysed_only = true;
        return false;
    }
    check_memory(ranks, *solver, opt.out_of_core, share);
    solver->factorise();
    stages.done("factorised K22");
    // Null pivots: an unconnected part, named, or a mechanism; negative ones: a negative
    // stiffness, or a mechanism that round-off left slightly negative. The search tells which.
    // A warning that the pivots may be wrong goes the same way.
    const long long nulls = solver->null_pivot_count(), negatives = solver->negative_pivots();
    const std::string doubt = solver->figures().doubt;
    if (nulls > 0 || negatives > 0 || !doubt.empty()) {
        const std::vector<long long> pivots = solver->null_pivots();
        std::string otherwise;
        if (nulls > 0) {
            fail_if_unconnected(ranks, K, own, kept, B, pivots);
            const std::string at = pivots.empty() ? "" : " at " + dof_name(pivots.front());
            otherwise = unexplained_breakdown("broke down" + at);
        } else if (negatives == 0) {
            otherwise = "K22 may be singular or not positive definite: " + doubt;
        } else {
            otherwise = unexplained_breakdown("found " + std::to_string(negatives) +
                                              " negative pivot" + (negatives > 1 ? "s" : ""));
        }
        solver.reset(); // its factor makes room for the shifted one
        explain_breakdown(ranks, opt, K, own, kept, otherwise);
    }
    if (ranks.root()) X = B;
    solver->solve(X);
    refine(ranks, *solver, K, own, kept, B, X, d);
    d.solver = solver->figures();
    d.retained = static_cast<long long>(kept.dof.size());
    solver.reset();
    together(ranks, [&] {
        if (!d.solver.doubt.empty())
            fail(ErrorKind::engine, "the solution of K22 cannot be trusted: " + d.solver.doubt);
    });
    notes.insert(notes.end(), d.solver.notes.begin(), d.solver.notes.end());
    stages.done("solved and refined the six columns");
    return true;
}

} // namespace

void compute_distributed(const Ranks& ranks, const DistributedOptions& opt, BatchReport& report,
                         DistributedFigures& d) {
    const auto started = Clock::now();
    const RunRequest& o = opt.batch;
    // The stages' times on standard error from the root, for --verbose.
    const std::function<void(const std::string&)> tell = [](const std::string& line) {
        std::fprintf(stderr, "quorvel-mpi: %s\n", line.c_str());
    };
    const std::function<void(const std::string&)> quiet;
    Stages stages(o.verbose && ranks.root() ? tell : quiet);
    d.ranks = ranks.size;
    report.mass_file = o.mass;
    report.stiffness_file = o.stiffness;
    report.mass_unit = o.mass_unit;
    report.units = o.units;
    report.verbose = o.verbose;
    report.mass_divisor = o.mass_divisor;
    report.node = o.node;
    report.method = !o.uses_geometry() ? "stiffness" : o.uses_stiffness() ? "both" : "geometry";

    MatrixFormat mf = MatrixFormat::matrix_market, kf = mf;
    Numbering numbering;
    NodeCoordinates xyz;
    together(ranks, [&] {
        mf = sparse_format(o.mass);
        if (o.uses_stiffness()) kf = sparse_format(o.stiffness);
        // Beside the geometric method alone, a stiffness in coordinate text names dofs of the
        // model as quorvel-batch takes it, though its entries go unused here.
        else if (o.reads_stiffness()) kf = detect_format(o.stiffness);
        numbering = choose_numbering(o, mf,
                                     o.reads_stiffness() ? std::optional(kf) : std::nullopt);
        if (numbering.kind == Numbering::dof_map) {
            numbering.map = read_model_map(o);
            report.dof_map_file = model_map_file(o);
            // Its rotation nodes refused, if they must be, before the matrices are read.
            if (numbering.renames(o)) (void)with_rotation_nodes(o, DofMap(numbering.map.dofs));
        }
        if (!o.coordinates.empty()) xyz = read_coordinates(o.coordinates);
    });
    stages.done("read the dof map and coordinates");

    // Each rank's part of the files, coordinate text given the model's equations.
    MatrixEntries mass = read_part(ranks, o.mass, mf, o.mass_divisor, numbering.map.size());
    MatrixEntries stiff;
    if (o.uses_stiffness()) stiff = read_part(ranks, o.stiffness, kf, 1.0, numbering.map.size());
    const bool labels_only = !o.uses_stiffness() && numbering.kind == Numbering::labels &&
                             kf == MatrixFormat::coordinate_text && !o.stiffness.empty();
    if (labels_only) stiff = read_part(ranks, o.stiffness, kf, 1.0, 0);
    if (numbering.kind == Numbering::labels) {
        std::vector<const MatrixEntries*> parts = {&mass};
        if (o.uses_stiffness() || labels_only) parts.push_back(&stiff);
        settle_labels(ranks, o, gathered_label_map(ranks, parts), numbering);
    }
    if (labels_only) stiff = MatrixEntries();
    if (mf == MatrixFormat::coordinate_text)
        number_part(ranks, o, numbering, numbering.map, mass, true);
    if (o.uses_stiffness() && kf == MatrixFormat::coordinate_text)
        number_part(ranks, o, numbering, numbering.map, stiff, false);
    const bool mapped = numbering.mapped();
    DofMap map; // the model's
    if (numbering.renames(o))
        map = with_rotation_nodes(o, DofMap(numbering.map.dofs));
    else if (mapped)
        map = std::move(numbering.map);
    // What numbers the mass when it is read again.
    const DofMap& labels = numbering.renames(o) ? numbering.map : map;
    std::unique_ptr<DofNames> names;
    if (mapped) names = std::make_unique<DofNames>(map);
    stages.done("read the parts of the files");

    // The model's size, as quorvel-batch takes it.
    long long n = 0;
    together(ranks, [&] {
        if (mapped) {
            fit_map(o.mass, mass, map);
            if (o.uses_stiffness()) fit_map(o.stiffness, stiff, map);
            n = map.size();
            return;
        }
        n = model_size(o, mass, o.uses_stiffness() ? &stiff : nullptr);
        if (o.uses_stiffness() && o.node) check_node(o.node, n);
    });
    if (!mapped) map = six_per_node(n);
    report.mass_format = mass.description;
    report.stiffness_format = stiff.description;
    for (auto* m : {&mass, &stiff})
        report.notes.insert(report.notes.end(), m->notes.begin(), m->notes.end());

    // Each position on the rank that owns it, where the parts become symmetric matrices.
    const Owners own = owners(ranks, n);
    SymMatrix M, K;
    const bool mass_one = mass.one_triangle, stiff_one = stiff.one_triangle;
    M = assemble(ranks, own, std::move(mass.entries), mass_one);
    if (o.uses_stiffness()) K = assemble(ranks, own, std::move(stiff.entries), stiff_one);
    d.entries = gather_on_root(ranks, static_cast<double>(M.row.size() + K.row.size()));
    stages.done("assembled the parts of K and M");
    // The mass is read again once K22 is solved and its solver gone, so that it takes no room
    // beside the factorisation: read now for its refusals only, which come before a long run.
    const MatrixFigures mass_figures = whole_figures(ranks, M, mass_one);
    if (o.uses_stiffness()) M = SymMatrix();

    report.nodes = static_cast<long long>(map.nodes().size());
    Reduction r;
    r.n = n;
    r.node = o.node;
    r.engine = o.uses_stiffness() ? "distributed" : "geometry";
    together(ranks, [&] {
        if (!o.coordinates.empty()) reference_point(o, xyz, report);
    });
    // The nodes surveyed and the geometry of the checks, on every rank (each holds the map and
    // the coordinates).
    const std::unique_ptr<ModelGeometry> model_geometry = survey_model(o, mapped, map, xyz, report);

    if (o.uses_stiffness()) {
        // The six retained dofs: the node's, or a support set about the reference point.
        Retained kept;
        double D[6][6] = {};
        // A support set's motions are taken about a point in the body when the reference point
        // lies far from it, and M2 carried to the reference point, as quorvel-batch does.
        double near[3] = {};
        bool carried = false;
        together(ranks, [&] {
            if (o.node) {
                if (mapped) check_reference_node(map, o.modal_grids, o.node);
                for (int c = 0; c < 6; ++c)
                    kept.dof[static_cast<size_t>(c)] = map.equation(o.node, c + 1);
                report.reference = "node " + std::to_string(o.node);
            } else {
                carried = condensation_point(xyz, report.reference_point, near);
                const SupportSet s =
                    o.support.empty()
                        ? choose_support(map, xyz, o.modal_grids, near)
                        : given_support(o.support, map, xyz, o.modal_grids, near);
                kept.dof = s.equation;
                std::copy(&s.D[0][0], &s.D[0][0] + 36, &D[0][0]);
                report.support = s.text;
                report.support_condition = s.condition;
            }
            kept.mask.assign(static_cast<size_t>(n), 0);
            for (long long dof : kept.dof) kept.mask[static_cast<size_t>(dof)] = 1;
        });
        check_diagonal(ranks, own, K, kept,
                       mapped || !o.node ? "retained ones" : "reference node's");
        const big_vector<Triplet> coupling = coupling_on_root(ranks, K, kept, own);
        big_vector<double> B;
        if (ranks.root()) B = right_hand_sides(n, kept.dof, coupling);

        // K22 solved: by MUMPS, or by the iterative engine when asked, or by the automatic
        // choice when MUMPS's estimate does not fit and the coordinates give it its start.
        big_vector<double> X;
        const bool has_coordinates = !o.coordinates.empty();
        auto iterative = [&] {
            const std::string details = iterative_solution(
                ranks, K, own, kept, B,
                iterative_hints(map, !mapped, has_coordinates ? &xyz : nullptr, o.modal_grids,
                                kept.dof),
                X, d, [&] {
                    big_vector<double> Y;
                    DistributedFigures scratch;
                    std::vector<std::string> notes;
                    direct_solution(ranks, opt, K, own, kept, B, 1.0, Y, scratch, stages, notes);
                });
            r.engine = "iterative";
            stages.done("solved and refined the six columns (iterative, CG with multigrid)");
            stages.detail(details);
        };
        if (o.solver == RunRequest::iterative) {
            iterative();
        } else {
            try {
                if (!direct_solution(ranks, opt, K, own, kept, B,
                                     direct_share(o, has_coordinates), X, d, stages,
                                     report.notes)) {
                    d.peak_memory = gather_on_root(ranks, status_bytes("VmHWM"));
                    d.wall_time = std::chrono::duration<double>(Clock::now() - started).count();
                    return;
                }
            } catch (const Error& e) {
                if (!iterative_instead(o, has_coordinates, e, report.notes)) throw;
                d.solver = MumpsFigures(); // its analysis only: MUMPS did not solve K22
                iterative();
            }
        }
        r.solution_error = d.estimated_error;
        MatrixEntries again = read_part(ranks, o.mass, mf, o.mass_divisor, map.size());
        if (mf == MatrixFormat::coordinate_text)
            number_part(ranks, o, numbering, labels, again, true);
        M = assemble(ranks, own, std::move(again.entries), mass_one);
        stages.done("read the mass again");

        // T: the retained rows exactly the identity; onto a support set, the rigid-body motions,
        // column m of T D the support's share of rigid motion m.
        const size_t nn = static_cast<size_t>(n);
        if (ranks.root()) {
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j)
                    X[static_cast<size_t>(j) * nn +
                      static_cast<size_t>(kept.dof[static_cast<size_t>(i)])] = i == j ? 1.0 : 0.0;
            if (!o.node) X = support_motions(X, nn, D);
        }
        broadcast(ranks, X, nn * 6);
        r.T = std::move(X);

        // M2 = T^T M T and K T from each rank's part, summed over the ranks.
        project_sparse_mass(M, r);
        sum_over(ranks, &r.M2[0][0], 36);
        if (o.node) together(ranks, [&] { reference_node_to_basic(r, xyz, o.node, report); });
        if (carried) {
            const double offset[3] = {near[0] - report.reference_point[0],
                                      near[1] - report.reference_point[1],
                                      near[2] - report.reference_point[2]};
            carry_to_reference(r, offset);
        }
        big_vector<double> product(nn * 6);
        sym_multiply(K, r.T.data(), product.data(), 6);
        reduce_on_root(ranks, product);
        if (!ranks.root()) product = big_vector<double>(); // K T is the root's
        const MatrixFigures kf_all = whole_figures(ranks, K, stiff_one);
        // Each equation's component as quorvel-batch's checks take it, 0 where no rigid-body
        // motion moves it.
        const std::vector<int> components = motion_components(map, o.modal_grids);
        PenaltyDiagonals penalty = penalty_diagonals(
            K, &components, [&](long long v) { return sum_over(ranks, v); });
        penalty.count = sum_over(ranks, penalty.count);
        penalty.first = min_over(ranks, penalty.first < 0 ? LLONG_MAX : penalty.first);
        if (penalty.first == LLONG_MAX) penalty.first = -1;
        // The grounding check's K D, D's rows from the coordinates and T's for the equations
        // without a position.
        big_vector<double> motions, KD;
        if (model_geometry) {
            together(ranks, [&] { motions = grounding_motions(*model_geometry, &r); });
            KD = ordered_product(ranks, K, motions.data(), 6);
            if (!ranks.root()) motions = big_vector<double>();
        }
        stages.done("projected the mass");

        if (o.uses_geometry()) {
            const GeometricMass g =
                geometry(ranks, M, map, o.modal_grids, xyz, report.reference_point);
            if (ranks.root()) report_geometric_mass(map, o.modal_grids, xyz, g, report);
        }
        const std::vector<double> diagonal =
            o.uses_geometry() ? mass_diagonal(ranks, M) : std::vector<double>();
        together(ranks, [&] {
            if (!ranks.root()) return;
            check_finite_rigid_mass(r.M2, r.carried, report);
            check_finite_geometric_mass(report);
            report.n = n;
            report.engine = r.engine;
            std::copy(&r.M2[0][0], &r.M2[0][0] + 36, &report.computed_M2[0][0]);
            report.props = r.carried ? rigid_body_properties(r.M2, r.near_M2, r.near_offset)
                                     : rigid_body_properties(r.M2, false);
            const GroundingProduct grounding{motions, KD};
            report.checks =
                run_checks(kf_all, mass_figures, penalty, product, r, report.props, &components,
                           model_geometry.get(), model_geometry ? &grounding : nullptr);
            if (report.geometric()) {
                report.method_difference =
                    check_methods_agree(r.M2, report.geometric_M2, report.checks);
                check_mass_without_position(diagonal, map, report.survey, report.checks);
            }
        });
    } else {
        // The geometric method alone: D^T M D from each rank's part.
        const GeometricMass g = geometry(ranks, M, map, o.modal_grids, xyz, report.reference_point);
        const std::vector<double> diagonal = mass_diagonal(ranks, M);
        together(ranks, [&] {
            if (!ranks.root()) return;
            report.n = n;
            report.engine = r.engine;
            report_geometric_mass(map, o.modal_grids, xyz, g, report);
            std::copy(&g.M2[0][0], &g.M2[0][0] + 36, &report.computed_M2[0][0]);
            report.props = rigid_body_properties(report.geometric_M2, false);
            check_rigid_mass(report.props.M2, report.checks);
            check_properties(report.props, report.checks);
            check_mass_without_position(diagonal, map, report.survey, report.checks);
        });
    }
    stages.done("checks and properties");
    d.peak_memory = gather_on_root(ranks, status_bytes("VmHWM"));
    d.wall_time = std::chrono::duration<double>(Clock::now() - started).count();
}
