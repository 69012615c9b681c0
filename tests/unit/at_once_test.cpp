// Work on two threads: both pieces run to their end, and a failure of either reaches the caller
// instead of ending the process.
#include "model/at_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace {

TEST(AtOnce, FailuresOfEitherPieceReachTheCaller) {
    struct Case {
        bool a_fails, b_fails;
        const char* expected; // what the caller catches, empty for nothing
    };
    const Case cases[] = {
        {false, false, ""},
        {true, false, "a"},
        {false, true, "b"},
        {true, true, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a fails ") + (c.a_fails ? "yes" : "no") + ", b fails " +
                     (c.b_fails ? "yes" : "no"));
        std::atomic<int> ended{0};
        std::string caught;
        try {
            at_once(
                [&] {
                    ++ended;
                    if (c.a_fails) throw std::runtime_error("a");
                },
                [&] {
                    ++ended;
                    if (c.b_fails) throw std::runtime_error("b");
                });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, c.expected);
        EXPECT_EQ(ended, 2);
    }
}

TEST(AtOnce, OutOfMemoryOnTheSecondThreadIsThrownHere) {
    EXPECT_THROW(at_once([] {}, [] { throw std::bad_alloc(); }), std::bad_alloc);
}

} // namespace
