// Replays the seed corpus of each fuzz target through the same target function, so that every
// input once found to break the program stays a test.
#include "fuzz/targets.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Corpus {
    const char* target;
    int (*run)(const uint8_t*, size_t);
};

constexpr Corpus corpora[] = {
    {"number_reader", fuzz_number_reader}, {"input_stage", fuzz_input_stage},
    {"batch_readers", fuzz_batch_readers}, {"calculix_readers", fuzz_calculix_readers},
    {"op4_reader", fuzz_op4_reader},       {"bulk_cards", fuzz_bulk_cards},
    {"dmig_reader", fuzz_dmig_reader},     {"deck_sets", fuzz_deck_sets}};

void PrintTo(const Corpus& corpus, std::ostream* os) {
    *os << corpus.target;
}

std::vector<std::string> seed_files(const char* target) {
    std::vector<std::string> paths;
    const std::string dir = source_path(std::string("tests/fuzz/corpus/") + target);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class Replay : public testing::TestWithParam<Corpus> {};

TEST_P(Replay, EverySeedRunsWithoutAFault) {
    fuzz_failure = [](const char* what) { throw std::runtime_error(what); };
    const std::vector<std::string> seeds = seed_files(GetParam().target);
    EXPECT_FALSE(seeds.empty());
    for (const std::string& path : seeds) {
        const std::string bytes = read_file(path);
        try {
            GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::runtime_error& fault) {
            ADD_FAILURE() << path << ": " << fault.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, testing::ValuesIn(corpora),
                         [](const testing::TestParamInfo<Corpus>& info) {
                             return std::string(info.param.target);
                         });

// Tokens that straddle the places where the number reader refills its buffer (every megabyte
// read one at a time) and where it cuts its blocks of text (8 MiB), held against fscanf by the same
// target function.
TEST(NumberReaderTarget, TokensAcrossReadBlocks) {
    fuzz_failure = [](const char* what) { throw std::runtime_error(what); };
    const std::string tokens[] = {"-12345.678e-3", "1.5abc"};
    for (const size_t boundary : {size_t{1} << 20, size_t{8} << 20})
        for (int shift = -2; shift <= 2; ++shift)
            for (const std::string& token : tokens)
                for (const bool at_end : {false, true}) {
                    // White space, a number, then the token from `boundary - shift` on.
                    std::string bytes(boundary - 2 - static_cast<size_t>(shift + 8), ' ');
                    bytes += "7 ";
                    bytes.append(8, ' ');
                    bytes += token;
                    if (!at_end) bytes += " 8\n";
                    SCOPED_TRACE(token + " at " + std::to_string(boundary - shift));
                    try {
                        fuzz_number_reader(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
                    } catch (const std::runtime_error& fault) {
                        ADD_FAILURE() << fault.what();
                    }
                }
}

} // namespace
