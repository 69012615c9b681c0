#include "support/failing_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

ssize_t failing_read(void* cookie, char* buf, size_t size) {
    auto* t = static_cast<FailingText*>(cookie);
    if (t->served >= t->budget) {
        errno = EIO;
        return -1;
    }
    const size_t n =
        std::min({size, t->budget - t->served, t->text.size() - std::min(t->pos, t->text.size())});
    std::memcpy(buf, t->text.data() + t->pos, n);
    t->pos += n;
    t->served += n;
    return static_cast<ssize_t>(n);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
    auto* t = static_cast<FailingText*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(t->pos)
                                              : static_cast<off64_t>(t->text.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    t->pos = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(t->pos);
    return 0;
}

} // namespace

FailingStream::FailingStream(const std::string& text, size_t budget) : cookie{text, budget} {
    file = fopencookie(&cookie, "rb", {failing_read, nullptr, failing_seek, nullptr});
    if (!file) throw std::runtime_error("fopencookie failed");
}

FailingStream::~FailingStream() {
    if (file) std::fclose(file);
}

FILE* FailingStream::release() {
    FILE* f = file;
    file = nullptr;
    return f;
}
