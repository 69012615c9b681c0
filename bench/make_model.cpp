// Writes a test model in the input format: mass.txt and stiff.txt (n x n, row-major, 17
// significant digits, one matrix row per line) and k22.bin, the omitted block for retained node 1
// as raw doubles, for timing an inverse on exactly the same matrix.
//
//   make_model frame|dense N DIR
#include "models.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool write_text(const std::string& path, const std::vector<double>& X, int n) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            std::fprintf(f, c ? " %.16e" : "%.16e", X[static_cast<size_t>(r) * n + c]);
        std::fputc('\n', f);
    }
    return std::fclose(f) == 0;
}

bool write_k22(const std::string& path, const std::vector<double>& K, int n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t m = static_cast<size_t>(n - 6);
    for (size_t r = 0; r < m; ++r)
        if (std::fwrite(&K[(r + 6) * n + 6], sizeof(double), m, f) != m) return false;
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "frame") && std::strcmp(argv[1], "dense"))) {
        std::fprintf(stderr,
                     "usage: make_model frame|dense N DIR  (N a multiple of 6, 12..5100)\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const bool frame = std::strcmp(argv[1], "frame") == 0;
    if (n < 12 || n > 5100 || (frame && n % 6)) {
        std::fprintf(stderr,
                     "make_model: N must be from 12 to 5100, for a frame a multiple of 6\n");
        return 2;
    }
    const std::string dir = argv[3];
    const std::vector<double> K = frame ? frame_stiffness(n) : dense_stiffness(n);
    const std::vector<double> M = lumped_mass(n);
    if (!write_text(dir + "/mass.txt", M, n) || !write_text(dir + "/stiff.txt", K, n) ||
        !write_k22(dir + "/k22.bin", K, n)) {
        std::perror("make_model");
        return 1;
    }
    return 0;
}
