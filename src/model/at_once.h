// Two pieces of work at the same time, with their failures carried back to the caller.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

// Runs a on the calling thread and b on a second thread, and returns when both have ended. An
// exception of either (std::bad_alloc included) is thrown again here, a's before b's; the other
// piece has ended by then. When no thread can be started, b runs after a on the calling thread.
template <class A, class B> void at_once(A&& a, B&& b) {
    std::exception_ptr failed_b;
    auto second = [&] {
        try {
            b();
        } catch (...) {
            failed_b = std::current_exception();
        }
    };
    std::thread other;
    try {
        other = std::thread(second);
    } catch (const std::system_error&) {
        // no thread to be had: b waits its turn
    }
    std::exception_ptr failed_a;
    try {
        a();
    } catch (...) {
        failed_a = std::current_exception();
    }
    if (other.joinable())
        other.join();
    else
        second();
    if (failed_a) std::rethrow_exception(failed_a);
    if (failed_b) std::rethrow_exception(failed_b);
}
