// Kernels of the inverse for processors with AVX2 (four doubles per vector). Only selected at run
// time on a processor that has it.
#include "reduction/inverse_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#pragma GCC target("avx2")

#define QV_LANES 4
#define QV_KERNELS inverse_kernels_avx2
#include "reduction/inverse_kernels.inc"
