// A computation run in a child process, so that the caller can give it up at any moment (the
// sparse factorisation has no way to be stopped from outside): the child is killed and reaped,
// and nothing of the half-finished computation remains in the caller. The child gets a copy of
// the caller's memory as it was at the start and sends back only its answer.
//
// Threads: only the calling thread is copied into the child. The work runs there on a thread of
// its own, started in the child: the calling thread's copy carries the caller's OpenMP state (a
// team of threads that, after the fork, no longer exist, on which the sparse solver's first
// parallel region would wait for ever), and a new thread starts with none and makes its own team.
// The work starts its own threads too (at_once, the BLAS under the sparse solver, whose thread
// pool OpenBLAS winds down before a fork and starts again after it), and it never takes a lock
// that another thread of the caller may have held at the fork: it does not call the interpreter,
// and the C library's allocator is made ready for a fork by the C library itself.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class ChildRun {
  public:
    // What came back; sent from the child as one byte before the text.
    enum Kind : char {
        answered,      // text is the work's answer
        bad_input,     // a Refusal of the input: text is its message
        bad_model,     // a Refusal of the model (singular, a mechanism, a support that cannot hold)
        out_of_memory, // std::bad_alloc, or a Refusal for want of memory
        failed,        // another exception: text says which
        died           // the child ended without a whole answer: text says how
    };

    // What the work throws to send back a failure of its own kind.
    struct Refusal {
        Kind kind;
        std::string message;
    };

    // Starts the child, which runs `work` and ends; the work must not touch the interpreter (it
    // runs on a copy of one thread of the caller). Throws std::system_error when no child can be
    // started.
    explicit ChildRun(const std::function<std::string()>& work);
    // Kills a child still at work (SIGKILL) and reaps it.
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Waits at most `milliseconds` for the answer (less when a signal arrives); true once the
    // whole answer is in and the child reaped, or once the child has ended without one (killed,
    // crashed), even while another process still holds the pipe open.
    bool wait(int milliseconds);
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

  private:
    pid_t pid_ = -1; // the child, until reaped
    int from_child_ = -1;
    std::string received_;
    Kind kind_ = died;
    std::string text_;

    bool ended() const; // whether the child has ended, without reaping it
    void drain();       // reads what the pipe holds, without waiting for more
    void reap();        // waits for the child's end and reads the answer
};
