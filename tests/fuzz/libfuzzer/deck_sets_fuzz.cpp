// libFuzzer entry: a solver input deck's elements and sets, and the groups made of them.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_deck_sets(data, size);
}
