// The command-line parser on random argument lists (the input split at zero bytes). Whatever it is given,
// it fills a record the run can use as it stands, and the same arguments give the same record and
// messages.
#include "FuzzSupport.h"
#include "console/uConsoleParams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rodi::fuzz {
namespace {

// Each zero byte closes one argument, so "a\0b" gives the program name, "a" and "b". The last
// argument is pushed after the loop even when it is empty: empty input gives the name and one
// empty argument.
std::vector<AnsiString> Arguments(const uint8_t* Data, size_t Size) {
    std::vector<AnsiString> args{"RodidIdivure"};
    AnsiString arg;
    // At 40 entries the rest of the input is ignored; the push after the loop then adds an empty
    // one, so a list holds at most 41.
    for (size_t i = 0; i < Size && args.size() < 40; ++i) {
        if (Data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(Data[i]);
        }
    }
    args.push_back(arg);
    return args;
}

bool SameRecord(const TParamRec& A, const TParamRec& B) {
    if (A.Help != B.Help || A.ConnectionDefined != B.ConnectionDefined ||
        A.ConnectionString != B.ConnectionString || A.Logging != B.Logging || A.Address != B.Address ||
        A.Outputs.size() != B.Outputs.size() || A.ErrorCodeInputs.size() != B.ErrorCodeInputs.size())
        return false;
    // The sizes were found equal above, so one index serves both lists.
    for (size_t i = 0; i < A.Outputs.size(); ++i) {
        const TOmbixOutput &a = A.Outputs[i], &b = B.Outputs[i];
        if (a.Number != b.Number || a.State != b.State || a.Time != b.Time || a.TimeGiven != b.TimeGiven)
            return false;
    }
    for (size_t i = 0; i < A.ErrorCodeInputs.size(); ++i)
        if (A.ErrorCodeInputs[i].Number != B.ErrorCodeInputs[i].Number)
            return false;
    return true;
}

} // namespace

void FuzzOne(const uint8_t* Data, size_t Size) {
    const std::vector<AnsiString> args = Arguments(Data, Size);
    TCountingConsole console;
    IConsole* previous = SetConsole(&console);

    // This record starts with a stray address and output while the second starts fresh, so the two
    // agree only if the parser resets what it is given.
    TParamRec first;
    first.Address = 7;
    first.Outputs.push_back({});
    ParseCommandLine(args, first);
    const size_t firstLines = console.Lines;
    TParamRec second;
    ParseCommandLine(args, second);
    SetConsole(previous);

    // The console counts across both runs: 3 lines after the first must be 6 after the second.
    // Only the number of lines is compared, not their text.
    Require(SameRecord(first, second) && console.Lines == 2 * firstLines,
            "the same arguments give another record or other messages");
    Require(first.ConnectionDefined == first.ConnectionString.starts_with("provider="),
            "a connection string exactly when a connection is defined");
    for (const TOmbixOutput& o : first.Outputs) {
        Require(o.Time >= 0 && o.Time <= MaxOmbixOutputTime, "an output time the module cannot keep");
        Require(o.TimeGiven || o.Time == 0, "a time without a time given");
    }
}

} // namespace rodi::fuzz
