// libFuzzer entry: the OP4 reader (listing and reading each matrix) on arbitrary bytes.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_op4_reader(data, size);
}
