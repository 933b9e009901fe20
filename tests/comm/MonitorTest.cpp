// The traffic monitor: the start-up words that switch it on, and the blocks a serial link sends to the
// terminal program's datagram socket, bound here by the test.
#include "comm/CommTestSupport.h"
#include "comm/uci_ICommunicationInterface.h"
#include "support/MonitorTerminal.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace rodi;
using rodi::test::AllByteValues;
using rodi::test::WaitUntil;

namespace {

// Scans start-up arguments for the words that set the global ActiveMonitor, then checks which
// datagrams a terminal socket receives once it is set. The switch tests call CheckMonitorSwitch
// directly. The fixture tests point XDG_RUNTIME_DIR at the terminal's directory, send text
// directly or through a serial link, and compare Blocks() with the expected list, where each block
// starts with byte 1 for written data or 2 for read data. ActiveMonitor outlives a single test, so
// the tests set and clear it themselves.
TEST(MonitorSwitch, WordsInAnyCaseAloneOrAfterOneSlashOrHyphen) {
    struct Case {
        const char* Argument;
        bool On;
    };
    const Case cases[] = {
        {"MKW", true},    {"WKM", true},     {"mkw", true},        {"wKm", true},         {"/MKW", true},
        {"-wkm", true},   {"  mkw  ", true}, {"\t/MkW\r\n", true}, {"//MKW", false},      {"--WKM", false},
        {"MKW=1", false}, {"MKWX", false},   {"AMKW", false},      {"/MKW2", false},      {"MK W", false},
        {"/ MKW", false}, {"", false},       {"/", false},         {"/COM1:9600", false},
    };
    for (const Case& c : cases) {
        // Position 0 puts the word before the program path, 1 right behind it, and 3 between
        // "/nolog" and "out1", so a scan that skipped the first argument would fail.
        for (size_t position : {0u, 1u, 3u}) {
            std::vector<std::string> args = {"/usr/bin/tool", "/COM1:9600", "/nolog", "out1"};
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(position), c.Argument);
            // The scan only ever sets the monitor. Without this reset, a refused word such as
            // "MKWX" would still see the value left by an accepted one.
            ActiveMonitor = {};
            CheckMonitorSwitch(args);
            EXPECT_EQ(ActiveMonitor.IsSet(), c.On) << "'" << c.Argument << "' at " << position;
            if (c.On) {
                EXPECT_EQ(ActiveMonitor, DefaultMonitor);
            }
        }
    }
    ActiveMonitor = {};
}

TEST(MonitorSwitch, TheScanNeverSwitchesTheMonitorOff) {
    ActiveMonitor = {};
    CheckMonitorSwitch({"tool", "MKW"});
    CheckMonitorSwitch({"tool"});
    EXPECT_TRUE(ActiveMonitor.IsSet());
    ActiveMonitor = {};
}

// The terminal program's socket in a runtime directory of the test's own.
struct MonitorFixture : rodi::test::SerialLinkFixture {
    // Terminal is a member, so it already exists when this body runs and its directory can be
    // asked for. The final 1 replaces a value already in the environment.
    MonitorFixture() { setenv("XDG_RUNTIME_DIR", Terminal.RuntimeDir().c_str(), 1); }
    ~MonitorFixture() override { ActiveMonitor = {}; }

    std::vector<std::string> Blocks() { return Terminal.Blocks(); }

    rodi::test::MonitorTerminal Terminal;
};

TEST_F(MonitorFixture, SendToMonitorFramesEachBlockBehindItsDirection) {
    // The explicit length keeps all four bytes; built from the bare literal, the string would end
    // at the zero after "a".
    const std::string data("a\0b\xff", 4);
    SendToMonitor(1, data);
    SendToMonitor(2, "reply");
    SendToMonitor(1, "");
    DefaultMonitorHandler(nullptr, "x", 2);
    // Four sends give three blocks, because the empty one leaves nothing behind.
    EXPECT_EQ(Blocks(), (std::vector<std::string>{std::string("\x01") + data, "\x02reply", "\x02x"}));
}

TEST_F(MonitorFixture, ASerialLinkCopiesItsTrafficBothWays) {
    ActiveMonitor = DefaultMonitor;
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    const std::string written = AllByteValues();
    link->Write(written);
    const std::string arriving = std::string(1, '\0') + "reply";
    Pty.WriteMaster(arriving);
    // Waiting for all six bytes lets one Read take them together; an earlier read could split the
    // reply into two blocks.
    ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == static_cast<int32_t>(arriving.size()); }));
    EXPECT_EQ(link->Read(), arriving);
    EXPECT_EQ(link->Read(), "") << "a read that finds nothing sends nothing";
    EXPECT_EQ(Blocks(), (std::vector<std::string>{"\x01" + written, "\x02" + arriving}));
}

TEST_F(MonitorFixture, AWriteToAClosedLinkReachesTheMonitorBeforeItFails) {
    ActiveMonitor = DefaultMonitor;
    TRef<ISerialPortInterface> link = MakeLink();
    EXPECT_THROW(link->Write("lost"), Exception);
    EXPECT_EQ(Blocks(), std::vector<std::string>{"\x01lost"});
}

TEST_F(MonitorFixture, WithTheMonitorOffNothingIsSent) {
    ActiveMonitor = {};
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    link->Write("request");
    Pty.WriteMaster("reply");
    ASSERT_TRUE(WaitUntil([&] { return link->DataAvailable() == 5; }));
    EXPECT_EQ(link->Read(), "reply");
    EXPECT_TRUE(Blocks().empty());
}

TEST_F(MonitorFixture, WithoutTheTerminalTheLinkWorksAsWithTheMonitorOff) {
    // The monitor stays switched on while its receiver is gone, so the failed send must not
    // disturb the write below.
    Terminal.Unbind();
    ActiveMonitor = DefaultMonitor;
    TRef<ISerialPortInterface> link = MakeLink();
    ASSERT_TRUE(link->Open());
    EXPECT_EQ(link->Write("request"), 7);
    EXPECT_EQ(Pty.ReadMaster(7, 10000), "request");
}

} // namespace
