// The progress bar: drawn on standard error only when it is a terminal, and erased at the end.
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs `step` with standard error sent to `fd`, then puts standard error back.
template <class F> void with_stderr(int fd, F step) {
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    step();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

void a_long_step() {
    progress_begin("reading mass");
    progress_show(0.1);
    // The bar appears only once a step has taken half a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    progress_show(0.5);
    progress_end();
}

std::string drain(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

TEST(Progress, NothingWhenStandardErrorIsNotATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    with_stderr(fds[1], a_long_step);
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "");
    close(fds[0]);
}

TEST(Progress, DrawnOnATerminalThenErased) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    with_stderr(slave, a_long_step);
    close(slave);
    fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string out = drain(master);
    close(master);
    const size_t bar = out.find("reading mass");
    ASSERT_NE(bar, std::string::npos) << out;
    EXPECT_NE(out.find(" 50%", bar), std::string::npos) << out;
    // Erased: the line is blanked and the cursor back at its start.
    const size_t blank = out.rfind('\r', out.size() - 2);
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(out.back(), '\r');
    EXPECT_EQ(out.find_first_not_of(' ', blank + 1), out.size() - 1) << out;
}

} // namespace
