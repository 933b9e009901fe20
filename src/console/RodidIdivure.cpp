// RodidIdivure: drives one Ombix digital I/O module from the command line.
#include "console/uConsoleRun.h"
#include "console/uStartup.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    rodi::StartUnits(args);
    const int32_t exitCode = rodi::RunConsole(args);
    rodi::StopUnits();
    return exitCode; // the process keeps the low 8 bits: -1 is 255
}
