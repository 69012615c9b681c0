// A failed read of a matrix file is an error, never the end of the file: the run stops with the
// file's name and the system's reason instead of going on with the part that was read.
#include "input/input_stop.h"
#include "input/number_reader.h"
#include "input/readers.h"
#include "support/failing_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An n x n matrix as text, each number taking `width` characters with its separator.
std::string matrix_text(int n, double diagonal) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) text += i == j ? std::to_string(diagonal) + " " : "0.0 ";
        text += '\n';
    }
    return text;
}

TEST(ReadError, NumberReaderKeepsTheErrorWhereverItComes) {
    const std::string text = matrix_text(600, 2.0); // about 1.4 MB: more than one refill
    for (size_t good : {size_t{0}, size_t{1000}, text.size() / 2 + 3, text.size() - 1}) {
        SCOPED_TRACE(good);
        for (bool bulk : {false, true}) {
            FailingStream source(text, good);
            FILE* f = source.file;
            NumberReader r;
            start_reading(r, f);
            std::vector<double> out(600 * 600 + 1);
            double v;
            size_t got = 0;
            if (bulk)
                got = read_numbers(r, out.data(), out.size());
            else
                while (next_number(r, v)) ++got;
            EXPECT_EQ(r.error, EIO);
            EXPECT_LT(got, 600u * 600u + 1);
            EXPECT_FALSE(next_number(r, v));
        }
    }
    // A whole file read to its end has no error.
    const std::string small = matrix_text(12, 1.0);
    FILE* f = fmemopen(const_cast<char*>(small.data()), small.size(), "r");
    NumberReader r;
    start_reading(r, f);
    double v;
    int count = 0;
    while (next_number(r, v)) ++count;
    EXPECT_EQ(count, 144);
    EXPECT_EQ(r.error, 0);
    std::fclose(f);
}

struct ReadCase {
    const char* name;
    bool mass_fails;   // otherwise the stiffness file fails
    double fail_share; // where in the file the read fails
};

class InteractiveReadError : public testing::TestWithParam<ReadCase> {};

TEST_P(InteractiveReadError, StopsWithTheFileAndTheReason) {
    const ReadCase& c = GetParam();
    const int n = 612; // a mass file of about 1.5 MB: the error can come after a refill
    const std::string mass_text = matrix_text(n, 3.0), stiffness_text = matrix_text(n, 5.0);
    const std::string& failing = c.mass_fails ? mass_text : stiffness_text;
    const size_t good = static_cast<size_t>(c.fail_share * static_cast<double>(failing.size()));
    FailingStream mass(mass_text, c.mass_fails ? good : std::string::npos);
    FailingStream stiffness(stiffness_text, c.mass_fails ? std::string::npos : good);

    ModelStore s;
    std::string answer = "1\n";
    char* transcript = nullptr;
    size_t length = 0;
    s.in = fmemopen(answer.data(), answer.size(), "r");
    s.out = open_memstream(&transcript, &length);
    s.mass_scale = 1.0;
    s.filename[MASS_IN] = "mass.txt";
    s.filename[STIFF_IN] = "stiffness.txt";
    // The readers close what they have read whole; the rest is closed here.
    s.pFile[MASS_IN] = mass.release();
    s.pFile[STIFF_IN] = stiffness.release();
    bool stopped = false, waits = false;
    try {
        read_model(s);
    } catch (const InputStop& stop) {
        stopped = true;
        waits = stop.wait_for_key;
    }
    for (FILE*& f : s.pFile)
        if (f) std::fclose(f), f = nullptr;
    std::fclose(s.in);
    std::fclose(s.out);
    const std::string text(transcript, length);
    std::free(transcript);

    EXPECT_TRUE(stopped) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_TRUE(waits);
    const std::string expected =
        std::string("\n Error: the file ") + (c.mass_fails ? "mass.txt" : "stiffness.txt") +
        " could not be read: " + std::strerror(EIO) + " \n\n Press any key to exit.";
    EXPECT_TRUE(text.ends_with(expected)) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_EQ(text.find("Retained dof"), std::string::npos);
}

const ReadCase read_cases[] = {
    {"MassAtOnce", true, 0.0},
    {"MassAfterARefill", true, 0.8},
    {"StiffnessAtOnce", false, 0.0},
    {"StiffnessInTheMiddle", false, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Reader, InteractiveReadError, testing::ValuesIn(read_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
