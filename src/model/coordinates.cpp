// Node coordinates by label: sorted once, looked up by binary search.
#include "model/coordinates.h"

#include <algorithm>
#include <numeric>

bool NodeCoordinates::arrange(size_t& conflict) {
    std::vector<size_t> order(points.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return points[a].label < points[b].label; });
    std::vector<NodePoint> sorted;
    sorted.reserve(points.size());
    size_t kept = 0; // index in the given order of the point `sorted.back()` came from
    for (const size_t k : order) {
        const NodePoint& q = points[k];
        if (!sorted.empty() && sorted.back().label == q.label) {
            const NodePoint& s = sorted.back();
            if (s.x[0] != q.x[0] || s.x[1] != q.x[1] || s.x[2] != q.x[2]) {
                conflict = std::max(k, kept);
                return false;
            }
            continue;
        }
        sorted.push_back(q);
        kept = k;
    }
    sorted.shrink_to_fit();
    points = std::move(sorted);
    return true;
}

long long NodeCoordinates::index(long long label) const {
    const auto it = std::lower_bound(points.begin(), points.end(), label,
                                     [](const NodePoint& q, long long l) { return q.label < l; });
    return it != points.end() && it->label == label ? it - points.begin() : -1;
}

const double* NodeCoordinates::find(long long label) const {
    const long long k = index(label);
    return k < 0 ? nullptr : points[static_cast<size_t>(k)].x;
}
