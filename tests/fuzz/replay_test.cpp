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

constexpr Corpus corpora[] = {{"number_reader", fuzz_number_reader},
                              {"input_stage", fuzz_input_stage}};

struct Seed {
    const Corpus* corpus;
    std::string path;
};

void PrintTo(const Seed& seed, std::ostream* os) {
    *os << seed.path;
}

std::vector<Seed> all_seeds() {
    std::vector<Seed> seeds;
    for (const Corpus& corpus : corpora) {
        std::vector<std::string> paths;
        const std::string dir = source_path(std::string("tests/fuzz/corpus/") + corpus.target);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) seeds.push_back({&corpus, path});
    }
    return seeds;
}

std::string seed_name(const testing::TestParamInfo<Seed>& info) {
    std::string name = std::string(info.param.corpus->target) + "_" +
                       std::filesystem::path(info.param.path).filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Replay : public testing::TestWithParam<Seed> {};

TEST_P(Replay, TargetFindsNoFault) {
    fuzz_failure = [](const char* what) { throw std::runtime_error(what); };
    const std::string bytes = read_file(GetParam().path);
    try {
        GetParam().corpus->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::runtime_error& fault) {
        ADD_FAILURE() << GetParam().path << ": " << fault.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, testing::ValuesIn(all_seeds()), seed_name);

TEST(ReplayCorpus, EveryTargetHasSeeds) {
    const std::vector<Seed> seeds = all_seeds();
    for (const Corpus& corpus : corpora)
        EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(), [&](const Seed& s) {
            return s.corpus == &corpus;
        })) << corpus.target;
}

// Tokens that straddle the places where the number reader's buffer ends and is refilled, held
// against fscanf by the same target function.
TEST(NumberReaderTarget, TokensAcrossReadBlocks) {
    fuzz_failure = [](const char* what) { throw std::runtime_error(what); };
    const std::string tokens[] = {"-12345.678e-3", "123456789012345678901234567890", "0x1.8p3",
                                  "1.5abc", "infinity"};
    for (const size_t block : {size_t{1} << 16, size_t{1} << 20})
        for (int shift = -3; shift <= 3; ++shift)
            for (const std::string& token : tokens)
                for (const bool at_end : {false, true}) {
                    // White space up to a number, then the token from `block - shift` on.
                    std::string bytes(block - 2 - static_cast<size_t>(shift + 8), ' ');
                    bytes += "7 ";
                    bytes.append(8, ' ');
                    bytes += token;
                    if (!at_end) bytes += " 8\n";
                    SCOPED_TRACE(token + " at " + std::to_string(block - shift));
                    try {
                        fuzz_number_reader(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
                    } catch (const std::runtime_error& fault) {
                        ADD_FAILURE() << fault.what();
                    }
                }
}

} // namespace
