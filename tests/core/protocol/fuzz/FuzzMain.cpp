// libFuzzer entry for one protocol target, chosen at build time (KX_FUZZ_TARGET).
#include "tests/core/protocol/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::KX_FUZZ_TARGET(data, size);
    return 0;
}
