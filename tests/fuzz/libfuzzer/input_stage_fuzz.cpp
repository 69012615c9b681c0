// libFuzzer entry: console answers and two matrix files through the input stage and the run.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_input_stage(data, size);
}
