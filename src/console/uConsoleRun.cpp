#include "console/uConsoleRun.h"

#include "console/uConsoleHelp.h"
#include "console/uConsoleParams.h"
#include "platform/Console.h"

namespace rodi {

int32_t RunConsole(const std::vector<AnsiString>& Args) {
    TParamRec params;
    ParseCommandLine(Args, params);
    int32_t exitCode = -1;
    if (params.Help)
        ShowHelp();
    else if (!params.ConnectionDefined)
        Console().WriteLine("Not defined connection to Ombix!"); // also with /nolog
    return exitCode;
}

} // namespace rodi
