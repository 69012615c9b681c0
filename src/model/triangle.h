// Whether a matrix's entries hold one triangle of a symmetric matrix or the whole of it: one rule
// for coordinate text (quorvel-batch's reader and quorvel-mpi's parts of it) and the Python
// module's arrays.
//
// The entries are seen by blocks: a coordinate text file's node blocks (row node, column node),
// an array's single positions. A writer that gives an explicit zero says what the matrix holds
// there, so zeros count as given. The entries hold one triangle when no off-diagonal block is
// given together with its mirror image; each entry whose mirror position then holds nothing
// stands for both (build_symmetric), whichever side of the diagonal it lies on. Otherwise they
// are the whole matrix, and an entry without its mirror faces a zero there, which the symmetry
// check measures. A symmetric matrix written whole gives the mirror of every block it gives, and
// a triangle gives none, in whatever order its writer numbered the nodes (a solver's order is
// not that of its labels), so neither is ever taken for the other; the diagonal blocks, which a
// writer of one triangle may give whole, tell nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <vector>

// An off-diagonal block kept by its upper position (lo < hi), with the side it was given on.
struct TriangleBlock {
    long long lo, hi;
    bool below; // given as (hi, lo)
    auto operator<=>(const TriangleBlock&) const = default;
};

// Whether sorted, distinct blocks hold a block together with its mirror image.
bool holds_a_mirror_pair(const std::vector<TriangleBlock>& sorted);

// The blocks of a matrix's entries, noted one entry at a time.
class TriangleSurvey {
  public:
    // Notes an entry of block (row, col), an explicit zero too.
    void add(long long row, long long col) {
        if (row == col || mirrored_) return;
        const TriangleBlock b = row < col ? TriangleBlock{row, col, false}
                                          : TriangleBlock{col, row, true};
        if (b == last_) return; // the entries of a block mostly come together
        last_ = b;
        blocks_.push_back(b);
        if (blocks_.size() >= 2 * kept_) compact();
    }
    // Whether the blocks noted hold one triangle.
    bool one_triangle() {
        compact();
        return !mirrored_;
    }
    // The distinct off-diagonal blocks noted, sorted (none once a block and its mirror are
    // found), for a matrix read in parts.
    const std::vector<TriangleBlock>& blocks() {
        compact();
        return blocks_;
    }

  private:
    // Sorts the blocks and drops the repeats, so that memory follows the distinct blocks.
    void compact();

    std::vector<TriangleBlock> blocks_;
    size_t kept_ = 4096; // the blocks are compacted when twice as many
    TriangleBlock last_{0, 0, false};
    bool mirrored_ = false;
};
