// Kernel benchmark: the inverse against the plain loops, on the omitted block (retained node 1)
// of a dense stiffness and of a 3D frame stiffness.
//
//   inverse_bench [--benchmark_filter=REGEX]   (m from 250 to 2000)
#include "models.h"
#include "reference_inverse.h"

#include "reduction/reduction.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<double> k22(bool frame, int m) {
    const int n = m + 6;
    const std::vector<double> K = frame ? frame_stiffness(n) : dense_stiffness(n);
    std::vector<double> out(static_cast<size_t>(m) * m);
    for (int r = 0; r < m; ++r)
        std::memcpy(&out[static_cast<size_t>(r) * m], &K[static_cast<size_t>(r + 6) * n + 6],
                    sizeof(double) * m);
    return out;
}

template <int (*Inv)(double*, double*, int)> void run(benchmark::State& state, bool frame) {
    const int m = static_cast<int>(state.range(0));
    const std::vector<double> source = k22(frame, m);
    std::vector<double> a(source.size()), inv(source.size());
    for (auto _ : state) {
        state.PauseTiming();
        a = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(Inv(a.data(), inv.data(), m));
        benchmark::ClobberMemory();
    }
}

void fast_dense(benchmark::State& s) {
    run<inverse>(s, false);
}
void plain_dense(benchmark::State& s) {
    run<reference_inverse>(s, false);
}
void fast_frame(benchmark::State& s) {
    run<inverse>(s, true);
}
void plain_frame(benchmark::State& s) {
    run<reference_inverse>(s, true);
}

void timing(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
    b->ReportAggregatesOnly(true);
}

void dense_sizes(benchmark::internal::Benchmark* b) {
    for (int m : {250, 500, 1000, 2000}) b->Arg(m);
    timing(b);
}

// Frames have whole nodes: m = n - 6 with n a multiple of 6.
void frame_sizes(benchmark::internal::Benchmark* b) {
    for (int m : {246, 498, 996, 1998}) b->Arg(m);
    timing(b);
}

} // namespace

BENCHMARK(fast_dense)->Apply(dense_sizes);
BENCHMARK(plain_dense)->Apply(dense_sizes);
BENCHMARK(fast_frame)->Apply(frame_sizes);
BENCHMARK(plain_frame)->Apply(frame_sizes);

BENCHMARK_MAIN();
