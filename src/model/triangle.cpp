// One rule for one triangle or both: a block and its mirror image given together.
#include "model/triangle.h"

#include <algorithm>

bool holds_a_mirror_pair(const std::vector<TriangleBlock>& sorted) {
    // Sorted by (lo, hi, below), a block and its mirror stand next to each other.
    for (size_t k = 1; k < sorted.size(); ++k)
        if (sorted[k].lo == sorted[k - 1].lo && sorted[k].hi == sorted[k - 1].hi) return true;
    return false;
}

void TriangleSurvey::compact() {
    if (mirrored_) return;
    std::sort(blocks_.begin(), blocks_.end());
    blocks_.erase(std::unique(blocks_.begin(), blocks_.end()), blocks_.end());
    if (holds_a_mirror_pair(blocks_)) {
        mirrored_ = true;
        blocks_ = std::vector<TriangleBlock>();
        return;
    }
    kept_ = std::max(kept_, blocks_.size());
}
