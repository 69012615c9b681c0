// The matrix-file reader against the C library's own fscanf("%lf") on tricky input.
#include "input/number_reader.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<double> with_fscanf(const std::string& path) {
    std::vector<double> values;
    FILE* f = std::fopen(path.c_str(), "rb");
    double v;
    while (std::fscanf(f, "%lf", &v) == 1) values.push_back(v);
    std::fclose(f);
    return values;
}

std::vector<double> with_reader(const std::string& path) {
    std::vector<double> values;
    FILE* f = std::fopen(path.c_str(), "rb");
    NumberReader r;
    start_reading(r, f);
    double v;
    while (next_number(r, v)) values.push_back(v);
    EXPECT_FALSE(next_number(r, v)); // once stopped, it stays stopped
    std::fclose(f);
    return values;
}

// Bit for bit, so that signs of zeros and NaN payloads count.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(std::bit_cast<uint64_t>(got[k]), std::bit_cast<uint64_t>(expected[k])) << k;
}

TEST(NumberReader, ReadsExactlyWhatFscanfReads) {
    const std::string contents[] = {
        "",
        " \t\r\n\v\f ",
        "1 2 3",
        "0.1\r\n0.2\r\n-0.3\r\n",
        "1.5abc 2",
        "1e 2",
        "1e+ 3",
        "1e+x 4",
        "1e5e 6",
        "1..2 3",
        "+-1 2",
        "1,2 3",
        "-0 +0 -0.0e-5",
        ". 1",
        "1. .5 -.5 +.5e1 -.e1",
        "0x1p3 0x1.8P-1 -0X10 0x 5",
        "0x1.fffffffffffffp1023 0x1p-1074",
        "nan 1 -nan NAN(123) 2 nan( 3",
        "inf -INF infinity Infinit 7",
        "1e400 -1e400 1e-400 4.9e-324 2.4703282292062327e-324 2.2250738585072011e-308",
        "0.1000000000000000055511151231257827021181583404541015625 "
        "123456789012345678901234567890 9007199254740993",
        "3.14159265358979323846264338327950288419716939937510582097494459",
        std::string("1 2\0 3", 6),
        std::string("4\0", 2),
        std::string(400, '9') + " " + std::string(400, '0') + "1e-390",
        "17.000000000000000e0 -2.5E+03 6.02214076e23",
        "abc 1",
    };
    TempDir dir;
    for (const std::string& text : contents) {
        SCOPED_TRACE(text.substr(0, 80));
        write_file(dir / "m.txt", text);
        expect_same_bits(with_reader(dir / "m.txt"), with_fscanf(dir / "m.txt"));
    }
}

TEST(NumberReader, TokensAcrossBufferBoundaries) {
    // Numbers of every length straddle the reader's 1 MiB refills somewhere in this file.
    std::string text;
    for (int k = 0; text.size() < (3u << 20); ++k) {
        text += std::to_string(k % 1000) + "." + std::to_string(k) + "e-" + std::to_string(k % 17);
        text += (k % 3 == 0) ? "\r\n" : " ";
    }
    text += "1.5xyz 2";
    TempDir dir;
    write_file(dir / "m.txt", text);
    expect_same_bits(with_reader(dir / "m.txt"), with_fscanf(dir / "m.txt"));
}

} // namespace
