// The dense text format's reading rules, shared by the interactive program and quorvel-batch.
#include "input/dense_rules.h"

#include <cfloat>
#include <cmath>

long long square_side(long long count) {
    long long n = static_cast<long long>(std::sqrt(static_cast<double>(count)));
    while (n > 0 && n * n > count) --n;
    while ((n + 1) * (n + 1) <= count) ++n;
    return n;
}

float to_single(double x) {
    constexpr double midpoint = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
    if (std::isnan(x) || std::fabs(x) <= static_cast<double>(FLT_MAX)) return static_cast<float>(x);
    float big = std::fabs(x) < midpoint ? FLT_MAX : HUGE_VALF;
    return std::signbit(x) ? -big : big;
}

void DenseMassList::add(long long index, double value) {
    if (!std::isfinite(value)) {
        if (first_not_finite < 0) first_not_finite = index;
        return;
    }
    if (!(std::fabs(value) > 1e-12)) return;
    const float single = to_single(value / divisor);
    if (std::isinf(single) && first_too_large < 0) first_too_large = index;
    entries.push_back({static_cast<int>(index), 0, single});
}

DenseMassList::Refused DenseMassList::first_refused(long long values) const {
    const bool too_large = first_too_large >= 0 && first_too_large < values;
    const bool not_finite_value = first_not_finite >= 0 && first_not_finite < values;
    if (too_large && (!not_finite_value || first_too_large < first_not_finite))
        return {too_large_for_single, first_too_large};
    if (not_finite_value) return {not_finite, first_not_finite};
    return {none, -1};
}

std::vector<MassEntry> DenseMassList::take(int n) {
    const long long values = static_cast<long long>(n) * n;
    size_t kept = 0;
    while (kept < entries.size() && entries[kept].row < values) {
        MassEntry& e = entries[kept++];
        e.column = static_cast<int>(e.row % n);
        e.row = static_cast<int>(e.row / n);
    }
    entries.resize(kept);
    entries.shrink_to_fit();
    return std::move(entries);
}
