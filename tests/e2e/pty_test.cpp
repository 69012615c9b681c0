// The program under a real pseudo-terminal: prompts are visible before each answer is awaited,
// and the final key wait takes a fresh key, not the line end of the last answer.
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

struct Terminal {
    int master = -1;
    pid_t pid = -1;
    std::string screen;

    // Reads what the program writes until `text` has appeared (true) or the time runs out.
    bool wait_for(const std::string& text, int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (screen.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0) return screen.find(text) != std::string::npos;
            screen.append(buf, static_cast<size_t>(got));
        }
        return true;
    }

    // Waits for the prompt, then types the answer.
    void answer(const std::string& prompt, const std::string& text) {
        ASSERT_TRUE(wait_for(prompt)) << "prompt not shown: " << prompt << "\nscreen:\n" << screen;
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The exit status once the program has ended, or -1 while it still runs.
    int status(int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int st = 0;
            pid_t done = waitpid(pid, &st, WNOHANG);
            if (done == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            // Keep draining the output meanwhile; a hung-up terminal returns at once.
            wait_for("\x01never", 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ~Terminal() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
};

TEST(Terminal, PromptsAreShownAndTheKeyWaitTakesAFreshKey) {
    TempDir dir;
    write_file(dir / "mass.txt", read_file(source_path("examples/mass.txt")));
    write_file(dir / "stiff.txt", read_file(source_path("examples/stiffness.txt")));

    Terminal t;
    t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
    ASSERT_GE(t.pid, 0);
    if (t.pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        execl(QUORVEL_EXE, QUORVEL_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    t.answer(" 1=English  2=metric ", "2\n");
    t.answer("Enter the input mass matrix filename", "mass.txt\n");
    t.answer("Enter the input stiffness matrix filename", "stiff.txt\n");
    t.answer("Enter the output reduced mass matrix filename", "report.txt\n");
    t.answer("Enter retained node number:", "1\n");
    ASSERT_TRUE(t.wait_for("\n Calculation complete. \r\n Press any key to exit.")) << t.screen;

    // The line end of the node answer is already typed: the program must still be waiting.
    EXPECT_EQ(t.status(500), -1);
    ASSERT_EQ(write(t.master, "k", 1), 1);
    EXPECT_EQ(t.status(10000), 0);
    // The key was read without echo, and the terminal is back in line mode.
    EXPECT_EQ(t.screen.substr(t.screen.size() - 2), "t.");
    struct termios mode;
    ASSERT_EQ(tcgetattr(t.master, &mode), 0);
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_TRUE(mode.c_lflag & ECHO);
}

} // namespace
