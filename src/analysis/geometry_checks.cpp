// The checks against the geometry and the rigid-body motions: grounding, T against D or the unit
// motions, the mass without a position, the two methods' agreement.
#include "analysis/geometry_checks.h"

#include "analysis/geometric.h"
#include "model/dof_naming.h"
#include "model/error.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// How many nodes the grounding check lists.
constexpr size_t listed_nodes = 10;

// A figure for ordering, NaN above everything.
double rank(double v) {
    return std::isnan(v) ? std::numeric_limits<double>::infinity() : v;
}

// The grounding check's rows of D against the stiffness it multiplies.
void require_rows(const ModelGeometry& g, long long stiffness) {
    const size_t n = g.survey.true_row.size();
    if (n != static_cast<size_t>(stiffness) || g.map.dofs.size() != n)
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a stiffness of " + std::to_string(stiffness) +
             " equations");
}

} // namespace

big_vector<double> grounding_motions(const ModelGeometry& g, const Reduction* r) {
    const std::vector<char>& truth = g.survey.true_row;
    const size_t n = truth.size();
    if (g.map.dofs.size() != n || (r && r->T.size() != 6 * n))
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a transformation of " +
             std::to_string(r ? r->T.size() / 6 : 0) + " rows");
    big_vector<double> D(n * 6, 0.0);
    Positions at(g.map, g.xyz);
    for (size_t k = 0; k < n; ++k) {
        if (truth[k]) {
            double d[6];
            rigid_row(g.map.dofs[k].component, at.of(k), at.axes_of(k), g.p, d);
            for (size_t j = 0; j < 6; ++j) D[j * n + k] = d[j];
        } else if (r) {
            for (size_t j = 0; j < 6; ++j) D[j * n + k] = r->T[j * n + k];
        }
    }
    return D;
}

GroundingMotions grounding_motions(const SymMatrix& K, const ModelGeometry& g, const Reduction* r) {
    require_rows(g, K.n);
    GroundingMotions m;
    m.D = grounding_motions(g, r);
    m.KD.resize(m.D.size());
    sym_multiply(K, m.D.data(), m.KD.data(), 6);
    return m;
}

void check_grounding(const SymMatrix& K, const ModelGeometry& g, const Reduction* r,
                     ModelChecks& checks) {
    const size_t n = static_cast<size_t>(K.n);
    const std::vector<char>& truth = g.survey.true_row;
    const GroundingMotions motions = grounding_motions(K, g, r);
    // Without T, a row that reaches an equation without a row of D misses that coupling.
    std::vector<char> beside;
    if (!r) {
        beside.assign(n, 0);
        for (size_t j = 0; j < n; ++j)
            for (int64_t e = K.colptr[j]; e < K.colptr[j + 1]; ++e) {
                const size_t i = static_cast<size_t>(K.row[static_cast<size_t>(e)]);
                if (!truth[j]) beside[i] = 1;
                if (!truth[i]) beside[j] = 1;
            }
    }
    check_grounding({motions.D, motions.KD, r ? nullptr : &beside}, K.max_abs, g, checks);
}

