// CHOLMOD's allocations through the model's large-block allocator. SuiteSparse keeps its
// allocators in one process-wide struct; this is the one place that sets them.
#pragma once

// CHOLMOD allocates through big_malloc and friends from now on (set once, whoever calls).
void use_big_memory_in_cholmod();
