// CHOLMOD's allocations through the model's large-block allocator, set once for the process.
#include "engines/cholmod_memory.h"

#include "model/big_memory.h"

#include <SuiteSparse_config.h>

#include <cstdlib>
#include <mutex>

void use_big_memory_in_cholmod() {
    static std::once_flag once;
    std::call_once(once, [] {
        SuiteSparse_config.malloc_func = big_malloc;
        SuiteSparse_config.calloc_func = big_calloc;
        SuiteSparse_config.realloc_func = big_realloc;
        SuiteSparse_config.free_func = std::free;
    });
}