void check_grounding(const GroundingProduct& product, double k_max_abs, const ModelGeometry& g,
                     ModelChecks& checks) {
    const std::vector<char>& truth = g.survey.true_row;
    const size_t n = truth.size();
    if (product.D.size() != 6 * n || product.KD.size() != 6 * n ||
        (product.beside && product.beside->size() != n))
        fail("the grounding check has " + std::to_string(n) +
             " rows of the rigid-body motion for a product of " +
             std::to_string(product.KD.size() / 6) + " rows");
    const big_vector<double>& D = product.D;
    const big_vector<double>& R = product.KD;
    Grounding& out = checks.grounding;
    out = Grounding();
    out.done = true;
    out.rows_from_T = product.beside == nullptr;

    std::vector<long long> left_out_labels;
    for (size_t k = 0; k < n; ++k)
        if (!truth[k]) {
            ++out.left_out;
            left_out_labels.push_back(g.map.dofs[k].node);
        }
    std::sort(left_out_labels.begin(), left_out_labels.end());
    out.left_out_nodes =
        std::unique(left_out_labels.begin(), left_out_labels.end()) - left_out_labels.begin();
    double dmax[6];
    for (size_t j = 0; j < 6; ++j) {
        dmax[j] = 0.0;
        for (size_t k = 0; k < n; ++k) dmax[j] = std::fmax(dmax[j], std::fabs(D[j * n + k]));
    }
    const double kmax = k_max_abs > 0.0 ? k_max_abs : 1.0;
    const std::vector<char> none(product.beside ? 0 : n, 0);
    const std::vector<char>& beside = product.beside ? *product.beside : none;

    // Node by node: the equations of each label (true rows have a label of their own).
    std::vector<size_t> order;
    for (size_t k = 0; k < n; ++k)
        if (truth[k]) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return g.map.dofs[a].node < g.map.dofs[b].node; });
    std::vector<NodeForce> nodes;
    std::vector<size_t> where; // per node, the equation of its figure
    for (size_t a = 0; a < order.size();) {
        const long long label = g.map.dofs[order[a]].node;
        NodeForce f;
        f.node = label;
        size_t worst = order[a];
        for (; a < order.size() && g.map.dofs[order[a]].node == label; ++a) {
            const size_t k = order[a];
            if (beside[k]) f.beside_left_out = true;
            for (size_t j = 0; j < 6; ++j) {
                if (dmax[j] == 0.0) continue;
                const double v = std::fabs(R[j * n + k]) / (kmax * dmax[j]);
                if (v > f.value || (std::isnan(v) && !std::isnan(f.value))) {
                    f.value = v;
                    f.motion = static_cast<int>(j);
                    worst = k;
                }
            }
        }
        nodes.push_back(f);
        where.push_back(worst);
        out.figures.push_back({f.node, f.value});
    }

    Check c = make_check("grounding", "grounding: rigid-body forces K D by node", 1e-8);
    long long top = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].beside_left_out) {
            ++out.beside_left_out;
            continue;
        }
        if (top < 0 || rank(nodes[i].value) > rank(c.value)) {
            c.value = nodes[i].value;
            top = static_cast<long long>(i);
        }
    }
    // The nodes in the figure first, the largest first; ties by label.
    std::vector<size_t> listed(nodes.size());
    for (size_t i = 0; i < listed.size(); ++i) listed[i] = i;
    const size_t keep = std::min(listed_nodes, listed.size());
    std::partial_sort(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(keep),
                      listed.end(), [&](size_t a, size_t b) {
                          const NodeForce &x = nodes[a], &y = nodes[b];
                          if (x.beside_left_out != y.beside_left_out) return !x.beside_left_out;
                          if (rank(x.value) != rank(y.value)) return rank(x.value) > rank(y.value);
                          return x.node < y.node;
                      });
    for (size_t i = 0; i < keep; ++i) {
        NodeForce f = nodes[listed[i]];
        f.equation = dof_name(static_cast<long long>(where[listed[i]]));
        out.largest.push_back(f);
    }
    if (top >= 0)
        c.detail = "largest at " +
                   dof_name(static_cast<long long>(where[static_cast<size_t>(top)])) + " in the " +
                   rigid_motion_name(nodes[static_cast<size_t>(top)].motion);
    else
        c.detail = "no node with coordinates and a label of its own to check";
    add_check(checks, c);
}

