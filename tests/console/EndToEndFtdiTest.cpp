// The tool as a process over a fake FTDI converter against the simulated module: a slice of the serial
// line's runs through the converter, and what only this link has (an I/O error of the driver in the middle
// of a run, no driver library at all). Every run ends with the tool's own status and nothing on standard
// error, although the tool leaves its link open for the shutdown to close.
#include "ConsoleTestSupport.h"
#include "SimulatedFtdiLink.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>

namespace rodi::test {
namespace {

// One row of a run table, filled with designated initialisers, which C++20 accepts only in the
// order the fields are declared here. An expectation a row leaves out is still checked against its
// default: no Stdout means the tool must print nothing, no Status means 0, and no Wire means no
// request may reach the module. Only an empty After is skipped.
struct FtdiRun {
    std::string Name{};
    std::vector<std::string> Options{}; // after the connection option
    ModuleSetup Setup{};
    SimulatedOmbixFaults Faults{};
    std::string Force{}; // the fake driver's forced status, RODI_FAKE_FTDI_FORCE
    std::string Stdout{};
    int Status = 0;
    std::string Wire{};
    std::function<void(const SimulatedOmbix&)> After{};
};

// The capture's initialiser still names the function States, while inside the body States is the
// captured vector. Converting here means the returned setup keeps no view of Bits.
ModuleSetup InputsAre(std::string_view Bits) {
    return [States = States(Bits)](SimulatedOmbixState& s) { s.Inputs = States; };
}

std::function<void(const SimulatedOmbix&)> OutputsAre(std::string_view Bits) {
    return [Expected = States(Bits)](const SimulatedOmbix& m) { EXPECT_EQ(m.Outputs(), Expected); };
}

std::string QuietModuleRun() {
    return Established() + InputLines(States("00000000"));
}

// Runs one case on a link of its own, so recorded requests and module outputs never carry over
// from the case before.
void ExpectRun(const FtdiRun& c) {
    SCOPED_TRACE(c.Name);
    SimulatedFtdiLink link(c.Setup, c.Faults, c.Force);
    std::vector<std::string> args = {link.ConnectionOption()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const ProcessResult r = RunProcess(RODI_TOOL_PATH, args, link.Environment());
    // Collected only after RunProcess has returned, because the drain expects a host that has
    // finished writing.
    const std::vector<SimulatedOmbixRequest> requests = link.RequestsOnceDrained();

    // A fatal failure leaves only this function, so ExpectRuns still goes on to the next case.
    ASSERT_TRUE(r.Exited) << "stdout: [" << r.Stdout << "] stderr: [" << r.Stderr << "]";
    EXPECT_EQ(r.Stdout, c.Stdout);
    EXPECT_EQ(r.ExitStatus, c.Status);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(WireText(requests), c.Wire);
    // Counting starts at 0 with the first identification, and a repeated one takes a new number:
    // in "F3 F3 31" the three requests carry 0, 1 and 2.
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].Sig, i) << "each request of a run carries the next SIG";
    // Runs while the link is still alive, as it inspects the module's final state.
    if (c.After)
        c.After(link.Module);
}

void ExpectRuns(const std::vector<FtdiRun>& Cases) {
    for (const FtdiRun& c : Cases)
        ExpectRun(c);
}

// In the wire texts, the data byte of instruction 20 is the output number, plus 0x80 when it is
// switched on: 20:83 turns output 3 on, 20:05 turns output 5 off. Instruction 23 puts a time in
// half-seconds in front of that byte, so Off:5s on output 3 gives 0A 03, and 1:7 without the "s"
// on output 1 gives 07 81.
TEST(EndToEndFtdi, ExitCodesAndOutputsThroughTheConverter) {
    // The read-back row starts with only output 5 on; switching 3 on, 5 off, 8 on and 2 on leaves
    // 01100001. In the first row In1 is on and fills bit 0 while In3 is off, hence exit status 1.
    ExpectRuns({
        {.Name = "first entry on, second off",
         .Options = {"/ErrorCode=In1,In3"},
         .Setup = InputsAre("10000000"),
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 31"},
        {.Name = "/nolog hides the listing but not the exit code",
         .Options = {"/nolog", "/Out1=1", "/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Status = 1,
         .Wire = "F3 20:81 31",
         .After = OutputsAre("10000000")},
        {.Name = "a number below the cached count reads all outputs back",
         .Options = {"/Out3=1", "/Out5=0", "/Out8=on", "/Out2=TRUE"},
         .Setup = [](SimulatedOmbixState& s) { s.Outputs = States("00001000"); },
         .Stdout = QuietModuleRun(),
         .Wire = "F3 20:83 20:05 30 20:88 20:82 30 31",
         .After = OutputsAre("01100001")},
        {.Name = "timed outputs in half-seconds and seconds",
         .Options = {"/Out3=Off:5s", "/Out1=1:7"},
         .Stdout = QuietModuleRun(),
         .Wire = "F3 23:0A03 23:0781 31"},
        {.Name = "help with a connection connects to nothing", .Options = {"/?"}, .Stdout = ExpectedHelpText(),
         .Status = 255},
    });
}

// Silence and an error ACK end alike: identification is sent twice, then the run stops with 255
// before any output or input request. The other rows must reach the result of an undisturbed line.
// The noise string is given its length of 9 because it begins with a NUL, at which a plain C
// string would end.
TEST(EndToEndFtdi, ModuleFaultsThroughTheConverter) {
    const std::string noData = Established() + "Could not read data from Ombix!\n";
    ExpectRuns({
        {.Name = "silent module: identification tried twice",
         .Options = {"/Out1=1"},
         .Faults = {.Silent = true},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "identification answered with an error ACK",
         .Faults = {.ErrorAck = 2},
         .Stdout = noData,
         .Status = 255,
         .Wire = "F3 F3"},
        {.Name = "first identification reply late: the second try succeeds",
         .Options = {"/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Faults = {.LateFirstReplyMs = 1500, .OnlyFor = {0xF3}},
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 F3 31"},
        {.Name = "an automatic message in the same write in front of every reply",
         .Options = {"/Out1=1", "/Out2=1", "/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Faults = {.InputMessageBeforeReply = true},
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 20:81 20:82 30 31",
         .After = OutputsAre("11000000")},
        {.Name = "line noise in front of every reply",
         .Options = {"/Out1=1", "/ErrorCode=In1"},
         .Setup = InputsAre("10000000"),
         .Faults = {.JunkBeforeReply = std::string("\x00\x13noise\r\xFE", 9)},
         .Stdout = Established() + InputLines(States("10000000")),
         .Status = 1,
         .Wire = "F3 20:81 31"},
    });
}

// In the first row identification gets through, so the connection counts as established; after the
// failed write neither the output nor the input request arrives, and the input read reports the
// error. In the second row the failure comes during opening, so not even identification is sent.
TEST(EndToEndFtdi, AnIoErrorOfTheDriverClosesTheLinkInTheMiddleOfARun) {
    ExpectRuns({
        {.Name = "the output's write fails: nothing more reaches the module",
         .Options = {"/Out1=1", "/ErrorCode=In1"},
         .Force = "FT_Write=4@1",
         .Stdout = Established() + "Could not read inputs from Ombix!\n",
         .Status = 255,
         .Wire = "F3",
         .After = OutputsAre("00000000")},
        {.Name = "the open's baud rate fails: the link is not established",
         .Force = "FT_SetBaudRate=4",
         .Stdout = "Connection refused!\n",
         .Status = 255},
    });
}

TEST(EndToEndFtdi, WithoutADriverLibraryTheConnectionIsRefused) {
    // A writable array, since mkdtemp replaces the X characters in place. The new directory is
    // empty, so the library search path leads to no driver there.
    char dir[] = "/tmp/rodi-noftdi-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    struct Case {
        std::vector<std::string> Args;
        std::string Stdout;
    };
    // /nolog suppresses the message but not the failure status.
    for (const Case& c : {Case{{"/USB=FT12AB"}, "Connection refused!\n"}, Case{{"/USB=FT12AB", "/nolog"}, ""}}) {
        const ProcessResult r = RunProcess(RODI_TOOL_PATH, c.Args, {{"LD_LIBRARY_PATH", dir}});
        ASSERT_TRUE(r.Exited);
        EXPECT_EQ(r.Stdout, c.Stdout);
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(r.ExitStatus, 255);
    }
    rmdir(dir);
}

// The terminal program's end of the traffic monitor, in a runtime directory of the test's own.
class MonitorReceiver {
public:
    MonitorReceiver() {
        char dir[] = "/tmp/rodi-ftdi-monitor-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        Directory = dir;
        Path = Directory + "/TfMainTarnixTerm";
        // Non-blocking, so that Blocks can empty the queue and return instead of waiting for
        // another datagram.
        Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, so the zeroed address stays
        // NUL-terminated. The path is 46 characters long, well within the limit.
        Path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind " + Path);
    }
    ~MonitorReceiver() {
        close(Fd);
        // Closing a Unix socket leaves its file behind, and rmdir removes only an empty directory,
        // so the file goes first.
        unlink(Path.c_str());
        rmdir(Directory.c_str());
    }
    // Every block received so far.
    std::vector<std::string> Blocks() {
        std::vector<std::string> blocks;
        char buf[65536];
        for (;;) {
            // Each recv returns exactly one datagram, which keeps the sender's block boundaries.
            // Blocks wait in the socket's queue until read, so one call after the tool has exited
            // collects them.
            const ssize_t n = recv(Fd, buf, sizeof buf, 0);
            if (n <= 0)
                return blocks;
            blocks.emplace_back(buf, static_cast<size_t>(n));
        }
    }
    std::string Directory;
    std::string Path;
    int Fd = -1;
};

TEST(EndToEndFtdi, TheTrafficMonitorSeesEveryBlockOfTheConverter) {
    // Bound before the tool starts, so the socket already exists when the tool looks in its
    // runtime directory.
    MonitorReceiver monitor;
    SimulatedFtdiLink link(InputsAre("10000000"));
    std::map<std::string, std::string> env = link.Environment();
    env["XDG_RUNTIME_DIR"] = monitor.Directory;
    const ProcessResult r =
        RunProcess(RODI_TOOL_PATH, {link.ConnectionOption(), "MKW", "/Out2=1", "/ErrorCode=In1"}, env);
    const std::vector<SimulatedOmbixRequest> requests = link.RequestsOnceDrained();
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stderr, "");

    // Written blocks stay separate because each must match one request byte for byte. Read blocks
    // are joined, since a reply may arrive split over several reads.
    std::vector<std::string> written;
    std::string read;
    for (const std::string& block : monitor.Blocks()) {
        // The first byte gives the direction, 1 for written and 2 for read, so a block with any
        // traffic in it has at least two bytes.
        ASSERT_GE(block.size(), 2u) << "empty blocks are not sent";
        if (block[0] == 1)
            written.push_back(block.substr(1));
        else if (block[0] == 2)
            read += block.substr(1);
        else
            ADD_FAILURE() << "direction " << int(block[0]);
    }
    std::vector<std::string> raw;
    for (const SimulatedOmbixRequest& q : requests)
        raw.push_back(q.Raw);
    EXPECT_EQ(written, raw);
    EXPECT_EQ(WireText(requests), "F3 20:82 31");
    // Three replies came back, each a whole packet; nothing else was on the line.
    SimPacketCutter cutter;
    cutter.Append(read);
    SimPacket packet;
    size_t replies = 0;
    while (cutter.Next(packet))
        ++replies;
    EXPECT_EQ(replies, 3u);
    // Both counts are unsigned, so a zero sum means that no byte was skipped between packets and
    // no partial packet is left at the end.
    EXPECT_EQ(cutter.DiscardedBytes() + cutter.PendingBytes(), 0u);
}

} // namespace
} // namespace rodi::test
