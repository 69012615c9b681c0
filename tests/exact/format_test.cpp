// The fast "%10.4g" conversion against snprintf itself, character for character.
#include "report/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string fast(double v) {
    char buf[g4w10_max + 8];
    return std::string(buf, put_g4w10(buf, v));
}

std::string printf_g4w10(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.4g", v);
    return buf;
}

double from_bits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

void expect_as_printf(double v) {
    EXPECT_EQ(fast(v), printf_g4w10(v)) << "bits " << std::hex << [v] {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }();
}

TEST(Format, TableOfEdgeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double table[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 100.0, 1000.0,
        // the fixed/exponent switch, below and above
        1e-5, 1e-4, 9.9995e-5, 9.99949e-5, 9.99951e-5, 0.0001, 0.00010005, 9999.0, 9999.4, 9999.5,
        9999.6, 1e4, 10000.5, 99999.0, 1e5,
        // rounding at the fourth digit, exact ties and near ties
        1.0005, 1.00049999, 1.00050001, 2.0005, 0.125, 0.0625, 1234.5, 1235.5, 12345.0, 12355.0,
        0.99995, 0.999949, 9.9995, 99.995, 999.95, 1.2345e-10, 6.5536e4,
        // typical entries of the dumps
        0.25, -0.5, 2.0 / 3.0, -1.0 / 3.0, 3.14159265, 1e-9, 4.2e-7, -7.5e8, 1e10,
        // extremes: subnormals, the smallest normal, the largest values, exponents of 3 digits
        DBL_TRUE_MIN, -DBL_TRUE_MIN, 2.5e-320, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, 1e100, 1e-100,
        1.5e300, 9.9999e99, 1e22, 1e23, 1e-22, 1e-23, 4.9999e22,
        // not finite, both signs
        HUGE_VAL, -HUGE_VAL, nan, -nan};
    for (double v : table) expect_as_printf(v);
}

TEST(Format, RandomBitPatterns) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) expect_as_printf(from_bits(rng()));
}

TEST(Format, RandomValuesOfEveryScale) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        const int e = static_cast<int>(rng() % 80) - 40;
        expect_as_printf(unit(rng) * std::pow(10.0, e));
    }
}

// Four-digit values with a tie in the fifth, and their neighbours one unit in the last place away.
TEST(Format, TiesAndTheirNeighbours) {
    std::mt19937_64 rng(9);
    for (int i = 0; i < 50000; ++i) {
        const double digits = 10000 + static_cast<double>(rng() % 90000); // five digits
        const int e = static_cast<int>(rng() % 50) - 25;
        const double v = (i % 2 ? digits + 0.5 : digits) * std::pow(10.0, e);
        for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL), -v})
            expect_as_printf(w);
    }
}

} // namespace