void check_rigid_motion(const Reduction& r, const ModelGeometry& g, ModelChecks& checks) {
    const size_t n = static_cast<size_t>(r.n);
    const std::vector<char>& truth = g.survey.true_row;
    if (truth.size() != n || r.T.size() != 6 * n || g.map.dofs.size() != n)
        fail("the rigid-motion check has " + std::to_string(truth.size()) +
             " rows of the rigid-body motion for a transformation of " + std::to_string(n) +
             " equations");
    // The lengths that make the figure free of units: the largest distance from the reference
    // point (a unit rotation's largest displacement) and the extent of the model (over which a
    // rotation error moves the nodes apart).
    Positions at(g.map, g.xyz);
    double lo[3], hi[3], far = 0.0;
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
        if (!truth[k]) continue;
        const double* x = at.of(k);
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            lo[i] = any ? std::fmin(lo[i], x[i]) : x[i];
            hi[i] = any ? std::fmax(hi[i], x[i]) : x[i];
            d2 += (x[i] - g.p[i]) * (x[i] - g.p[i]);
        }
        any = true;
        far = std::fmax(far, std::sqrt(d2));
    }
    double extent = 0.0;
    if (any)
        extent = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double reach = far > 0.0 ? std::fmax(far, extent) : extent > 0.0 ? extent : 1.0;
    if (extent == 0.0) extent = reach;

    Check c = make_check("rigid_motion", "rigid-body motion against the geometry", 1e-3);
    long long worst = -1;
    int worst_motion = 0;
    std::vector<NodeFigure> by_equation; // each equation compared, its largest deviation
    for (size_t k = 0; k < n; ++k) {
        const DofLabel& label = g.map.dofs[k];
        // An internal dof, a scalar point or a modal coordinate: nothing known of its motion.
        if (!truth[k] && (label.node < 1 || g.survey.without_motion(k))) continue;
        double d[6];
        // A unit translation moves every node alike: its column of D needs no position (nor
        // axes, which come with the coordinates).
        if (truth[k])
            rigid_row(label.component, at.of(k), at.axes_of(k), g.p, d);
        else
            rigid_row(label.component, g.p, g.p, d);
        const bool rotation = label.component > 3;
        NodeFigure figure{label.node, 0.0};
        for (size_t j = 0; j < (truth[k] ? 6u : 3u); ++j) {
            const double deviation = std::fabs(r.T[j * n + k] - d[j]);
            const double v = j < 3 ? (rotation ? deviation * extent : deviation)
                                   : (rotation ? deviation : deviation / reach);
            if (v > figure.value || (std::isnan(v) && !std::isnan(figure.value))) figure.value = v;
            if (v > c.value || (std::isnan(v) && !std::isnan(c.value))) {
                c.value = v;
                worst = static_cast<long long>(k);
                worst_motion = static_cast<int>(j);
            }
        }
        by_equation.push_back(figure);
    }
    // Node by node: the largest over its equations.
    std::stable_sort(by_equation.begin(), by_equation.end(),
                     [](const NodeFigure& a, const NodeFigure& b) { return a.node < b.node; });
    std::vector<NodeFigure>& by_node = checks.rigid_motion_by_node;
    by_node.clear();
    for (const NodeFigure& f : by_equation)
        if (!by_node.empty() && by_node.back().node == f.node) {
            NodeFigure& last = by_node.back();
            if (f.value > last.value || (std::isnan(f.value) && !std::isnan(last.value)))
                last.value = f.value;
        } else {
            by_node.push_back(f);
        }
    if (worst >= 0)
        c.detail = "largest at " + dof_name(worst) + " in the " + rigid_motion_name(worst_motion);
    add_check(checks, c);
}

void check_unit_motions(const Reduction& r, const std::vector<int>* components,
                        ModelChecks& checks) {
    const size_t n = static_cast<size_t>(r.n);
    Check motion = make_check("translational_motion", "translational rigid-body motion", 1e-3);
    largest_entry(motion, 3, n, [&](int j, size_t k) {
        const int component = components ? (*components)[k] : static_cast<int>(k % 6) + 1;
        if (component == 0) return 0.0; // no rigid-body motion: nothing to compare
        return std::fabs(r.T[j * n + k] - (component == j + 1 ? 1.0 : 0.0));
    });
    add_check(checks, motion);
    // The rotation columns carry the inertia: a unit rotation turns every node's rotation
    // dofs alike, whatever the coordinates, so their rows are compared with it (the
    // translation rows of a rotation column need the coordinates).
    Check turning = make_check("rotational_motion", "rotational rigid-body motion", 1e-3);
    bool rotations = false;
    largest_entry(turning, 6, n, [&](int j, size_t k) {
        const int component = components ? (*components)[k] : static_cast<int>(k % 6) + 1;
        if (j < 3 || component < 4) return 0.0;
        rotations = true;
        return std::fabs(r.T[j * n + k] - (component == j + 1 ? 1.0 : 0.0));
    });
    if (rotations) add_check(checks, turning);
}

