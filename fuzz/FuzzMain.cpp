// The fuzzer's entry point, the same for every target: it runs the target's check of one input.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    rodi::fuzz::FuzzOne(Data, Size);
    return 0;
}
