// Kernels of the inverse for any x86-64 processor (two doubles per vector).
#include "reduction/inverse_kernels.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#define QV_LANES 2
#define QV_KERNELS inverse_kernels_base
#include "reduction/inverse_kernels.inc"
