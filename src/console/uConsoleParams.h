#pragma once
// The tool's command line and the parameter record it fills.
//
// Options begin with "/" or "-"; their names ignore case. Every argument is examined: each bad one is
// reported on the console with its own line, whatever /nolog says, and parsing goes on with the next.
#include "platform/SysUtils.h"

#include <cstdint>
#include <vector>

namespace rodi {

struct TOmbixOutput {
    int32_t Number = 0; // as written; the module's range is checked when the run sets it
    bool State = false; // true = switch on
    int32_t Time = 0;   // in units of 0.5 s, 0 to MaxOmbixOutputTime; 0 when none was given
    bool TimeGiven = false;
};
using TOmbixOutputs = std::vector<TOmbixOutput>;

struct TOmbixInput {
    int32_t Number = 0; // as written, no range check
};
using TOmbixInputs = std::vector<TOmbixInput>;

// The module keeps an output time in one byte of half-seconds; a longer time is refused, since it would
// wrap to a shorter one (128 s to 0, a permanent switch).
inline constexpr int32_t MaxOmbixOutputTime = 255;
// The universal Tarnix address, reached by every module.
inline constexpr uint8_t DefaultOmbixAddress = 254;

struct TParamRec {
    bool Help = false;              // /? or /help
    bool ConnectionDefined = false; // a connection option was accepted
    AnsiString ConnectionString;    // built from the first accepted connection option
    bool Logging = true;            // false after /nolog
    uint8_t Address = DefaultOmbixAddress;
    TOmbixOutputs Outputs;        // in command-line order
    TOmbixInputs ErrorCodeInputs; // in command-line order
};

// Resets Params to its defaults and fills it from Args[1..] (Args[0], the program, is not read), writing
// one console line for each problem in the order met.
void ParseCommandLine(const std::vector<AnsiString>& Args, TParamRec& Params);

} // namespace rodi
