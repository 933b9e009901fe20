#pragma once
// The tool's main sequence, from the command line to the exit code.
#include "console/uConsoleParams.h"
#include "ombix/uOmbix.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <vector>

namespace rodi {

// Runs the tool on Args (Args[0] being the program) and returns its exit code: -1 after the help, without
// a connection, and when the link, the identification or the input reading failed; 0 when the module has
// no inputs or no listed input is on; otherwise one bit per /ErrorCode entry whose input is on.
// Exceptions that nothing handles pass to the caller.
int32_t RunConsole(const std::vector<AnsiString>& Args);

// The exit code of a run that read the inputs: bit j is set when the j-th entry (at most 15 count) names
// an input from 1 to InputCount that is on. An input beyond the states received counts as off. Each
// entry outside 1..InputCount is reported on the console when Logging.
int32_t ComputeExitCode(const TOmbixInputs& ErrorCodeInputs, int32_t InputCount, const TOmbixIOArray& States,
                        bool Logging);

} // namespace rodi