void check_mass_without_position(const std::vector<double>& diagonal, const DofMap& map,
                                 const NodeSurvey& survey, ModelChecks& checks) {
    const size_t n = diagonal.size();
    if (map.dofs.size() != n || survey.true_row.size() != n)
        fail("the check of the mass without a position has " + std::to_string(n) +
             " diagonal terms for a dof map of " + std::to_string(map.dofs.size()) +
             " equations and a survey of " + std::to_string(survey.true_row.size()));
    Check c = make_check("mass_without_position", "mass on equations without a position", 1e-12);
    // [0] translations, [1] rotations: all their mass, and that without a position.
    double total[2] = {0.0, 0.0}, unplaced[2] = {0.0, 0.0};
    long long equations = 0;
    std::vector<long long> nodes; // the labels carrying it, in the order of the equations
    for (size_t k = 0; k < n; ++k) {
        // A dof without rigid-body motion is rightly left out of D^T M D.
        if (survey.without_motion(k)) continue;
        const int kind = map.dofs[k].component > 3 ? 1 : 0;
        const double m = std::fabs(diagonal[k]);
        total[kind] += m;
        if (survey.true_row[k] || m == 0.0) continue;
        unplaced[kind] += m;
        ++equations;
        const long long label = map.dofs[k].node;
        if (std::find(nodes.begin(), nodes.end(), label) == nodes.end()) nodes.push_back(label);
    }
    int worst = 0;
    for (int kind = 0; kind < 2; ++kind) {
        const double share = total[kind] > 0.0 ? unplaced[kind] / total[kind] : 0.0;
        if (share > c.value || std::isnan(share)) {
            c.value = share;
            worst = kind;
        }
    }
    if (equations > 0) {
        c.detail = std::string("largest among the ") + (worst == 0 ? "translations" : "rotations") +
                   "; mass on " + std::to_string(equations) +
                   (equations == 1 ? " equation" : " equations") + " of " +
                   std::to_string(nodes.size()) + (nodes.size() == 1 ? " node" : " nodes") +
                   " internal, without coordinates or of a repeated label:";
        for (size_t i = 0; i < nodes.size() && i < nodes_named; ++i)
            c.detail += std::string(i ? ", " : " ") + (nodes[i] < 0 ? "internal node " : "node ") +
                        std::to_string(nodes[i]);
        if (nodes.size() > nodes_named) c.detail += ", ...";
    } else {
        c.detail = "share of the diagonal of M on equations the geometry cannot place";
    }
    add_check(checks, c);
}

std::vector<double> diagonal_of(const SymMatrix& A) {
    std::vector<double> d(static_cast<size_t>(A.n), 0.0);
    for (size_t c = 0; c < d.size(); ++c) {
        // Rows are sorted in a column: the diagonal, when stored, is the column's last entry.
        const int64_t last = A.colptr[c + 1] - 1;
        if (last >= A.colptr[c] && A.row[static_cast<size_t>(last)] == static_cast<int64_t>(c))
            d[c] = A.val[static_cast<size_t>(last)];
    }
    return d;
}

double check_methods_agree(const double M2[6][6], const double G[6][6], ModelChecks& checks) {
    Check c = make_check("methods_agree", "stiffness and geometric methods agree", 1e-6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            const double scale = std::sqrt(std::fabs(G[i][i] * G[j][j]));
            const double d = std::fabs(M2[i][j] - G[i][j]);
            const double v = scale > 0.0 ? d / scale
                             : d > 0.0   ? std::numeric_limits<double>::infinity()
                                         : 0.0;
            if (v > c.value || std::isnan(v)) c.value = v;
        }
    c.detail = "max |M2_ij - G_ij| / sqrt(G_ii G_jj), G = D^T M D from the coordinates";
    add_check(checks, c);
    return c.value;
}
