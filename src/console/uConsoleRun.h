#pragma once
// The tool's main sequence, from the command line to the exit code.
#include "platform/SysUtils.h"

#include <cstdint>
#include <vector>

namespace rodi {

// Runs the tool on Args (Args[0] being the program) and returns its exit code: -1 after the help, and
// when no connection was given.
int32_t RunConsole(const std::vector<AnsiString>& Args);

} // namespace rodi
