// The dense-text number reader against what the standard libraries offer for the same job:
// fscanf("%lf") (the reading rule the reader reproduces), iostream extraction, and a plain loop
// of std::from_chars over the whole file read into memory (no fscanf compatibility). Each reads
// the same file of 2,000,000 numbers written as a solver writes a stiffness (%.17g, one row of a
// matrix a line).
#include "input/number_reader.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t count = 2'000'000;

// Removed when the benchmark ends.
struct SampleFile {
    std::string path;
    ~SampleFile() { std::remove(path.c_str()); }
};

const std::string& sample_file() {
    static const SampleFile file{[] {
        char name[] = "/tmp/number_reader_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        FILE* f = std::fopen(name, "w");
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-1e6, 1e6);
        for (size_t k = 0; k < count; ++k)
            std::fprintf(f, "%.17g%c", k % 3 == 0 ? 0.0 : u(rng), k % 1000 == 999 ? '\n' : ' ');
        std::fclose(f);
        return std::string(name);
    }()};
    return file.path;
}

void check(benchmark::State& state, size_t n, double sum) {
    if (n != count) state.SkipWithError("not every number was read");
    benchmark::DoNotOptimize(sum);
}

void BM_NumberReader(benchmark::State& state) {
    std::vector<double> v(count);
    for (auto _ : state) {
        FILE* f = std::fopen(sample_file().c_str(), "r");
        NumberReader r;
        start_reading(r, f);
        const size_t n = read_numbers(r, v.data(), count);
        std::fclose(f);
        check(state, n, v[count - 1]);
    }
}

void BM_Fscanf(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = std::fopen(sample_file().c_str(), "r");
        size_t n = 0;
        double x, sum = 0.0;
        while (std::fscanf(f, "%lf", &x) == 1) {
            sum += x;
            ++n;
        }
        std::fclose(f);
        check(state, n, sum);
    }
}

void BM_Ifstream(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(sample_file());
        size_t n = 0;
        double x, sum = 0.0;
        while (in >> x) {
            sum += x;
            ++n;
        }
        check(state, n, sum);
    }
}

void BM_FromCharsWholeFile(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = std::fopen(sample_file().c_str(), "r");
        std::string text;
        char chunk[1 << 16];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        std::fclose(f);
        size_t n = 0;
        double sum = 0.0;
        const char* p = text.data();
        const char* end = p + text.size();
        while (true) {
            while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (p == end) break;
            double x;
            const auto [q, ec] = std::from_chars(p, end, x);
            if (ec != std::errc()) break;
            p = q;
            sum += x;
            ++n;
        }
        check(state, n, sum);
    }
}

} // namespace

BENCHMARK(BM_NumberReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fscanf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ifstream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromCharsWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
