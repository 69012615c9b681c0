// libFuzzer entry: the batch readers (format detection, Matrix Market, coordinate text,
// Rutherford-Boeing, dense text) on arbitrary bytes.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_batch_readers(data, size);
}
