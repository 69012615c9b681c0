// Bulk reading against one number at a time: the same numbers, bit for bit, the same count and
// the same place where reading stops, on texts large enough to be split between two threads.
#include "input/number_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Read {
    std::vector<double> values;
    long long consumed;
    bool stopped;
};

FILE* file_with(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

Read one_at_a_time(const std::string& text, size_t max) {
    FILE* f = file_with(text);
    NumberReader r;
    start_reading(r, f);
    Read out;
    double v;
    while (out.values.size() < max && next_number(r, v)) out.values.push_back(v);
    out.consumed = bytes_consumed(r);
    out.stopped = r.stopped;
    std::fclose(f);
    return out;
}

// In rounds of `round` numbers, as the readers of the program do.
Read in_bulk(const std::string& text, size_t max, size_t round) {
    FILE* f = file_with(text);
    NumberReader r;
    start_reading(r, f);
    Read out;
    // A number takes at least two characters with its separator.
    out.values.resize(std::min(max, text.size() / 2 + 2));
    max = out.values.size();
    size_t got = 0;
    while (got < max) {
        const size_t n = read_numbers(r, out.values.data() + got, std::min(round, max - got));
        got += n;
        if (n == 0) break;
    }
    out.values.resize(got);
    out.consumed = bytes_consumed(r);
    out.stopped = r.stopped;
    std::fclose(f);
    return out;
}

// Numbers in every shape the fast path takes, and a few it leaves to the C library.
std::string token(std::mt19937_64& rng) {
    char buf[64];
    switch (rng() % 10) {
    case 0:
        return "0";
    case 1:
        return "-0";
    case 2:
        std::snprintf(buf, sizeof buf, "%.16e",
                      std::ldexp(double(rng() % 100000), int(rng() % 80) - 40) *
                          (rng() % 2 ? -1 : 1));
        return buf;
    case 3:
        std::snprintf(buf, sizeof buf, "%.17g", double(rng() % 1000003) / 7.0);
        return buf;
    case 4:
        std::snprintf(buf, sizeof buf, "+%lld.%lld", (long long)(rng() % 1000),
                      (long long)(rng() % 1000));
        return buf;
    case 5:
        std::snprintf(buf, sizeof buf, "%lldE%d", (long long)(rng() % 1000), int(rng() % 40) - 20);
        return buf;
    case 6:
        return rng() % 2 ? ".5" : "7.";
    case 7:
        return rng() % 3 == 0 ? "0x1.8p3" : rng() % 2 ? "1e400" : "2.5e-330";
    default:
        std::snprintf(buf, sizeof buf, "%lld", (long long)(rng() % 2000000) - 1000000);
        return buf;
    }
}

std::string separator(std::mt19937_64& rng) {
    static const char* const seps[] = {" ", "  ", "\n", "\r\n", "\t", " \n "};
    return seps[rng() % 6];
}

std::string text_of(size_t count, unsigned seed, const std::string& tail) {
    std::mt19937_64 rng(seed);
    std::string text;
    for (size_t i = 0; i < count; ++i) text += token(rng) + separator(rng);
    return text + tail;
}

void expect_same(const std::string& text, size_t max, size_t round) {
    SCOPED_TRACE("max " + std::to_string(max) + " round " + std::to_string(round));
    const Read a = one_at_a_time(text, max), b = in_bulk(text, max, round);
    ASSERT_EQ(b.values.size(), a.values.size());
    const size_t bytes = a.values.size() * sizeof(double);
    EXPECT_TRUE(bytes == 0 || std::memcmp(a.values.data(), b.values.data(), bytes) == 0);
    EXPECT_EQ(b.consumed, a.consumed);
    EXPECT_EQ(b.stopped, a.stopped);
}

TEST(NumberReader, BulkReadingEqualsOneAtATime) {
    // Large enough for the two-thread split; tails that end the reading in different ways.
    const std::string tails[] = {
        "", "\n", "12", "1.5abc 7", "abc 1 2", std::string("3\0 4", 4), "-", "nan inf -inf"};
    unsigned seed = 1;
    for (const std::string& tail : tails) {
        const std::string text = text_of(40000, seed++, tail);
        for (size_t max : {size_t(1) << 30, size_t(40000), size_t(39999), size_t(20001)})
            expect_same(text, max, max);
        expect_same(text, size_t(1) << 30, 7777);
        ASSERT_GT(text.size(), size_t(1) << 18); // the size at which a second thread joins in
    }
}

TEST(NumberReader, BadTokenInEitherHalf) {
    for (size_t at : {size_t(10), size_t(15000), size_t(33000), size_t(49990)}) {
        std::string text = text_of(50000, 99, "");
        // Put a token that is not a number after the at-th separator.
        size_t pos = 0;
        for (size_t k = 0; k < at; ++k) pos = text.find_first_of(" \n\t", pos) + 1;
        text.insert(pos, "x1 ");
        expect_same(text, size_t(1) << 30, size_t(1) << 30);
        expect_same(text, at, at);
    }
}

TEST(NumberReader, SmallTexts) {
    const std::string texts[] = {"",
                                 " ",
                                 "1",
                                 "1 2 3",
                                 " 4\n5\r\n6\t",
                                 "1e5x 2",
                                 "0x10 3",
                                 "--1",
                                 "+.e1",
                                 "1e+",
                                 "5 6 7 8 9 10 11 12 13 14 15 16"};
    for (const std::string& t : texts)
        for (size_t max : {0, 1, 2, 5, 100}) expect_same(t, max, 3);
}

} // namespace
