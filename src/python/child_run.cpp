// The computation in a forked child that sends its answer back through a pipe.
#include "python/child_run.h"

#include "model/error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

// The child's answer: one byte for its kind, then the text.
void send(int fd, char kind, const std::string& text) {
    std::string all = kind + text;
    for (size_t done = 0; done < all.size();) {
        const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the caller has gone
        done += static_cast<size_t>(n);
    }
}

// The child: runs the work and ends without running the caller's exit handlers or flushing its
// buffers, which belong to the caller.
[[noreturn]] void child(int to_caller, pid_t caller, const std::function<std::string()>& work) {
    // Ctrl-C is the caller's to handle: it kills the child. The child also ends with its caller.
    std::signal(SIGINT, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != caller) ::_exit(1);
    // The caller's files, sockets and pipes are not the child's to hold open while it computes:
    // a peer waiting for the caller to close one would wait for the child too.
    if (to_caller > 3) ::close_range(3, static_cast<unsigned>(to_caller) - 1, 0);
    ::close_range(static_cast<unsigned>(to_caller) + 1, ~0U, 0);
    try {
        send(to_caller, ChildRun::answered, work());
    } catch (const Error& e) {
        send(to_caller, ChildRun::refused, e.message);
    } catch (const std::bad_alloc&) {
        send(to_caller, ChildRun::out_of_memory, "");
    } catch (const std::exception& e) {
        send(to_caller, ChildRun::failed, e.what());
    } catch (...) {
        send(to_caller, ChildRun::failed, "an unknown exception");
    }
    ::_exit(0);
}

} // namespace

ChildRun::ChildRun(const std::function<std::string()>& work) {
    int fds[2];
    // Close-on-exec: a program another thread starts meanwhile does not hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    const pid_t caller = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::system_error(error, std::generic_category());
    }
    if (pid_ == 0) {
        ::close(fds[0]);
        child(fds[1], caller, work);
    }
    ::close(fds[1]);
    from_child_ = fds[0];
}

ChildRun::~ChildRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (from_child_ >= 0) ::close(from_child_);
}

bool ChildRun::wait(int milliseconds) {
    if (pid_ <= 0) return true;
    pollfd p{from_child_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false; // time is up, or a signal came
    char buffer[1 << 16];
    const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        received_.clear(); // an unreadable answer is no answer
    } else if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        return false;
    }
    reap();
    return true;
}

void ChildRun::reap() {
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ::close(from_child_);
    from_child_ = -1;
    const bool whole = ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (whole && !received_.empty() && received_[0] >= answered && received_[0] <= failed) {
        kind_ = static_cast<Kind>(received_[0]);
        text_ = received_.substr(1);
        return;
    }
    kind_ = died;
    if (ended > 0 && WIFSIGNALED(status))
        text_ = "the computation ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")" +
                (WTERMSIG(status) == SIGKILL ? ", perhaps for want of memory" : "");
    else
        text_ = "the computation ended without an answer";
}
