// A stream that fails on demand, for tests of how readers take an I/O error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The text of a file, served through a seekable stream that fails with EIO once `budget` bytes
// have been served in all (re-reading after a seek counts again).
struct FailingText {
    std::string text;
    size_t budget;
    size_t pos = 0;
    size_t served = 0;
};

// A stream over `text` that fails after `budget` bytes, closed when the object goes unless
// released.
struct FailingStream {
    FailingText cookie;
    FILE* file;
    FailingStream(const std::string& text, size_t budget);
    ~FailingStream();
    FailingStream(const FailingStream&) = delete;
    FailingStream& operator=(const FailingStream&) = delete;
    // Hands the stream over: the caller closes it (the object must outlive it).
    FILE* release();
};
