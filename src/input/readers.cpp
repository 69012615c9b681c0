#include "input/readers.h"

#include "control/stop.h"
#include "input/dialogue.h"
#include "input/number_reader.h"
#include "platform/progress.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace {

// The count stops here: a file this long can only be too large.
constexpr long long count_limit = static_cast<long long>(nmn + 1) * (nmn + 1);

[[noreturn]] void not_finite(ModelStore& s, FileRole role, long long index,
                             const char* what = "not a finite number") {
    std::fprintf(s.out,
                 "\n Error: the file %s holds a value that is %s at row %lld, column %lld. \n",
                 s.filename[role].c_str(), what, index / s.n + 1, index % s.n + 1);
    std::fputs("\n Press any key to exit.", s.out);
    error_stop(s, true);
}

// Bytes in an open file, at least 1 (for showing progress).
double file_size(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size <= 0) return 1.0;
    return static_cast<double>(st.st_size);
}

// Size, mass list and stiffness from the two open files.
void read_matrices(ModelStore& s) {
    // One pass over the mass file counts its numbers and keeps the candidates for the mass list
    // by their position; which of them lie inside the n x n matrix is known once n is.
    NumberReader reader;
    start_reading(reader, s.pFile[MASS_IN]);
    long long count = 0;
    long long first_not_finite = -1;
    long long first_too_large = -1; // finite, but infinite once stored in single precision
    s.mass.clear();
    std::vector<double> block(1 << 20);
    progress_begin("reading mass");
    for (;;) {
        const size_t want = static_cast<size_t>(
            std::min<long long>(static_cast<long long>(block.size()), count_limit - count));
        const size_t got = want ? read_numbers(reader, block.data(), want) : 0;
        if (got == 0) break;
        for (size_t k = 0; k < got; ++k) {
            const double anum = block[k];
            if (!std::isfinite(anum) && first_not_finite < 0) first_not_finite = count;
            if (std::fabs(anum) > 1e-12) {
                const float value = to_single(anum / s.mass_scale);
                if (std::isinf(value) && std::isfinite(anum) && first_too_large < 0)
                    first_too_large = count;
                s.mass.push_back({static_cast<int>(count), 0, value});
            }
            ++count;
        }
        progress_show(static_cast<double>(bytes_consumed(reader)) / file_size(s.pFile[MASS_IN]));
    }
    progress_end();
    block = std::vector<double>();

    s.n = static_cast<int>(std::sqrt(static_cast<double>(count)));
    if (s.n <= 1 || s.n > nmn) {
        std::fputs("\n\n Maximum number of dofs exceeded. \n", s.out);
        std::fputs("\n Press any key to exit.", s.out);
        error_stop(s, true);
    }
    const long long n = s.n;
    const long long values = n * n;
    std::fprintf(s.out, "\n n=%ld \n", static_cast<long>(n));
    std::fputs("\n reading mass \n", s.out);
    std::fputs("\n", s.out);
    if (first_too_large >= 0 && first_too_large < values &&
        (first_not_finite < 0 || first_too_large < first_not_finite))
        not_finite(s, MASS_IN, first_too_large, "too large for single precision");
    if (first_not_finite >= 0 && first_not_finite < values)
        not_finite(s, MASS_IN, first_not_finite);
    size_t kept = 0;
    while (kept < s.mass.size() && s.mass[kept].row < values) {
        MassEntry& e = s.mass[kept++];
        e.column = static_cast<int>(e.row % n);
        e.row = static_cast<int>(e.row / n);
    }
    s.mass.resize(kept);
    s.mass.shrink_to_fit();
    const long long jvm = values;
    std::fputs("\n", s.out);
    s.mnz = static_cast<int>(kept) - 1;

    std::fputs("\n reading stiffness \n", s.out);
    s.stiff.assign(static_cast<size_t>(values), 0.0);
    start_reading(reader, s.pFile[STIFF_IN]);
    long long jvk = 0;
    progress_begin("reading stiffness");
    while (jvk < values) {
        const size_t want = static_cast<size_t>(std::min<long long>(values - jvk, 1 << 20));
        const size_t got = read_numbers(reader, s.stiff.data() + jvk, want);
        jvk += static_cast<long long>(got);
        progress_show(static_cast<double>(bytes_consumed(reader)) / file_size(s.pFile[STIFF_IN]));
        if (got < want) break;
    }
    progress_end();
    first_not_finite = -1;
    for (long long k = 0; k < jvk && first_not_finite < 0; ++k)
        if (!std::isfinite(s.stiff[static_cast<size_t>(k)])) first_not_finite = k;
    if (first_not_finite >= 0) not_finite(s, STIFF_IN, first_not_finite);
    if (jvk != jvm) {
        std::fprintf(s.out, "\n read error:  jvm=%ld  jvk=%ld\n", static_cast<long>(jvm),
                     static_cast<long>(jvk));
        error_stop(s, true);
    }
    std::fclose(s.pFile[MASS_IN]);
    std::fclose(s.pFile[STIFF_IN]);
    s.pFile[MASS_IN] = s.pFile[STIFF_IN] = nullptr;
}

void retained_node(ModelStore& s) {
    s.nrg = 6;
    s.d2 = s.nrg;
    s.nmds = s.n - s.d2;
    std::fputs("\n Enter retained node number:  \n", s.out);
    ask_int(s, s.rnn);
    // Node numbers below 1 give negative dofs; the dofs are formed in 64 bits so no node number
    // can overflow them.
    const long long first = 6LL * s.rnn - 6;
    if (s.rnn < 1 || first + 5 >= s.n) {
        std::fputs("\n Input error. Retain dof number exceeds maximum input dof. \n", s.out);
        std::fputs("\n Press any key to exit. \n", s.out);
        error_stop(s, true);
    }
    for (int i = 0; i < 6; ++i) s.iret[i] = static_cast<int>(first) + i;
    std::fputs("\n Retained dof \n", s.out);
    std::fprintf(s.out, " %d %d %d %d %d %d \n", s.iret[0], s.iret[1], s.iret[2], s.iret[3],
                 s.iret[4], s.iret[5]);
}

} // namespace

float to_single(double x) {
    constexpr double midpoint = 0x1.ffffffp127; // halfway between FLT_MAX and 2^128
    if (std::isnan(x) || std::fabs(x) <= static_cast<double>(FLT_MAX)) return static_cast<float>(x);
    float big = std::fabs(x) < midpoint ? FLT_MAX : HUGE_VALF;
    return std::signbit(x) ? -big : big;
}

void read_model(ModelStore& s) {
    read_matrices(s);
    retained_node(s);
}

void input(ModelStore& s) {
    dialogue(s);
    read_model(s);
}
