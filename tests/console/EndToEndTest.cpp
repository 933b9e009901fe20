// The tool as a process against the simulated module, over each of its links: what it prints, how it ends
// and every request that reached the module, for a table of runs per concern. Rows that only make sense
// for one transport stand in small tables of their own at the end.
#include "ConsoleTestSupport.h"
#include "SimulatedLinks.h"
#include "support/MonitorTerminal.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace rodi::test {
namespace {

constexpr uint8_t UniversalAddress = 254;

// The report of an exception that nothing handled, as the tool writes it to standard error.
struct Unhandled {
    std::string Class{};
    std::string Message{};
};

struct RunCase {
    std::string Name{};
    std::vector<std::string> Args{};
    ModuleSetup Setup{};                // the module before the run; empty: 8 inputs, 8 outputs, all off
    SimulatedOmbixFaults Faults{};      // how the module misbehaves
    std::string Stdout{};               // exactly, lines ended by LF
    int Status = 0;                     // the process exit status
    std::string Wire{};                 // the requests the module received (WireText)
    uint8_t Address = UniversalAddress; // the module address every request carries
    Unhandled Exception{};              // empty Class: nothing on standard error
    std::function<void(const SimulatedOmbix&)> After{}; // the module's state after the run
    std::optional<size_t> BreakAfter{}; // the link breaks once this many requests have been answered
};

// Stands in a row's arguments for the connection option of the link the row runs over.
const std::string Com = "<link>";

ModuleSetup InputsAre(std::string_view Bits) {
    return [States = States(Bits)](SimulatedOmbixState& s) { s.Inputs = States; };
}

ModuleSetup Identified(std::string Text, std::string_view InputBits = "00000000") {
    return [Text, Inputs = States(InputBits)](SimulatedOmbixState& s) {
        s.Identification = Text;
        s.Inputs = Inputs;
    };
}

ModuleSetup AtAddress(uint8_t Address) {
    return [Address](SimulatedOmbixState& s) { s.Address = Address; };
}

std::function<void(const SimulatedOmbix&)> OutputsAre(std::string_view Bits) {
    return [Expected = States(Bits)](const SimulatedOmbix& m) { EXPECT_EQ(m.Outputs(), Expected); };
}

// A run of the default module that lists its eight inputs, all off.
std::string QuietModuleRun(const std::string& Before = {}) {
    return Before + Established() + InputLines(States("00000000"));
}

std::string Trace(const RunCase& c) {
    std::string trace = c.Name + " | args:";
    for (const std::string& a : c.Args)
        trace += " [" + a + "]";
    return trace;
}

::testing::AssertionResult IsReportOf(const Unhandled& E, const std::string& Stderr) {
    if (IsUnhandledReport(E.Class, E.Message, Stderr))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error: [" << Stderr << "]";
}

std::vector<std::string> WithLinkOption(const std::vector<std::string>& Args, const std::string& Option) {
    std::vector<std::string> args = Args;
    for (std::string& a : args)
        if (a == Com)
            a = Option;
    return args;
}

// The longest run of the tables is a few exchanges of two tries of 1000 ms each; a run beyond this bound
// waits for something no deadline covers.
constexpr int RunBoundMs = 10000;

void ExpectRunOn(SimulatedModuleLink& Line, const RunCase& c) {
    SCOPED_TRACE(Trace(c));
    std::map<std::string, std::string> env = Line.Environment();
    if (!c.Exception.Class.empty())
        env["ASAN_OPTIONS"] = "detect_leaks=0"; // such an end does not take the run's objects apart
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r =
        RunProcess(RODI_TOOL_PATH, WithLinkOption(c.Args, Line.ConnectionOption()), env, 2 * RunBoundMs);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::vector<SimulatedOmbixRequest> requests = Line.RequestsOnceDrained();

    ASSERT_TRUE(r.Exited) << "stdout: [" << r.Stdout << "] stderr: [" << r.Stderr << "]";
    EXPECT_LT(took, std::chrono::milliseconds(RunBoundMs)) << "the run ends within its deadlines";
    EXPECT_EQ(r.Stdout, c.Stdout);
    EXPECT_EQ(r.ExitStatus, c.Status);
    if (c.Exception.Class.empty())
        EXPECT_EQ(r.Stderr, "");
    else
        EXPECT_TRUE(IsReportOf(c.Exception, r.Stderr));

    EXPECT_EQ(WireText(requests), c.Wire);
    std::vector<int> addresses, sigs;
    for (const SimulatedOmbixRequest& q : requests) {
        addresses.push_back(q.Address);
        sigs.push_back(q.Sig);
    }
    EXPECT_EQ(addresses, std::vector<int>(requests.size(), c.Address));
    std::vector<int> countingUp(requests.size());
    std::iota(countingUp.begin(), countingUp.end(), 0);
    EXPECT_EQ(sigs, countingUp) << "each request of a run carries the next SIG";
    if (c.After)
        c.After(Line.Module);
}

// The same tables over every link.
class EndToEnd : public ::testing::TestWithParam<SimulatedLinkKind> {
protected:
    void ExpectRun(const RunCase& c) {
        const std::unique_ptr<SimulatedModuleLink> line = GetParam().Make(c.Setup, c.Faults);
        if (c.BreakAfter)
            line->BreakAfter(*c.BreakAfter);
        ExpectRunOn(*line, c);
    }
    void ExpectRuns(const std::vector<RunCase>& Cases) {
        for (const RunCase& c : Cases)
            ExpectRun(c);
    }
};

INSTANTIATE_TEST_SUITE_P(Links, EndToEnd, ::testing::ValuesIn(SimulatedLinkKinds()),
                         [](const ::testing::TestParamInfo<SimulatedLinkKind>& Info) { return Info.param.Name; });

TEST_P(EndToEnd, ExitCodeCarriesTheNamedInputsOneBitPerEntry) {
    const std::string all8 = "11111111";
    ExpectRuns({
        {.Name = "first entry on, second off",
         .Args = {Com, "/ErrorCode=In1,In3"},
         .Setup = InputsAre("10000000"),
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 31"},
        {.Name = "both entries on",
         .Args = {Com, "/ErrorCode=In1,In3"},
         .Setup = InputsAre("10100000"),
         .Stdout = Established() + InputLines(States("10100000")),
         .Status = 3,
         .Wire = "F3 31"},
        {.Name = "the bits follow the entries, not the input numbers",
         .Args = {Com, "/ErrorCode=In3,In1"},
         .Setup = InputsAre("10000000"),
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 2,
         .Wire = "F3 31"},
        {.Name = "each entry has its own bit",
         .Args = {Com, "/ErrorCode=In2,In2"},
         .Setup = InputsAre("01000000"),
         .Stdout = Established() + InputLines(States("01000000")),
         .Status = 3,
         .Wire = "F3 31"},
        {.Name = "entries outside the module's inputs",
         .Args = {Com, "/ErrorCode=In0,In9"},
         .Setup = InputsAre(all8),
         .Stdout = Established() + InputLines(States(all8)) +
                   "The input number 0 is out of range!\nThe input number 9 is out of range!\n",
         .Status = 0,
         .Wire = "F3 31"},
        {.Name = "no /ErrorCode: the inputs are still read and listed",
         .Args = {Com},
         .Setup = InputsAre("10100000"),
         .Stdout = Established() + InputLines(States("10100000")),
         .Status = 0,
         .Wire = "F3 31"},
        {.Name = "the shell sees the low byte only: the ninth entry is lost",
         .Args = {Com, ErrorCodeUpTo(9)},
         .Setup = Identified(OmbixIdentification(16, 8), "0000000010000000"),
         .Stdout = Established() + InputLines(States("0000000010000000")),
         .Status = 0,
         .Wire = "F3 31"},
        {.Name = "/nolog hides the listing but not the exit code",
         .Args = {Com, "/nolog", "/Out1=1", "/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Stdout = "",
         .Status = 1,
         .Wire = "F3 20:81 31"},
        {.Name = "outputs below 1 and above the module's count are not sent",
         .Args = {Com, "/Out0=1", "/Out-1=1", "/Out9=1", "/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Stdout = Established() +
                   "The output number 0 is out of range!\nThe output number -1 is out of range!\n"
                   "The output number 9 is out of range!\n" +
                   InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 31"},
        {.Name = "identification without counts: no outputs, no inputs",
         .Args = {Com, "/Out1=1", "/ErrorCode=In1"},
         .Setup = Identified("Ombix RS;F97;V0001.02.03;T1", "11111111"),
         .Stdout = Established() + "The output number 1 is out of range!\n",
         .Status = 0,
         .Wire = "F3"},
        {.Name = "a module without inputs is not asked for them",
         .Args = {Com, "/Out2=1", "/ErrorCode=In1"},
         .Setup = Identified(OmbixIdentification(0, 8), ""),
         .Stdout = Established(),
         .Status = 0,
         .Wire = "F3 20:82"},
        {.Name = "fewer states than inputs: an entry beyond them counts as off",
         .Args = {Com, "/ErrorCode=In1,In12"},
         .Setup = Identified(OmbixIdentification(16, 8), "10000000"),
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 31"},
        {.Name = "more states than inputs: all are listed, the count limits the entries",
         .Args = {Com, "/ErrorCode=In5,In1"},
         .Setup = Identified(OmbixIdentification(4, 8), "10001000"),
         .Stdout = Established() + InputLines(States("10001000")) + "The input number 5 is out of range!\n",
         .Status = 2,
         .Wire = "F3 31"},
        {.Name = "/nolog with a silent module says nothing",
         .Args = {Com, "/nolog", "/ErrorCode=In1"},
         .Faults = {.Silent = true},
         .Stdout = "",
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "help with a connection connects to nothing",
         .Args = {"/?", Com, "/Out1=1"},
         .Stdout = ExpectedHelpText(),
         .Status = 255,
         .Wire = ""},
    });
}

TEST_P(EndToEnd, OutputsReachTheWireInCommandLineOrder) {
    ExpectRuns({
        {.Name = "one permanent output",
         .Args = {Com, "/Out3=1"},
         .Stdout = QuietModuleRun(),
         .Wire = "F3 20:83 31",
         .After = OutputsAre("00100000")},
        {.Name = "a number below the cached count reads all outputs back",
         .Args = {Com, "/Out3=1", "/Out5=0", "/Out8=on", "/Out2=TRUE"},
         .Setup = [](SimulatedOmbixState& s) { s.Outputs = States("00001000"); },
         .Stdout = QuietModuleRun(),
         .Wire = "F3 20:83 20:05 30 20:88 20:82 30 31",
         .After = OutputsAre("01100001")},
        {.Name = "timed outputs in half-seconds and seconds; time 0 is permanent",
         .Args = {Com, "/Out3=Off:5s", "/Out1=1:7", "/Out2=1:0", "/Out4=on:0s"},
         .Stdout = QuietModuleRun(),
         .Wire = "F3 23:0A03 23:0781 20:82 20:84 30 31",
         .After =
             [](const SimulatedOmbix& m) {
                 EXPECT_TRUE(m.Output(2));
                 EXPECT_TRUE(m.Output(4));
             }},
        {.Name = "the longest times that fit the time byte",
         .Args = {Com, "/Out1=1:255", "/Out2=0:127s"},
         .Stdout = QuietModuleRun(),
         .Wire = "F3 23:FF81 23:FE02 31"},
        {.Name = "longer times are refused before anything is sent",
         .Args = {Com, "/Out1=1:256", "/Out2=1:128s", "/Out3=1:1000"},
         .Stdout = QuietModuleRun("Bad Ombix output time\nBad Ombix output time\nBad Ombix output time\n"),
         .Wire = "F3 31",
         .After = OutputsAre("00000000")},
    });
}

TEST_P(EndToEnd, AddressFormsReachTheWire) {
    struct AddressCase {
        std::vector<std::string> Options;
        uint8_t Wire;
        std::string ParserMessages;
    };
    const std::vector<AddressCase> cases = {
        {{}, UniversalAddress, ""},
        {{"/Address=1"}, 49, ""},
        {{"/Address=#49"}, 49, ""},
        {{"/Address=#$41"}, 65, ""},
        {{"/Address=A"}, 65, ""},
        {{"/Address=a"}, 97, ""},
        {{"/Address=#300"}, 44, ""},
        {{"/Address=#"}, 35, ""},
        {{"/Address=#2", "-address=#3"}, 3, ""},
        {{"/Address=12"}, UniversalAddress, "Bad device address!\n"},
    };
    for (const AddressCase& a : cases) {
        RunCase c{.Name = "address", .Args = {Com}};
        c.Args.insert(c.Args.end(), a.Options.begin(), a.Options.end());
        // The module sits at the address the tool names, so that it answers; at 254 every module does.
        c.Setup = AtAddress(a.Wire == UniversalAddress ? 1 : a.Wire);
        c.Stdout = QuietModuleRun(a.ParserMessages);
        c.Wire = "F3 31";
        c.Address = a.Wire;
        ExpectRun(c);
    }
}

TEST_P(EndToEnd, FailuresOfTheLinkOrTheModuleEndWithMinusOne) {
    const std::string noData = Established() + "Could not read data from Ombix!\n";
    const std::string noInputs = Established() + "Could not read inputs from Ombix!\n";
    const std::set<uint8_t> inputsOnly = {0x31};
    ExpectRuns({
        {.Name = "no link can be made for the connection",
         .Args = {"/USB=NOSUCHLINK"},
         .Stdout = "Connection refused!\n",
         .Status = 255},
        {.Name = "silent module: identification tried twice",
         .Args = {Com, "/Out1=1"},
         .Faults = {.Silent = true},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "identification answered with an error ACK",
         .Args = {Com},
         .Faults = {.ErrorAck = 2},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "replies with a bad checksum",
         .Args = {Com},
         .Faults = {.BadChecksum = true},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        // The first reply arrives during the second try, which waits for another SIG.
        {.Name = "every reply too late",
         .Args = {Com},
         .Faults = {.DelayMs = 1500},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "the module sits at another address",
         .Args = {Com, "/Address=#2"},
         .Setup = AtAddress(1),
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3",
         .Address = 2},
        {.Name = "inputs answered with an error ACK, after the outputs",
         .Args = {Com, "/Out1=1", "/ErrorCode=In1"},
         .Faults = {.ErrorAck = 1, .OnlyFor = inputsOnly},
         .Stdout = noInputs,
         .Status = 255,
         .Wire = "F3 20:81 31 31",
         .After = OutputsAre("10000000")},
        {.Name = "inputs with a bad checksum",
         .Args = {Com},
         .Faults = {.BadChecksum = true, .OnlyFor = inputsOnly},
         .Stdout = noInputs,
         .Status = 255,
         .Wire = "F3 31 31"},
        {.Name = "inputs never answered, /nolog",
         .Args = {Com, "/nolog"},
         .Faults = {.Silent = true, .OnlyFor = inputsOnly},
         .Status = 255,
         .Wire = "F3 31 31"},
    });
}

TEST_P(EndToEnd, FaultsTheRunGetsOver) {
    const std::string in1 = "10000000";
    const std::string listed = Established() + InputLines(States(in1));
    ExpectRuns({
        {.Name = "first identification reply late: the second try succeeds",
         .Args = {Com, "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.LateFirstReplyMs = 1500, .OnlyFor = {0xF3}},
         .Stdout = listed,
         .Status = 1,
         .Wire = "F3 F3 31"},
        {.Name = "first input reply late: the second try succeeds",
         .Args = {Com, "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.LateFirstReplyMs = 1500, .OnlyFor = {0x31}},
         .Stdout = listed,
         .Status = 1,
         .Wire = "F3 31 31"},
        {.Name = "slow replies within the timeout",
         .Args = {Com, "/Out1=1", "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.DelayMs = 300},
         .Stdout = listed,
         .Status = 1,
         .Wire = "F3 20:81 31",
         .After = OutputsAre("10000000")},
        {.Name = "an automatic message in the same write in front of every reply",
         .Args = {Com, "/Out1=1", "/Out2=1", "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.InputMessageBeforeReply = true},
         .Stdout = listed,
         .Status = 1,
         .Wire = "F3 20:81 20:82 30 31",
         .After = OutputsAre("11000000")},
        {.Name = "refused output requests are not reported",
         .Args = {Com, "/Out1=1", "/Out2=1", "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.ErrorAck = 1, .OnlyFor = {0x20}},
         .Stdout = listed,
         .Status = 1,
         .Wire = "F3 20:81 20:82 31",
         .After = OutputsAre("00000000")},
    });

    // Whatever stands in front of every reply, the exchange finds the reply behind it. The truncated
    // packet announces more bytes than any reply that follows, so it never completes.
    const std::string truncated = BuildSimPacket(1, 0, sim_ack::Ok, std::string(40, 'x')).substr(0, 12);
    const std::pair<std::string, std::string> inFront[] = {
        {"line noise", std::string("\x00\x13noise\r\xFE", 9)},
        {"a stray packet prefix", "*a"},
        {"a truncated packet", truncated},
    };
    for (const auto& [what, bytes] : inFront)
        ExpectRun({.Name = what + " in front of every reply",
                   .Args = {Com, "/Out1=1", "/ErrorCode=In1"},
                   .Setup = InputsAre(in1),
                   .Faults = {.JunkBeforeReply = bytes},
                   .Stdout = listed,
                   .Status = 1,
                   .Wire = "F3 20:81 31",
                   .After = OutputsAre("10000000")});
}

TEST_P(EndToEnd, RepliesNearTheTimeout) {
    const std::string in1 = "10000000";
    const std::set<uint8_t> inputsOnly = {0x31};
    ExpectRuns({
        {.Name = "a reply 750 ms late is taken",
         .Args = {Com, "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.DelayMs = 750, .OnlyFor = inputsOnly},
         .Stdout = Established() + InputLines(States(in1)),
         .Status = 1,
         .Wire = "F3 31"},
        // The first reply arrives 1200 ms after its request, during the second try, and carries the
        // states from before they changed; the second try's own reply comes 100 ms after it.
        {.Name = "the first try's reply, just too late, is not taken for the second try's",
         .Args = {Com, "/ErrorCode=In1,In2"},
         .Setup = InputsAre(in1),
         .Faults = {.DelayMs = 300,
                    .LateFirstReplyMs = 900,
                    .InputsOnceLate = States("01000000"),
                    .OnlyFor = inputsOnly},
         .Stdout = Established() + InputLines(States("01000000")),
         .Status = 2,
         .Wire = "F3 31 31"},
        {.Name = "every input reply just too late: both tries fail",
         .Args = {Com, "/ErrorCode=In1"},
         .Setup = InputsAre(in1),
         .Faults = {.DelayMs = 1200, .OnlyFor = inputsOnly},
         .Stdout = Established() + "Could not read inputs from Ombix!\n",
         .Status = 255,
         .Wire = "F3 31 31"},
    });
}

// The link breaks with a request on its way: the module heard it and never answers. Each transport breaks
// its own way (the pseudo-terminal's far end closes, the module closes the TCP connection, the converter's
// driver returns an I/O error from then on).
TEST_P(EndToEnd, TheLinkBreakingMidRunEndsTheRun) {
    const std::string noData = Established() + "Could not read data from Ombix!\n";
    const std::string noInputs = Established() + "Could not read inputs from Ombix!\n";
    ExpectRuns({
        {.Name = "broken as the identification is sent",
         .Args = {Com, "/Out1=1"},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3",
         .BreakAfter = 0},
        {.Name = "broken after the identification, as the first output is sent",
         .Args = {Com, "/Out1=1", "/Out2=1", "/ErrorCode=In1"},
         .Stdout = noInputs,
         .Status = 255,
         .Wire = "F3 20:81",
         .BreakAfter = 1},
        {.Name = "broken after the outputs, as the inputs are asked for",
         .Args = {Com, "/Out1=1", "/ErrorCode=In1"},
         .Stdout = noInputs,
         .Status = 255,
         .Wire = "F3 20:81 31",
         .After = OutputsAre("10000000"),
         .BreakAfter = 2},
        {.Name = "broken as the inputs are asked for, /nolog",
         .Args = {Com, "/nolog", "/ErrorCode=In1"},
         .Status = 255,
         .Wire = "F3 31",
         .BreakAfter = 1},
    });
}

TEST_P(EndToEnd, UnhandledExceptionsEndWithStatusOneAndAReport) {
    ExpectRuns({
        {.Name = "address 255 in front of the identification reply",
         .Args = {Com, "/Out1=1"},
         .Faults = {.Address255BeforeReply = true},
         .Stdout = Established(),
         .Status = 1,
         .Wire = "F3",
         .Exception = {"Exception", "RCV packet ADR=$FF !"}},
        {.Name = "address 255 in front of the input reply, after the outputs",
         .Args = {Com, "/Out1=1"},
         .Faults = {.Address255BeforeReply = true, .OnlyFor = {0x31}},
         .Stdout = Established(),
         .Status = 1,
         .Wire = "F3 20:81 31",
         .Exception = {"Exception", "RCV packet ADR=$FF !"},
         .After = OutputsAre("10000000")},
        {.Name = "address 255 on its own right after the identification reply",
         .Args = {Com, "/Out1=1"},
         .Faults = {.Address255AfterReply = true, .OnlyFor = {0xF3}},
         .Stdout = Established(),
         .Status = 1,
         .Wire = "F3",
         .Exception = {"Exception", "RCV packet ADR=$FF !"}},
    });
}

TEST_P(EndToEnd, TheTrafficMonitorGetsEveryRequestAndEveryReply) {
    const std::unique_ptr<SimulatedModuleLink> line = GetParam().Make({}, {});
    MonitorTerminal terminal;
    std::map<std::string, std::string> env = line->Environment();
    env["XDG_RUNTIME_DIR"] = terminal.RuntimeDir();
    const ProcessResult r = RunProcess(RODI_TOOL_PATH, {line->ConnectionOption(), "MKW", "/Out1=1"}, env);
    const std::vector<SimulatedOmbixRequest> requests = line->RequestsOnceDrained();
    EXPECT_EQ(r.Stdout, QuietModuleRun("Bad argument:'MKW'!\n")) << "the monitor word is no option";
    EXPECT_EQ(r.ExitStatus, 0);
    ASSERT_EQ(WireText(requests), "F3 20:81 31");

    std::string written, read;
    for (const std::string& block : terminal.Blocks()) {
        ASSERT_GE(block.size(), 2u) << "every block carries bytes behind its direction";
        ASSERT_TRUE(block[0] == 1 || block[0] == 2);
        (block[0] == 1 ? written : read) += block.substr(1);
    }
    std::string sent;
    for (const SimulatedOmbixRequest& q : requests)
        sent += q.Raw;
    EXPECT_EQ(written, sent);
    // What was read is the three replies, in order and whole.
    SimPacketCutter cutter;
    cutter.Append(read);
    std::vector<int> replySigs;
    for (SimPacket p; cutter.Next(p);) {
        EXPECT_EQ(p.Instruction, sim_ack::Ok);
        replySigs.push_back(p.Sig);
    }
    EXPECT_EQ(replySigs, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(cutter.DiscardedBytes() + cutter.PendingBytes(), 0u);
}

// ---- rows of one transport ----

TEST(EndToEndSerial, PortsTheSerialTransportCannotUse) {
    const RunCase cases[] = {
        {.Name = "the port does not open",
         .Args = {MissingPortOption},
         .Stdout = "Connection refused!\n",
         .Status = 255},
        {.Name = "the port does not open, /nolog", .Args = {MissingPortOption, "/nolog"}, .Status = 255},
        {.Name = "a port number the serial transport rejects",
         .Args = {"/COM=70000"},
         .Status = 1,
         .Exception = {"ERangeError", "Range check error"}},
        {.Name = "a negative baud rate",
         .Args = {"/COM=7:-5"},
         .Status = 1,
         .Exception = {"ERangeError", "Range check error"}},
    };
    for (const RunCase& c : cases) {
        SimulatedSerialLine line(c.Setup, c.Faults);
        ExpectRunOn(line, c);
    }
}

TEST(EndToEndTcp, PortsTheTcpTransportCannotReach) {
    struct TcpCase {
        RunCase Run;
        // The port of the connection option, from the module's listener.
        std::function<uint32_t(SimulatedTcpLink&)> Port;
        size_t Connections; // the connections the module saw
    };
    const auto refused = [](SimulatedTcpLink&) -> uint32_t { return RefusedLoopbackPort(); };
    const TcpCase cases[] = {
        {{.Name = "a refused port", .Stdout = "Connection refused!\n", .Status = 255}, refused, 0},
        {{.Name = "a refused port, /nolog", .Args = {"/nolog"}, .Status = 255}, refused, 0},
        // Its low 16 bits are the module's port: a port taken modulo 65536 would reach it.
        {{.Name = "a port above 65535",
          .Args = {"/Out1=1"},
          .Status = 1,
          .Exception = {"ERangeError", "Range check error"}},
         [](SimulatedTcpLink& l) -> uint32_t { return l.Port() + 65536u; },
         0},
    };
    for (const TcpCase& c : cases) {
        SimulatedTcpLink line(c.Run.Setup, c.Run.Faults);
        RunCase run = c.Run;
        run.Args.insert(run.Args.begin(), "/TCP=127.0.0.1:" + std::to_string(c.Port(line)));
        ExpectRunOn(line, run);
        EXPECT_EQ(line.Connections(), c.Connections) << c.Run.Name;
    }
}

} // namespace
} // namespace rodi::test
