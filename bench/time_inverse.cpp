// Times the inverse on a raw m x m matrix of doubles (k22.bin of make_model): prints the seconds
// of each run, one a line.
//
//   time_inverse FILE M [RUNS]
#include "reduction/reduction.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: time_inverse FILE M [RUNS]\n");
        return 2;
    }
    const int m = std::atoi(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
    const size_t cells = static_cast<size_t>(m) * m;
    std::vector<double> k22(cells), a(cells), inv(cells);
    FILE* f = std::fopen(argv[1], "rb");
    if (!f || std::fread(k22.data(), sizeof(double), cells, f) != cells) {
        std::perror("time_inverse");
        return 1;
    }
    std::fclose(f);
    for (int run = 0; run < runs; ++run) {
        a = k22;
        const auto t0 = std::chrono::steady_clock::now();
        const int ret = inverse(a.data(), inv.data(), m);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ret >= 0) std::fprintf(stderr, "time_inverse: zero pivot at step %d\n", ret);
        std::printf("%.4f\n", s);
        std::fflush(stdout);
    }
    return 0;
}
