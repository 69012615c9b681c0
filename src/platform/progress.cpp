// The progress bar of the long steps, on standard error.
#include "platform/progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int bar_width = 40;
constexpr double first_draw = 0.5;   // seconds into a step before the bar appears
constexpr double redraw_every = 0.1; // seconds between redraws

struct Progress {
    bool active = false;
    bool drawn = false;
    char what[32] = {};
    clock_type::time_point start, last;
    int percent = -1;
};

Progress state;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

void draw(double fraction) {
    const int filled = static_cast<int>(fraction * bar_width);
    char line[128];
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    std::snprintf(line, sizeof line, "\r %-24s [%s] %3d%%", state.what, bar, state.percent);
    std::fputs(line, stderr);
    std::fflush(stderr);
    state.drawn = true;
}

} // namespace

void progress_begin(const char* what) {
    state = Progress();
    if (!isatty(fileno(stderr))) return;
    state.active = true;
    std::snprintf(state.what, sizeof state.what, "%s", what);
    state.start = state.last = clock_type::now();
}

void progress_show(double fraction) {
    if (!state.active) return;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int percent = static_cast<int>(fraction * 100);
    if (percent == state.percent) return;
    if (!state.drawn && seconds_since(state.start) < first_draw) return;
    if (state.drawn && seconds_since(state.last) < redraw_every) return;
    // Whatever standard output holds goes first, so that the bar is drawn after it.
    if (!state.drawn) std::fflush(stdout);
    state.percent = percent;
    state.last = clock_type::now();
    draw(fraction);
}

void progress_end() {
    if (state.drawn) {
        char blank[96];
        std::memset(blank, ' ', sizeof blank - 1);
        blank[sizeof blank - 1] = '\0';
        std::fprintf(stderr, "\r%.*s\r", 1 + 24 + 2 + bar_width + 6, blank);
        std::fflush(stderr);
    }
    state = Progress();
}
