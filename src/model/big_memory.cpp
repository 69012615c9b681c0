// Large allocations marked for transparent huge pages.
#include "model/big_memory.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr size_t big_block = size_t(32) << 20;
constexpr uintptr_t huge_page = uintptr_t(2) << 20;

// Marks the whole huge pages inside a large block; a refusal only costs speed.
void* advise(void* p, size_t bytes) {
    if (!p || bytes < big_block) return p;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge_page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    return p;
}

} // namespace

void* big_malloc(size_t bytes) {
    return advise(std::malloc(bytes), bytes);
}

void* big_calloc(size_t count, size_t size) {
    return advise(std::calloc(count, size), count * size);
}

void* big_realloc(void* p, size_t bytes) {
    return advise(std::realloc(p, bytes), bytes);
}
