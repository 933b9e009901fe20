#include "console/uConsoleRun.h"

#include "comm/uci_ConnectionString.h"
#include "console/uConsoleHelp.h"
#include "foundation/uMiscUtils.h"
#include "ombix/uOmbixDevice.h"
#include "platform/Console.h"
#include "tarnix/uTarnixStack.h"

#include <algorithm>
#include <string>

namespace rodi {

namespace {

constexpr int32_t ExitFailure = -1;
// /ErrorCode entries beyond this many are ignored: the exit code keeps one bit per entry.
constexpr size_t MaxExitCodeEntries = 15;

// Progress and failure messages of the run appear only while logging.
void Say(bool Logging, const AnsiString& Line) {
    if (Logging)
        Console().WriteLine(Line);
}

void Say(const TParamRec& Params, const AnsiString& Line) {
    Say(Params.Logging, Line);
}

// One try and, when it fails, one more at once.
template <class Operation> bool TryTwice(Operation Op) {
    return Op() || Op();
}

// The three objects of a run with a connection, attached device -> stack -> link while it lasts.
class TRunObjects {
public:
    explicit TRunObjects(const TParamRec& Params) {
        Device = TRef<IOmbix>(NewObject<TOmbix>(Params.Address).get());
        Stack = TRef<ITarnixStack>(NewObject<TTarnixStack>().get());
        CreateCommunicationInterface(Params.ConnectionString, Link);
        if (Link)
            Stack->SetCommunicationInterface(Link.get());
        Device->SetStack(Stack.get());
    }

    // Detaches device from stack and stack from link, then lets go of device, stack and link, in that order.
    void Release() {
        Device->SetStack(nullptr);
        Stack->SetCommunicationInterface(nullptr);
        Device.Reset();
        Stack.Reset();
        Link.Reset();
    }

    TRef<IOmbix> Device;
    TRef<ITarnixStack> Stack;
    TRef<ICommunicationInterface> Link; // empty when the connection string named no transport
};

void SetOutputs(const TParamRec& Params, IOmbix& Device, int32_t OutputCount) {
    for (const TOmbixOutput& out : Params.Outputs) {
        if (out.Number < 1 || out.Number > OutputCount) {
            Say(Params, "The output number " + std::to_string(out.Number) + " is out of range!");
            continue;
        }
        const uint8_t time = out.TimeGiven ? static_cast<uint8_t>(out.Time) : 0; // the parser keeps it <= 255
        Device.SetOutput(out.Number, out.State, time, true);                     // a failure is not reported
    }
}

// Steps 6 to 12 of a run with a connection; the objects are attached.
int32_t ConverseWithModule(const TParamRec& Params, TRunObjects& Run) {
    if (!Run.Link || !Run.Link->Open()) {
        Say(Params, "Connection refused!");
        return ExitFailure;
    }
    Say(Params, "Connection established.");

    TOmbixInfo info;
    if (!TryTwice([&] { return Run.Device->ReadInfo(info, 0); })) {
        Say(Params, "Could not read data from Ombix!");
        return ExitFailure;
    }

    SetOutputs(Params, *Run.Device, info.Outputs);

    if (info.Inputs < 1)
        return 0;

    TOmbixIOArray states;
    if (!TryTwice([&] { return Run.Device->ReadInputs(states, true); })) {
        Say(Params, "Could not read inputs from Ombix!");
        return ExitFailure;
    }
    for (size_t i = 0; i < states.size(); ++i)
        Say(Params, "Ombix Innput" + std::to_string(i + 1) + ": " + IfThenStr(states[i], "On", "Off"));

    return ComputeExitCode(Params.ErrorCodeInputs, info.Inputs, states, Params.Logging);
}

} // namespace

int32_t ComputeExitCode(const TOmbixInputs& ErrorCodeInputs, int32_t InputCount, const TOmbixIOArray& States,
                        bool Logging) {
    int32_t code = 0;
    const size_t entries = std::min(ErrorCodeInputs.size(), MaxExitCodeEntries);
    for (size_t j = 0; j < entries; ++j) {
        const int32_t n = ErrorCodeInputs[j].Number;
        if (n < 1 || n > InputCount) {
            Say(Logging, "The input number " + std::to_string(n) + " is out of range!");
            continue;
        }
        const size_t index = static_cast<size_t>(n - 1);
        if (index < States.size() && States[index])
            code |= int32_t(1) << j;
    }
    return code;
}

int32_t RunConsole(const std::vector<AnsiString>& Args) {
    TParamRec params;
    ParseCommandLine(Args, params);
    if (params.Help) {
        ShowHelp();
        return ExitFailure;
    }
    if (!params.ConnectionDefined) {
        Console().WriteLine("Not defined connection to Ombix!"); // also with /nolog
        return ExitFailure;
    }
    TRunObjects run(params);
    const int32_t exitCode = ConverseWithModule(params, run);
    run.Release();
    return exitCode;
}

} // namespace rodi
