// The fast inverse against the plain loops, bit for bit: the reduced working copy, the inverse
// and the returned step, for every kind of matrix and sizes that cross every block boundary.
#include "reference_inverse.h"

#include "reduction/inverse_kernels.h"
#include "reduction/reduction.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Kind {
    dense,          // uniform in (-1, 1)
    dominant,       // symmetric, heavy diagonal: few exchanges in the elimination
    banded,         // zero outside a band, rows shuffled
    integers,       // small integers: ties in the row search, exact cancellations, singular
    signed_zeros,   // a third of the entries +0 or -0
    near_flush,     // magnitudes from 1e-13 to 10, some exactly at the flush limit
    growing_column, // columns that grow downwards: an exchange at every row of the search
    duplicate_row,  // singular: two equal rows
    dependent_last, // singular: the last row the sum of the others
    huge,           // magnitudes near the top of the range: overflow is possible
    overflowing,    // upper triangular, small pivots: the back substitution overflows
    not_finite,     // one infinite entry
};

const char* name(Kind k) {
    switch (k) {
    case Kind::dense:
        return "dense";
    case Kind::dominant:
        return "dominant";
    case Kind::banded:
        return "banded";
    case Kind::integers:
        return "integers";
    case Kind::signed_zeros:
        return "signed_zeros";
    case Kind::near_flush:
        return "near_flush";
    case Kind::growing_column:
        return "growing_column";
    case Kind::duplicate_row:
        return "duplicate_row";
    case Kind::dependent_last:
        return "dependent_last";
    case Kind::huge:
        return "huge";
    case Kind::overflowing:
        return "overflowing";
    case Kind::not_finite:
        return "not_finite";
    }
    return "?";
}

std::vector<double> make(Kind kind, int m, unsigned seed) {
    std::mt19937_64 rng(seed * 7919u + static_cast<unsigned>(m));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const size_t w = static_cast<size_t>(m);
    std::vector<double> a(w * w, 0.0);
    auto at = [&](int r, int c) -> double& { return a[static_cast<size_t>(r) * w + c]; };
    switch (kind) {
    case Kind::dense:
    case Kind::duplicate_row:
    case Kind::dependent_last:
    case Kind::not_finite:
        for (double& v : a) v = unit(rng);
        break;
    case Kind::dominant:
        for (int r = 0; r < m; ++r)
            for (int c = 0; c <= r; ++c) at(r, c) = at(c, r) = r == c ? m + unit(rng) : unit(rng);
        break;
    case Kind::banded: {
        const int band = 1 + m / 8;
        for (int r = 0; r < m; ++r)
            for (int c = std::max(0, r - band); c < std::min(m, r + band + 1); ++c)
                at(r, c) = r == c ? 4.0 + unit(rng) : unit(rng);
        // A shuffle of the rows keeps the band in the columns; the ordering pass undoes part of it.
        for (int r = m - 1; r > 0; --r) {
            const int s = static_cast<int>(rng() % static_cast<unsigned long long>(r + 1));
            std::swap_ranges(&at(r, 0), &at(r, 0) + m, &at(s, 0));
        }
        break;
    }
    case Kind::integers:
        for (double& v : a) v = static_cast<double>(static_cast<int>(rng() % 5) - 2);
        break;
    case Kind::signed_zeros:
        for (double& v : a) {
            const unsigned pick = static_cast<unsigned>(rng() % 6);
            v = pick == 0 ? 0.0 : pick == 1 ? -0.0 : unit(rng);
        }
        break;
    case Kind::near_flush:
        for (double& v : a) {
            const unsigned pick = static_cast<unsigned>(rng() % 8);
            const double sign = rng() % 2 ? -1.0 : 1.0;
            if (pick == 0)
                v = sign * 1e-10;
            else if (pick == 1)
                v = sign * std::nextafter(1e-10, 1.0);
            else if (pick == 2)
                v = sign * std::nextafter(1e-10, 0.0);
            else
                v = sign * std::pow(10.0, -13.0 + 14.0 * (unit(rng) + 1.0) / 2.0);
        }
        break;
    case Kind::growing_column:
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c) at(r, c) = (r + 1.0) * (1.0 + 0.25 * unit(rng)) + c;
        break;
    case Kind::huge:
        for (double& v : a) v = unit(rng) * 1e305;
        break;
    case Kind::overflowing:
        for (int r = 0; r < m; ++r)
            for (int c = r; c < m; ++c)
                at(r, c) = r == c ? (2.0 + unit(rng)) * 1e-9 : unit(rng) * 1e5;
        break;
    }
    if (kind == Kind::duplicate_row && m > 1) {
        const int r = static_cast<int>(rng() % w),
                  s = (r + 1 + static_cast<int>(rng() % (w - 1))) % m;
        std::copy(&at(r, 0), &at(r, 0) + m, &at(s, 0));
    }
    if (kind == Kind::dependent_last && m > 1)
        for (int c = 0; c < m; ++c) {
            double sum = 0.0;
            for (int r = 0; r + 1 < m; ++r) sum += at(r, c);
            at(m - 1, c) = sum;
        }
    if (kind == Kind::not_finite) at(m / 2, m / 3) = (seed % 2 ? -1 : 1) * HUGE_VAL;
    return a;
}

