// libFuzzer entry: the number reader against fscanf.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_number_reader(data, size);
}
