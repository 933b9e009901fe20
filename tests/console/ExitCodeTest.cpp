// The exit code as the main sequence returns it, before the shell keeps its low byte: the values above
// 255 that only an in-process run sees, and -1 itself. Several runs share one process, as nothing of a
// run may outlive it; under the leak checker a failed run that keeps an object fails the test process.
#include "ConsoleTestSupport.h"
#include "SimulatedLinks.h"
#include "console/uConsoleRun.h"
#include "transports/uci_FTDIcore.h"
#include "transports/uci_FTDIdirect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rodi::test {
namespace {

// Sets environment variables for one run and puts the previous values back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& Values) {
        for (const auto& [name, value] : Values) {
            const char* old = std::getenv(name.c_str());
            Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, old] : Saved)
            old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> Saved;
};

struct InProcessCase {
    std::string Name;
    std::vector<std::string> Options; // after the program name
    ModuleSetup Setup{};
    SimulatedOmbixFaults Faults{};
    int32_t ExitCode = 0;
    std::string Stdout;
    std::string Wire;
};

// Stands in a case's options for the connection option of the link the case runs over.
const std::string Com = "<link>";

void ExpectRunConsoleOn(SimulatedModuleLink& Line, const InProcessCase& c) {
    SCOPED_TRACE(c.Name);
    int32_t exitCode = 0;
    std::string printed;
    {
        ScopedEnvironment env(Line.Environment());
        RecordingConsole console;
        std::vector<std::string> args = {"RodidIdivure"};
        for (const std::string& option : c.Options)
            args.push_back(option == Com ? Line.ConnectionOption() : option);
        exitCode = RunConsole(args);
        // The run leaves a converter link open for the process's end to close, and so does this one.
        TFTDIDevice::CloseAllOpenLinks();
        printed = console.Text();
    }
    EXPECT_EQ(exitCode, c.ExitCode);
    EXPECT_EQ(printed, c.Stdout);
    EXPECT_EQ(WireText(Line.RequestsOnceDrained()), c.Wire);
}

class ExitCode : public ::testing::TestWithParam<SimulatedLinkKind> {
protected:
    // The tool finds the converter driver through the library path its process started with; a run in
    // this process loads the fake by its path instead.
    static void SetUpTestSuite() { LoadFtdiLibrary(FakeFtdiDirectory() + "/" + FtdiLibraryName); }

    void ExpectRunConsole(const InProcessCase& c) {
        const std::unique_ptr<SimulatedModuleLink> line = GetParam().Make(c.Setup, c.Faults);
        ExpectRunConsoleOn(*line, c);
    }
};

INSTANTIATE_TEST_SUITE_P(Links, ExitCode, ::testing::ValuesIn(SimulatedLinkKinds()),
                         [](const ::testing::TestParamInfo<SimulatedLinkKind>& Info) { return Info.param.Name; });

ModuleSetup SixteenInputs(std::string_view Bits) {
    return [Inputs = States(Bits)](SimulatedOmbixState& s) {
        s.Identification = OmbixIdentification(16, 8);
        s.Inputs = Inputs;
    };
}

std::string Listed(std::string_view Bits) {
    return Established() + InputLines(States(Bits));
}

TEST_P(ExitCode, FifteenEntriesCountAndLaterOnesAreIgnoredWithoutAMessage) {
    const std::string all = "1111111111111111";
    const std::string ninth = "0000000010000000";
    const std::string fifteenth = "0000000000000010";
    const std::string sixteenth = "0000000000000001";
    const std::string com = Com;
    const InProcessCase cases[] = {
        {"fifteen entries on, a sixteenth on too",
         {com, ErrorCodeUpTo(16)},
         SixteenInputs(all),
         {},
         32767,
         Listed(all),
         "F3 31"},
        {"a sixteenth entry out of range is not reported",
         {com, ErrorCodeUpTo(15) + ",In99"},
         SixteenInputs(all),
         {},
         32767,
         Listed(all),
         "F3 31"},
        {"only the sixteenth entry on",
         {com, ErrorCodeUpTo(16)},
         SixteenInputs(sixteenth),
         {},
         0,
         Listed(sixteenth),
         "F3 31"},
        {"only the fifteenth entry on",
         {com, ErrorCodeUpTo(15)},
         SixteenInputs(fifteenth),
         {},
         16384,
         Listed(fifteenth),
         "F3 31"},
        {"only the ninth entry on",
         {com, ErrorCodeUpTo(9)},
         SixteenInputs(ninth),
         {},
         256,
         Listed(ninth),
         "F3 31"},
    };
    for (const InProcessCase& c : cases)
        ExpectRunConsole(c);
}

TEST_P(ExitCode, FailedRunsReturnMinusOneAndLeaveNothingBehind) {
    const std::string com = Com;
    const InProcessCase cases[] = {
        {"no link can be made for the connection",
         {"/USB=NOSUCHLINK"},
         {},
         {},
         -1,
         "Connection refused!\n",
         ""},
        {"silent module",
         {com, "/Out1=1"},
         {},
         {.Silent = true},
         -1,
         Established() + "Could not read data from Ombix!\n",
         "F3 F3"},
        {"inputs refused",
         {com, "/Out1=1", "/ErrorCode=In1"},
         {},
         {.ErrorAck = 1, .OnlyFor = {0x31}},
         -1,
         Established() + "Could not read inputs from Ombix!\n",
         "F3 20:81 31 31"},
        {"a run that succeeds after the failures",
         {com, "/ErrorCode=In1"},
         [](SimulatedOmbixState& s) { s.Inputs = States("10000000"); },
         {},
         1,
         Listed("10000000"),
         "F3 31"},
    };
    for (const InProcessCase& c : cases)
        ExpectRunConsole(c);
}

// Links that do not open, per transport.
TEST(ExitCodeOneTransport, LinksThatDoNotOpenReturnMinusOneAndLeaveNothingBehind) {
    SimulatedSerialLine serial;
    ExpectRunConsoleOn(serial, {"the port does not open", {MissingPortOption}, {}, {}, -1, "Connection refused!\n", ""});
    SimulatedTcpLink tcp;
    ExpectRunConsoleOn(tcp, {"a refused port",
                             {"/TCP=127.0.0.1:" + std::to_string(RefusedLoopbackPort())},
                             {},
                             {},
                             -1,
                             "Connection refused!\n",
                             ""});
}

} // namespace
} // namespace rodi::test