// First differing element, for the failure message.
std::string first_difference(const std::vector<double>& got, const std::vector<double>& want, int m,
                             const char* what) {
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(double)) != 0)
            return std::string(what) + "[" + std::to_string(i / m) + "][" + std::to_string(i % m) +
                   "]: " + std::to_string(got[i]) + " (" + std::to_string(std::signbit(got[i])) +
                   ") instead of " + std::to_string(want[i]) + " (" +
                   std::to_string(std::signbit(want[i])) + ")";
    return "";
}

// Runs both inverses on the same matrix and compares everything they leave.
void expect_same(const InverseKernels& kernels, Kind kind, int m, unsigned seed) {
    SCOPED_TRACE(std::string(name(kind)) + " m=" + std::to_string(m) +
                 " seed=" + std::to_string(seed) + " lanes=" + std::to_string(kernels.lanes));
    const std::vector<double> k22 = make(kind, m, seed);
    std::vector<double> a_ref = k22, a_fast = k22;
    std::vector<double> inv_ref(k22.size(), 7.0), inv_fast(k22.size(), 7.0);
    const int ret_ref = reference_inverse(a_ref.data(), inv_ref.data(), m);
    const int ret_fast = inverse_with(kernels, a_fast.data(), inv_fast.data(), m);
    EXPECT_EQ(ret_fast, ret_ref);
    EXPECT_EQ(first_difference(a_fast, a_ref, m, "a"), "");
    EXPECT_EQ(first_difference(inv_fast, inv_ref, m, "inv"), "");
}

// Each set of kernels, with what the processor needs to run it.
struct KernelSet {
    const char* name;
    const InverseKernels* kernels;
    const char* needs;
};

void PrintTo(const KernelSet& k, std::ostream* os) {
    *os << k.name;
}

const KernelSet kernel_sets[] = {
    {"Base", &inverse_kernels_base, ""},
    {"Avx2", &inverse_kernels_avx2, "AVX2"},
    {"Avx512", &inverse_kernels_avx512, "AVX-512 (F and DQ)"},
};

class Kernels : public testing::TestWithParam<KernelSet> {
  protected:
    void SetUp() override {
        if (!kernels_supported(*GetParam().kernels))
            GTEST_SKIP() << "this processor lacks " << GetParam().needs << ": the "
                         << GetParam().name << " kernels cannot run here and are not checked";
    }
};

const Kind all_kinds[] = {Kind::dense,          Kind::dominant,      Kind::banded,
                          Kind::integers,       Kind::signed_zeros,  Kind::near_flush,
                          Kind::growing_column, Kind::duplicate_row, Kind::dependent_last,
                          Kind::huge,           Kind::overflowing,   Kind::not_finite};

// Sizes around the vector widths, the 16-column sub-panels, the 64-step panels, the 128-row
// chunks and the split between the two threads.
const int small_sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 47, 64, 65, 66, 97, 130};

TEST_P(Kernels, EqualPlainLoopsForEveryKindAndSize) {
    for (Kind kind : all_kinds)
        for (int m : small_sizes) expect_same(*GetParam().kernels, kind, m, 1);
}

INSTANTIATE_TEST_SUITE_P(Inverse, Kernels, testing::ValuesIn(kernel_sets),
                         [](const testing::TestParamInfo<KernelSet>& info) {
                             return info.param.name;
                         });

TEST(Inverse, EqualsPlainLoopsOnLargerMatrices) {
    const Kind kinds[] = {Kind::dense, Kind::banded, Kind::integers, Kind::signed_zeros,
                          Kind::near_flush};
    for (Kind kind : kinds)
        for (int m : {193, 258}) expect_same(inverse_kernels(), kind, m, 2);
}

TEST(Inverse, EqualsPlainLoopsOverManySeeds) {
    const Kind kinds[] = {Kind::integers, Kind::signed_zeros, Kind::near_flush, Kind::banded};
    for (Kind kind : kinds)
        for (unsigned seed = 3; seed < 23; ++seed)
            expect_same(inverse_kernels(), kind, 5 + static_cast<int>(seed * 7 % 90), seed);
}

// The cases the elimination is described with, for the values themselves.
TEST(Inverse, KnownInverses) {
    struct Case {
        std::vector<double> k22;
        int ret;
        std::vector<double> inv; // empty when the step is refused
    };
    const Case cases[] = {
        {{2, 0, 0, 4}, -1, {0.5, 0, 0, 0.25}},
        {{1, 2, 2, 1}, -1, {-1.0 / 3, 2.0 / 3, 2.0 / 3, -1.0 / 3}},
        {{1, 1, 1, 1}, 1, {}},
        {{1, 0, 0, 1e-11}, 1, {}},
        {{1, 0, 0, 0, 1e-11, 0, 0, 0, 1}, 1, {}},
        {{1, 1, 0, 1, 1 + 1e-11, 0, 0, 0, 1}, 1, {}},
        {{1e-11, 0, 0, 1}, -1, {1e11, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const int m = static_cast<int>(std::lround(std::sqrt(c.k22.size())));
        std::vector<double> a = c.k22, inv(c.k22.size());
        EXPECT_EQ(inverse(a.data(), inv.data(), m), c.ret);
        if (c.ret < 0) {
            ASSERT_EQ(inv.size(), c.inv.size());
            for (size_t i = 0; i < inv.size(); ++i) EXPECT_DOUBLE_EQ(inv[i], c.inv[i]) << i;
        }
    }
}

} // namespace
