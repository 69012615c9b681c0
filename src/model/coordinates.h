// Node coordinates by label, for the nodes given only (any label, however large).
#pragma once

#include <cstddef>
#include <vector>

struct NodePoint {
    long long label = 0;
    double x[3] = {0.0, 0.0, 0.0};
};

// Coordinates by node label, held for the nodes given only (any label, however large).
struct NodeCoordinates {
    std::vector<NodePoint> points; // ascending labels, each once

    // Sorts `points` by label. A label given twice must carry the same coordinates both times
    // (kept once); otherwise false, `points` left as given and `conflict` the index of the later
    // of two that differ.
    bool arrange(size_t& conflict);
    // The coordinates of `label`, or nullptr; its place in `points`, or -1.
    const double* find(long long label) const;
    long long index(long long label) const;
    size_t size() const { return points.size(); }
    size_t bytes() const { return points.capacity() * sizeof(NodePoint); } // memory held
};
