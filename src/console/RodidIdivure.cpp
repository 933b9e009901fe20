// RodidIdivure: drives one Ombix digital I/O module from the command line.
#include "console/uConsoleRun.h"
#include "console/uStartup.h"
#include "platform/Process.h"

#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    rodi::IgnoreBrokenPipe();
    try {
        const std::vector<std::string> args(argv, argv + argc);
        rodi::StartUnits(args);
        const int32_t exitCode = rodi::RunConsole(args);
        rodi::StopUnits();
        return exitCode; // the process keeps the low 8 bits: -1 is 255
    } catch (const std::exception& e) {
        // Nothing handled it: the run ends here, without taking its objects apart. The units still end,
        // so that a link's own thread (a USB converter's reader) is stopped before the process goes.
        const int status = rodi::ReportUnhandledException(e, "RodidIdivure");
        rodi::StopUnits();
        return status;
    }
}
