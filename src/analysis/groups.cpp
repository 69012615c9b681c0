// Mass properties by group: one product M X, then each equation's rows added to its group.
#include "analysis/groups.h"

#include "analysis/properties.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Which groups hold a node, and how much of it.
class Holders {
  public:
    explicit Holders(const std::vector<NodeGroup>& groups) : none_(groups.size()) {
        for (size_t g = 0; g < groups.size(); ++g) {
            for (const auto& [first, last] : groups[g].ranges) whole_.push_back({first, last, g});
            for (const NodeGroup::Part& p : groups[g].parts) parts_.push_back({p, g});
        }
        std::sort(whole_.begin(), whole_.end(),
                  [](const Range& a, const Range& b) { return a.first < b.first; });
        std::sort(parts_.begin(), parts_.end(), [](const Held& a, const Held& b) {
            return a.part.label < b.part.label;
        });
    }

    // The groups holding `label` with their weights, the group past the last for what none
    // holds; whether the node is shared (held in part).
    bool of(long long label, std::vector<std::pair<size_t, double>>& out) const {
        out.clear();
        auto at = std::upper_bound(whole_.begin(), whole_.end(), label,
                                   [](long long v, const Range& r) { return v < r.first; });
        if (at != whole_.begin() && (--at)->last >= label) {
            out.push_back({at->group, 1.0});
            return false;
        }
        auto p = std::lower_bound(parts_.begin(), parts_.end(), label,
                                  [](const Held& h, long long v) { return h.part.label < v; });
        if (p == parts_.end() || p->part.label != label) {
            out.push_back({none_, 1.0});
            return false;
        }
        const int around = p->part.around;
        int taken = 0; // of the elements around it, those of the groups
        for (; p != parts_.end() && p->part.label == label; ++p) {
            out.push_back({p->group, p->part.elements / double(around)});
            taken += p->part.elements;
        }
        if (taken < around) out.push_back({none_, (around - taken) / double(around)});
        return true;
    }

  private:
    struct Range {
        long long first, last;
        size_t group;
    };
    struct Held {
        NodeGroup::Part part;
        size_t group;
    };
    size_t none_;
    std::vector<Range> whole_;
    std::vector<Held> parts_;
};

} // namespace

GroupReport group_figures(const SymMatrix& M, const double* X, const DofMap& map,
                          const std::vector<NodeGroup>& groups, const double M2[6][6],
                          const double model_cg[3], const std::string& motions) {
    const size_t n = static_cast<size_t>(M.n);
    std::vector<double> Y(n * 6);
    sym_multiply(M, X, Y.data(), 6);

    const Holders holders(groups);
    GroupReport out;
    out.done = true;
    out.motions = motions;
    out.groups.resize(groups.size() + 1);
    for (size_t g = 0; g < groups.size(); ++g) out.groups[g].name = groups[g].name;
    out.groups.back().name = "(in no group)";
    std::vector<std::vector<long long>> shared(out.groups.size()); // each group's shared nodes
    std::vector<long long> all_shared;
    std::vector<std::pair<size_t, double>> held;
    for (size_t k = 0; k < n; ++k) {
        const long long label = map.dofs[k].node;
        const bool is_shared = holders.of(label, held);
        double row[6][6];
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b)
                row[a][b] = 0.5 * (X[a * n + k] * Y[b * n + k] + Y[a * n + k] * X[b * n + k]);
        const double mass = (row[0][0] + row[1][1] + row[2][2]) / 3.0;
        for (const auto& [g, weight] : held) {
            GroupFigures& f = out.groups[g];
            ++f.equations;
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < 6; ++b) f.M2[a][b] += weight * row[a][b];
            if (!is_shared) continue;
            f.shared_mass += weight * mass;
            f.mass_on_shared_nodes += mass;
            shared[g].push_back(label);
        }
        if (is_shared) {
            out.mass_on_shared_nodes += mass;
            all_shared.push_back(label);
        }
    }
    // (A node's equations need not be together in the numbering.)
    auto distinct = [](std::vector<long long>& labels) {
        std::sort(labels.begin(), labels.end());
        return static_cast<long long>(std::unique(labels.begin(), labels.end()) - labels.begin());
    };
    for (size_t g = 0; g < out.groups.size(); ++g) out.groups[g].shared_nodes = distinct(shared[g]);
    out.shared_nodes = distinct(all_shared);
    if (out.groups.back().equations == 0) out.groups.pop_back();

    const double total = (M2[0][0] + M2[1][1] + M2[2][2]) / 3.0;
    out.model_mass = total;
    double sum[6][6] = {};
    for (GroupFigures& g : out.groups) {
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) sum[a][b] += g.M2[a][b];
        g.mass = (g.M2[0][0] + g.M2[1][1] + g.M2[2][2]) / 3.0;
        g.share = g.mass / total;
        const RigidBodyProperties p = rigid_body_properties(g.M2, false);
        const bool massive = g.mass > 0.0;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        g.cg[0] = massive ? p.p.xg : nan;
        g.cg[1] = massive ? p.p.yg : nan;
        g.cg[2] = massive ? p.p.zg : nan;
        // From its own centre of gravity to the model's: I + m (|d|^2 E - d d^T), the tensor
        // convention of the inertia about the centre of gravity.
        double d[3], d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            d[i] = g.cg[i] - model_cg[i];
            d2 += d[i] * d[i];
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                g.inertia_own_cg[i][j] = massive ? p.p.I[i][j] : nan;
                g.inertia_model_cg[i][j] =
                    massive ? p.p.I[i][j] + g.mass * ((i == j ? d2 : 0.0) - d[i] * d[j]) : nan;
            }
    }
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) {
            const double scale = std::sqrt(std::fabs(M2[a][a] * M2[b][b]));
            if (scale > 0.0)
                out.sum_difference =
                    std::fmax(out.sum_difference, std::fabs(sum[a][b] - M2[a][b]) / scale);
        }
    return out;
}
