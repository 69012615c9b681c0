// A single key from the console, without echo and without Enter.
#include "platform/console_key.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to put back, for the signal handler as well as the normal path.
volatile sig_atomic_t raw_fd = -1;
struct termios saved_mode;

void restore_terminal() {
    if (raw_fd >= 0) {
        tcsetattr(raw_fd, TCSANOW, &saved_mode);
        raw_fd = -1;
    }
}

void restore_and_reraise(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void wait_for_key(FILE* in) {
    int fd = fileno(in);
    if (fd < 0 || !isatty(fd)) {
        (void)std::getc(in);
        return;
    }
    std::fflush(stdout);
    if (tcgetattr(fd, &saved_mode) != 0) {
        (void)std::getc(in);
        return;
    }
    struct termios raw = saved_mode;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_fd = fd;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // A signal the process was started to ignore (as nohup does) stays ignored.
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        std::signal(sig, restore_and_reraise);
    }
    // Keys typed before the prompt appeared (answers typed ahead or pasted) are discarded: only a
    // key pressed from now on ends the wait.
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
        raw_fd = -1;
        (void)std::getc(in);
        return;
    }
    unsigned char key;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
        // interrupted by a signal that did not end the process: keep waiting
    }
    restore_terminal();
}
