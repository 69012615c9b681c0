// Kernels of the inverse for processors with AVX-512 (eight doubles per vector). Only selected at
// run time on a processor that has it.
#include "reduction/inverse_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#pragma GCC target("avx512f,avx512dq")

#define QV_LANES 8
#define QV_KERNELS inverse_kernels_avx512
#include "reduction/inverse_kernels.inc"
