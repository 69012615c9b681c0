// The dumps written through the fast conversion, byte for byte as the printf conversions lay them
// out: each value with its blank (and " \t" in the inverse dump), zeros past the last column,
// one line a row, on blocks of rows formatted on two threads.
#include "report/dumps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string with_printf(const std::vector<double>& x, int rows, int per_row, int stride,
                        int columns, const char* format) {
    std::string out;
    char buf[64];
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < per_row; ++j) {
            std::snprintf(buf, sizeof buf, format, j < columns ? x[i * stride + j] : 0.0);
            out += buf;
        }
        out += '\n';
    }
    return out;
}

std::string dumped(const std::vector<double>& x, int rows, int per_row, int stride, int columns,
                   const char* format) {
    FILE* f = std::tmpfile();
    write_dump(f, "test dump", x.data(), rows, per_row, stride, columns, format);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, got);
    std::fclose(f);
    return out;
}

TEST(Dump, FastDumpsAreWhatPrintfWrites) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    struct Shape {
        int rows, per_row, stride, columns;
    };
    // Rows enough for several blocks of two threads; a K22 dump of a block narrower than six.
    const Shape shapes[] = {{700, 300, 300, 300}, {9, 6, 4, 4}, {1, 1, 1, 1}, {0, 6, 6, 6}};
    for (const Shape& sh : shapes) {
        std::vector<double> x(static_cast<size_t>(sh.rows) * sh.stride + 1);
        for (double& v : x)
            v = rng() % 7 == 0 ? -0.0 : unit(rng) * std::pow(10.0, rng() % 20 - 10.0);
        for (const char* format : {" %10.4g", " %10.4g \t"})
            EXPECT_EQ(dumped(x, sh.rows, sh.per_row, sh.stride, sh.columns, format),
                      with_printf(x, sh.rows, sh.per_row, sh.stride, sh.columns, format))
                << sh.rows << " x " << sh.per_row << " " << format;
    }
}

} // namespace
