// libFuzzer entry: the CalculiX dof map and matrix readers on a pair of files made of the bytes.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_calculix_readers(data, size);
}
