// The figures of a picture of the model, node by node.
#include "analysis/node_fields.h"

#include "model/error.h"

#include <algorithm>
#include <cmath>

namespace {

// The place of `label` in f.labels, or -1.
long long place_of(const NodeFields& f, long long label) {
    const auto at = std::lower_bound(f.labels.begin(), f.labels.end(), label);
    return at != f.labels.end() && *at == label ? at - f.labels.begin() : -1;
}

} // namespace

NodeFields model_nodes(const DofMap& map, const NodeCoordinates& xyz) {
    NodeFields f;
    f.done = true;
    for (long long label : map.nodes()) {
        const double* x = xyz.find(label);
        if (!x) continue;
        f.labels.push_back(label);
        f.points.push_back({x[0], x[1], x[2]});
    }
    return f;
}

void add_node_masses(NodeFields& f, const SymMatrix& M, const double* X, const DofMap& map) {
    const size_t n = static_cast<size_t>(M.n);
    if (map.dofs.size() != n) fail("the nodes' masses have a dof map of " +
                                   std::to_string(map.dofs.size()) + " equations for a mass of " +
                                   std::to_string(n));
    std::vector<double> Y(n * 3);
    sym_multiply(M, X, Y.data(), 3);
    NodeField mass{"mass", 1, std::vector<double>(f.labels.size(), 0.0)};
    for (size_t k = 0; k < n; ++k) {
        const long long at = place_of(f, map.dofs[k].node);
        if (at < 0) continue;
        double sum = 0.0;
        for (size_t a = 0; a < 3; ++a) sum += X[a * n + k] * Y[a * n + k];
        mass.values[static_cast<size_t>(at)] += sum / 3.0;
    }
    f.fields.push_back(std::move(mass));
}

void add_node_figures(NodeFields& f, const std::string& name,
                      const std::vector<NodeFigure>& figures) {
    NodeField field{name, 1, std::vector<double>(f.labels.size(), not_checked)};
    for (const NodeFigure& figure : figures) {
        const long long at = place_of(f, figure.node);
        if (at >= 0) field.values[static_cast<size_t>(at)] = figure.value;
    }
    f.fields.push_back(std::move(field));
}

void add_mechanisms(NodeFields& f, const MechanismFound& m, const DofMap& map,
                    const NodeCoordinates& xyz) {
    const size_t n = map.dofs.size();
    if (m.motions.size() != static_cast<size_t>(m.mechanisms) * n)
        fail("the mechanisms' motions have " + std::to_string(m.motions.size()) +
             " values for a dof map of " + std::to_string(n) + " equations");
    for (size_t j = 0; j < static_cast<size_t>(m.mechanisms); ++j) {
        const double* x = &m.motions[j * n];
        NodeField field{j == 0 ? "mechanism" : "mechanism_" + std::to_string(j + 1), 3,
                        std::vector<double>(3 * f.labels.size(), 0.0)};
        for (size_t k = 0; k < n; ++k) {
            const DofLabel& d = map.dofs[k];
            if (d.component < 1 || d.component > 3) continue;
            const long long at = place_of(f, d.node);
            if (at < 0) continue;
            // Along the node's displacement axis, in the basic frame.
            const NodeAxes* axes = xyz.axes_of(d.node);
            for (size_t i = 0; i < 3; ++i) {
                const double e = axes ? axes->e[d.component - 1][i] : (i + 1 == static_cast<size_t>(d.component) ? 1.0 : 0.0);
                field.values[3 * static_cast<size_t>(at) + i] += x[k] * e;
            }
        }
        // The node that moves most moves by 1, its largest component positive.
        double most = 0.0;
        size_t where = 0;
        for (size_t p = 0; p < f.labels.size(); ++p) {
            const double* v = &field.values[3 * p];
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (length > most) most = length, where = p;
        }
        if (most > 0.0) {
            const double* v = &field.values[3 * where];
            size_t c = 0;
            for (size_t i = 1; i < 3; ++i)
                if (std::fabs(v[i]) > std::fabs(v[c])) c = i;
            const double scale = (v[c] < 0.0 ? -1.0 : 1.0) / most;
            for (double& value : field.values) value *= scale;
        }
        f.fields.push_back(std::move(field));
    }
}
