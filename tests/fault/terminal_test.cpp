// Signals while the program runs on a terminal: whichever way it ends, the terminal is left in
// the mode it had before, never in the raw mode of the key wait.
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

// Only there to end a broken run instead of hanging the suite; no test measures time.
constexpr int give_up_ms = 60000;

// The program on a new pseudo-terminal whose slave side the test keeps open, so that the
// terminal's mode can be read after the program has ended.
class TerminalRun {
  public:
    TerminalRun(const std::string& dir, bool ignore_hangup) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(slave_, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (login_tty(slave_) != 0 || chdir(dir.c_str()) != 0) _exit(126);
            if (ignore_hangup) std::signal(SIGHUP, SIG_IGN); // as nohup starts it
            execl(QUORVEL_EXE, QUORVEL_EXE, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& screen() const { return screen_; }

    // Reads the program's output until text appears after what was already matched.
    bool shows(const std::string& text) {
        for (int waited = 0;; waited += 100) {
            const size_t at = screen_.find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            if (waited >= give_up_ms) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t got = read(master_, buf, sizeof buf);
            if (got > 0) screen_.append(buf, static_cast<size_t>(got));
        }
    }

    void type(const std::string& text) const {
        ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    termios mode() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    const termios& mode_before() const { return before_; }

    // Waits until the program has switched the terminal out of line mode for its key wait.
    bool in_raw_mode() const {
        for (int waited = 0; waited < give_up_ms; ++waited) {
            if (!(mode().c_lflag & ICANON)) return true;
            usleep(1000);
        }
        return false;
    }

    // True when the program sits in its key wait: it has switched the terminal to raw mode, the
    // terminal holds no input for it (what was typed earlier has been discarded, not read) and
    // it is blocked reading one key from its standard input. False when it ends instead: a key
    // wait that took earlier input as its key ends without ever blocking there.
    bool waits_for_key() {
        for (int waited = 0;; ++waited) {
            if (ended() || waited >= give_up_ms) return false;
            if (!(mode().c_lflag & ICANON) && pending_input() == 0 && blocked_reading_a_key())
                return true;
            usleep(1000);
        }
    }

    // Bytes the terminal holds for the program to read.
    int pending_input() const {
        int count = -1;
        return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    }

    // Whether the program is blocked in read(0, buffer, 1): the kernel's record of the system call
    // it waits in ("number fd buffer count ..." in /proc/PID/syscall, "running" when it is not
    // in one).
    bool blocked_reading_a_key() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
        long long number = -1;
        std::string fd, buffer, count;
        if (!(in >> number >> fd >> buffer >> count)) return false;
        return number == SYS_read && fd == "0x0" && count == "0x1";
    }

    // The wait status once the program has ended; the program is killed if it does not end.
    int end_status() {
        for (int waited = 0; waited < give_up_ms; ++waited) {
            if (ended()) return status_;
            usleep(1000);
        }
        return -1;
    }

  private:
    // Whether the program has ended, its status then kept in status_.
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ < 0;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    termios before_{};
    std::string screen_;
    size_t matched_ = 0;
};

void expect_same_mode(const termios& after, const termios& before) {
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

enum Stage { FINAL_KEY, ERROR_STOP_KEY, NODE_QUESTION };

struct Case {
    const char* name;
    Stage stage;
    int signal; // 0: a key is pressed instead
    bool ignore_hangup;
    std::string expected; // how the program ends, as told by how_it_ended
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string how_it_ended(int status) {
    if (status == -1) return "still running";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return std::string("signal ") + strsignal(WTERMSIG(status));
}

std::string killed_by(int sig) {
    return std::string("signal ") + strsignal(sig);
}
std::string exited(int code) {
    return "exit " + std::to_string(code);
}

class Interrupt : public testing::TestWithParam<Case> {};

TEST_P(Interrupt, TerminalModeIsRestored) {
    const Case& c = GetParam();
    TempDir dir;
    write_file(dir / "mass.txt",
               c.stage == ERROR_STOP_KEY ? "1 2 3" : read_file(source_path("examples/mass.txt")));
    write_file(dir / "stiff.txt", read_file(source_path("examples/stiffness.txt")));

    TerminalRun run(dir.path, c.ignore_hangup);
    ASSERT_TRUE(run.started());
    std::vector<std::pair<std::string, std::string>> dialogue = {
        {" 1=English  2=metric ", "2\n"},
        {"Enter the input mass matrix filename", "mass.txt\n"},
        {"Enter the input stiffness matrix filename", "stiff.txt\n"},
        {"Enter the output reduced mass matrix filename", "report.txt\n"},
    };
    if (c.stage == FINAL_KEY) dialogue.push_back({"Enter retained node number:", "1\n"});
    for (const auto& [prompt, answer] : dialogue) {
        ASSERT_TRUE(run.shows(prompt)) << run.screen();
        run.type(answer);
    }
    switch (c.stage) {
    case FINAL_KEY:
        ASSERT_TRUE(run.shows("Calculation complete. \r\n Press any key to exit.")) << run.screen();
        ASSERT_TRUE(run.in_raw_mode());
        break;
    case ERROR_STOP_KEY:
        ASSERT_TRUE(run.shows("Maximum number of dofs exceeded. \r\n\r\n Press any key to exit."))
            << run.screen();
        ASSERT_TRUE(run.in_raw_mode());
        break;
    case NODE_QUESTION:
        ASSERT_TRUE(run.shows("Enter retained node number:")) << run.screen();
        break;
    }
    if (c.signal != 0) {
        ASSERT_EQ(kill(run.pid(), c.signal), 0);
    }
    if (c.signal == 0 || c.ignore_hangup) run.type("k");
    EXPECT_EQ(how_it_ended(run.end_status()), c.expected);
    expect_same_mode(run.mode(), run.mode_before());
}

const Case cases[] = {
    {"FinalKeySigint", FINAL_KEY, SIGINT, false, killed_by(SIGINT)},
    {"FinalKeySigterm", FINAL_KEY, SIGTERM, false, killed_by(SIGTERM)},
    {"FinalKeySighup", FINAL_KEY, SIGHUP, false, killed_by(SIGHUP)},
    {"FinalKeySigquit", FINAL_KEY, SIGQUIT, false, killed_by(SIGQUIT)},
    {"FinalKeyPressed", FINAL_KEY, 0, false, exited(0)},
    // Started with hangups ignored, the program keeps ignoring them in the key wait.
    {"FinalKeySighupIgnored", FINAL_KEY, SIGHUP, true, exited(0)},
    {"ErrorStopKeySigint", ERROR_STOP_KEY, SIGINT, false, killed_by(SIGINT)},
    {"ErrorStopKeySigterm", ERROR_STOP_KEY, SIGTERM, false, killed_by(SIGTERM)},
    {"ErrorStopKeyPressed", ERROR_STOP_KEY, 0, false, exited(1)},
    {"NodeQuestionSigint", NODE_QUESTION, SIGINT, false, killed_by(SIGINT)},
    {"NodeQuestionSigterm", NODE_QUESTION, SIGTERM, false, killed_by(SIGTERM)},
};

INSTANTIATE_TEST_SUITE_P(Terminal, Interrupt, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every answer typed at once before the first question, with a few keys more after the last:
// whatever the program stops on, its key wait takes only a key pressed after its message.
struct TypeAheadCase {
    const char* name;
    std::string mass, stiffness;
    const char* node;
    std::string message; // the last thing shown before the key wait
    int exit_code;
};

void PrintTo(const TypeAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class TypeAhead : public testing::TestWithParam<TypeAheadCase> {};

TEST_P(TypeAhead, KeyWaitIgnoresEarlierInput) {
    const TypeAheadCase& c = GetParam();
    TempDir dir;
    write_file(dir / "mass.txt", c.mass);
    write_file(dir / "stiff.txt", c.stiffness);

    TerminalRun run(dir.path, false);
    ASSERT_TRUE(run.started());
    run.type(std::string("2\nmass.txt\nstiff.txt\nreport.txt\n") + c.node + "\nxy z");
    ASSERT_TRUE(run.shows(c.message)) << run.screen();
    ASSERT_TRUE(run.waits_for_key())
        << "ended with " << how_it_ended(run.end_status()) << " before a key was pressed";
    run.type("k");
    EXPECT_EQ(how_it_ended(run.end_status()), exited(c.exit_code));
    expect_same_mode(run.mode(), run.mode_before());
}

std::string example(const char* name) {
    return read_file(source_path(std::string("examples/") + name));
}

// The first `count` numbers of a matrix file.
std::string first_numbers(const std::string& text, int count) {
    std::string out;
    size_t at = 0;
    for (int k = 0; k < count; ++k) {
        const size_t begin = text.find_first_not_of(" \t\r\n", at);
        if (begin == std::string::npos) break;
        at = text.find_first_of(" \t\r\n", begin);
        out += text.substr(begin, at - begin) + " ";
    }
    return out;
}

const TypeAheadCase type_ahead_cases[] = {
    {"TooFewDofs", "1 2 3", example("stiffness.txt"), "1",
     "Maximum number of dofs exceeded. \r\n\r\n Press any key to exit.", 1},
    {"StiffnessShort", example("mass.txt"), first_numbers(example("stiffness.txt"), 100), "1",
     "read error:  jvm=144  jvk=100\r\n", 1},
    {"NotFinite", "1 0 0 0 inf 0 0 0 1", example("stiffness.txt"), "1",
     "not a finite number at row 2, column 2. \r\n\r\n Press any key to exit.", 1},
    {"NodeOutOfRange", example("mass.txt"), example("stiffness.txt"), "3",
     "Retain dof number exceeds maximum input dof. \r\n\r\n Press any key to exit. \r\n", 1},
    {"Completed", example("mass.txt"), example("stiffness.txt"), "1",
     "Calculation complete. \r\n Press any key to exit.", 0},
};

INSTANTIATE_TEST_SUITE_P(Terminal, TypeAhead, testing::ValuesIn(type_ahead_cases),
                         [](const testing::TestParamInfo<TypeAheadCase>& info) {
                             return info.param.name;
                         });

} // namespace
