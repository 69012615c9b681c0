// Memory for the large arrays of a sparse run (entries, matrices, the factor): blocks of 32 MB
// or more are marked for transparent huge pages before they are first touched, which spares
// the system most of its page faults and the processor most of its TLB misses.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

void* big_malloc(size_t bytes);
void* big_calloc(size_t count, size_t size);
void* big_realloc(void* p, size_t bytes);

template <typename T> struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <typename U> BigAllocator(const BigAllocator<U>&) {}
    T* allocate(size_t n) {
        if (void* p = big_malloc(n * sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U> bool operator==(const BigAllocator<U>&) const { return true; }
};

template <typename T> using big_vector = std::vector<T, BigAllocator<T>>;
