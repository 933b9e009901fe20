#pragma once
// What the fuzz targets share: a failed property ends the run with a message the fuzzer keeps beside the
// input; the tool's units start once, as in the tool; a console that drops what is written.
#include "console/uStartup.h"
#include "platform/Console.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace rodi::fuzz {

// The target's check of one input; every target defines it (FuzzMain.cpp hands it the fuzzer's inputs).
void FuzzOne(const uint8_t* Data, size_t Size);

inline AnsiString AsText(const uint8_t* Data, size_t Size) {
    return AnsiString(reinterpret_cast<const char*>(Data), Size);
}

[[noreturn]] inline void Fail(const std::string& What) {
    std::fprintf(stderr, "property broken: %s\n", What.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool Holds, const std::string& What) {
    if (!Holds)
        Fail(What);
}

// The units the tool starts before it runs (the provider registry, the node bookkeeping).
inline void StartUnitsOnce() {
    static const bool started = [] {
        StartUnits({"fuzz"});
        return true;
    }();
    (void)started;
}

// Counts the lines instead of printing them.
class TCountingConsole : public IConsole {
public:
    void WriteLine(const AnsiString&) override { ++Lines; }
    void SetTextAttribute(uint16_t) override {}
    size_t Lines = 0;
};

} // namespace rodi::fuzz
