// The computation in a forked child that sends its answer back through a pipe.
#include "python/child_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
    char kind = ChildRun::failed;
    std::string text;
    const auto run = [&] {
        try {
            text = work();
            kind = ChildRun::answered;
        } catch (const ChildRun::Refusal& r) {
            kind = r.kind;
            text = r.message;
        } catch (const std::bad_alloc&) {
            kind = ChildRun::out_of_memory;
            text.clear();
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "an unknown exception";
        }
    };
    // On a thread started here, not on the copy of the caller's (see child_run.h), with the
    // stack a main thread has (the stack limit, at least 8 MB).
    size_t stack = size_t{8} << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > stack && limit.rlim_cur <= (size_t{1} << 30))
        stack = static_cast<size_t>(limit.rlim_cur);
    pthread_attr_t attributes;
    pthread_t worker;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstacksize(&attributes, stack);
        if (error == 0)
            error = ::pthread_create(
                &worker, &attributes,
                [](void* f) -> void* {
                    (*static_cast<decltype(run)*>(f))();
                    return nullptr;
                },
                const_cast<void*>(static_cast<const void*>(&run)));
        ::pthread_attr_destroy(&attributes);
    }
    if (error == 0) {
        ::pthread_join(worker, nullptr);
    } else {
        // No room for the thread's stack, or no more threads allowed.
        if (error == EAGAIN || error == ENOMEM) kind = ChildRun::out_of_memory;
        text = std::string("the computation could not start its thread: ") + std::strerror(error);
    }
    send(to_caller, kind, text);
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
    const int ready = ::poll(&p, 1, milliseconds);
    if (ready < 0) return false; // a signal came
    if (ready == 0) {
        // The end of the pipe does not tell that the child has ended when another process holds
        // a copy of its write end (one forked by another thread of the caller in the moment
        // before the pipe's end was closed here): the child's state does.
        if (!ended()) return false;
        drain();
        reap();
        return true;
    }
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

bool ChildRun::ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void ChildRun::drain() {
    // Everything the child wrote is in the pipe: what is there, without waiting for its end.
    const int flags = ::fcntl(from_child_, F_GETFL);
    if (flags < 0 || ::fcntl(from_child_, F_SETFL, flags | O_NONBLOCK) < 0) {
        received_.clear();
        return;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
        if (n > 0) {
            received_.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) received_.clear();
            return;
        }
    }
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
    if (ended > 0 && WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        text_ = "the computation ended by signal " + std::to_string(signal) + " (" +
                strsignal(signal) + ")";
        // What the system's out-of-memory killer sends.
        if (signal == SIGKILL) {
            kind_ = out_of_memory;
            text_ += ", perhaps for want of memory";
        }
    } else {
        text_ = "the computation ended without an answer";
    }
}
