// The end-to-end harness's own test: the simulated module answers hand-written requests through a
// real pseudo-terminal, byte for byte.
#include "sim/SimulatedOmbix.h"
#include "sim/SimPacket.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

using namespace rodi::test;
using namespace std::chrono_literals;

namespace {

// Checks the simulated module at three levels: the packets it builds and cuts, the replies it
// gives through a pseudo-terminal, and the single writes that Feed returns. Fixture tests put a
// request on the master side and read as many bytes as the expected reply has, while the runner
// serves the module on the slave side. State and faults belong to the module, so a test sets them
// before it sends. Tests that care about how a reply is split into writes, or about a delay
// without waiting for it, call Feed on a module of their own.
constexpr uint8_t ModuleAddress = 0x31;
constexpr int ReadTimeoutMs = 5000;

// "2A 61 00" -> the three bytes.
std::string Hex(const std::string& Text) {
    std::istringstream in(Text);
    std::string out;
    // Reading stops at the end of the text or at the first piece that is not hexadecimal. A piece
    // above FF would keep just its low byte. Zero bytes are kept, since the result is a counted
    // string.
    for (unsigned b = 0; in >> std::hex >> b;)
        out += static_cast<char>(b);
    return out;
}

std::string NameField(const std::string& Text) {
    // Names travel in a field of 21 bytes: "7Door" gets 16 zero bytes behind it, and an empty name
    // is 21 zeros. Text must not exceed 21 characters, because the unsigned subtraction would wrap
    // to a huge count.
    return Text + std::string(21 - Text.size(), '\0');
}

SimulatedOmbixState StateAt(uint8_t Address) {
    SimulatedOmbixState s;
    s.Address = Address;
    return s;
}

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // timeout. The steady clock keeps changes of the system time out of the wait.
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The module listens on the slave side; the test plays the host on the master side.
class SimulatedOmbixTest : public ::testing::Test {
protected:
    // ReplySize has to be the size of the whole expected reply, including whatever a fault puts in
    // front of it. The result is compared by the caller; nothing is checked here.
    std::string Exchange(const std::string& Request, size_t ReplySize) {
        Pty.WriteMaster(Request);
        return Pty.ReadMaster(ReplySize, ReadTimeoutMs);
    }

    SimulatedOmbix Module{StateAt(ModuleAddress)};
    PseudoTerminal Pty;
    // Built from the module and the terminal's slave descriptor, so it is declared after both.
    // Members are destroyed in reverse order, which ends the runner while the two still exist.
    SimulatedOmbixOnFd Runner{Module, Pty.SlaveFd()};
};

} // namespace

TEST(SimPacket, BuildsTheWorkedExamplesAndCutsThemFromAStream) {
    // The length 05 counts what follows it: 31 02 F3, the checksum 49 and the closing 0D. The
    // bytes before the checksum add up to 1B6, and 49 is the complement of the low byte B6. In the
    // reply two data bytes raise the length to 07.
    const std::string request = Hex("2A 61 00 05 31 02 F3 49 0D");
    const std::string reply = Hex("2A 61 00 07 31 02 00 12 34 F4 0D");
    EXPECT_EQ(BuildSimPacket(0x31, 0x02, 0xF3), request);
    EXPECT_EQ(BuildSimPacket(0x31, 0x02, 0x00, Hex("12 34")), reply);

    // Framing bytes inside the data do not end a packet; only the length does.
    const std::string tricky = BuildSimPacket(0x05, 0x06, 0x31, Hex("2A 61 0D 00 2A"));
    std::string badChecksum = request;
    // Byte 7 is the checksum, so the packet is well formed except for 48 in place of 49.
    badChecksum[7] = 0x48;
    // The junk holds a lone 2A, a start whose length 2 is too short for a packet, and the packet
    // with the wrong checksum: 8 + 9 = 17 bytes, which the cutter has to count as discarded.
    const std::string junk = Hex("00 2A 13 0D 2A 61 00 02") + badChecksum;
    const std::string stream = junk + request + tricky + reply + Hex("2A 61");

    // The same stream goes in whole, byte by byte and five bytes at a time, so that cuts fall
    // inside starts, lengths and data. The packets found must not depend on where the cuts fall.
    for (size_t chunk : {stream.size(), size_t{1}, size_t{5}}) {
        SCOPED_TRACE(chunk);
        SimPacketCutter cutter;
        std::vector<SimPacket> got;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            cutter.Append(std::string_view(stream).substr(at, chunk));
            // One chunk can complete several packets, so the cutter is emptied after each append.
            for (SimPacket p; cutter.Next(p);)
                got.push_back(p);
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].Raw, request);
        EXPECT_EQ(got[0].Instruction, 0xF3);
        EXPECT_EQ(got[1].Raw, tricky);
        EXPECT_EQ(got[1].Data, Hex("2A 61 0D 00 2A"));
        EXPECT_EQ(got[2].Data, Hex("12 34"));
        EXPECT_EQ(cutter.DiscardedBytes(), junk.size());
        EXPECT_EQ(cutter.PendingBytes(), 2u); // a possible packet start waits for more
    }
}

TEST_F(SimulatedOmbixTest, AnswersTheWorkedExampleByteForByteAndRecordsIt) {
    // Gives the module the two data bytes of the worked reply, which its default identification
    // would not produce.
    Module.Modify([](SimulatedOmbixState& s) { s.Identification = Hex("12 34"); });
    const auto before = std::chrono::steady_clock::now();
    const std::string request = Hex("2A 61 00 05 31 02 F3 49 0D");
    const std::string expected = Hex("2A 61 00 07 31 02 00 12 34 F4 0D");

    EXPECT_EQ(Exchange(request, expected.size()), expected);

    const auto record = Module.Requests();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].Address, 0x31);
    EXPECT_EQ(record[0].Sig, 0x02);
    EXPECT_EQ(record[0].Instruction, 0xF3);
    EXPECT_EQ(record[0].Data, "");
    EXPECT_EQ(record[0].Raw, request);
    EXPECT_GE(record[0].Time, before);
}

TEST_F(SimulatedOmbixTest, AnswersEachInstructionAndKeepsItsState) {
    using S = SimulatedOmbixState;
    // One row: Setup changes a fresh state, the instruction and data form the request, and Check
    // looks at the state after the reply. In a reply, Ack stands where a request has its
    // instruction; the rows use 0 for success, 1 for a number or data refused and 2 for something
    // unsupported.
    struct Case {
        const char* Name;
        uint8_t Instruction;
        std::string Data;
        std::function<void(S&)> Setup;
        uint8_t Ack;
        std::string Reply;
        std::function<void(const S&)> Check;
    };
    const auto none = [](S&) {};
    const auto nothing = [](const S&) {};
    // Outputs count from 1 in requests but from 0 in the vectors: 83 turns on output 3, which is
    // Outputs[2], and 02 turns off output 2. In replies number 1 is the lowest bit, so inputs 1
    // and 3 read 05. A request that names an output the module lacks has no effect at all: 81 89
    // leaves output 1 off too.
    const std::vector<Case> cases = {
        {"identification", 0xF3, "", none, 0, DefaultOmbixIdentification, nothing},
        {"identification of other counts", 0xF3, "",
         [](S& s) { s.Identification = OmbixIdentification(16, 4, "ETH"); }, 0,
         "Ombix 16/4 ETH;F97;V0001.02.03;T1", nothing},
        {"inputs", 0x31, "", [](S& s) { s.Inputs = {1, 0, 1, 0, 0, 0, 0, 0}; }, 0, Hex("05"), nothing},
        {"16 inputs", 0x31, "",
         [](S& s) {
             // Indexes 7 and 8 are inputs 8 and 9, on either side of the byte border. The high
             // byte goes first, so input 9 gives 01 and input 8 gives 80.
             s.Inputs.assign(16, false);
             s.Inputs[7] = true;
             s.Inputs[8] = true;
         },
         0, Hex("01 80"), nothing},
        {"outputs", 0x30, "", [](S& s) { s.Outputs[1] = true; }, 0, Hex("02"), nothing},
        {"set output", 0x20, Hex("83"), none, 0, "",
         [](const S& s) {
             EXPECT_EQ(s.Outputs, std::vector<bool>({0, 0, 1, 0, 0, 0, 0, 0}));
         }},
        {"set outputs", 0x20, Hex("81 02 83"), [](S& s) { s.Outputs[1] = true; }, 0, "",
         [](const S& s) {
             // Output 2 was on beforehand, so its off entry 02 shows in the result between the two
             // that are turned on.
             EXPECT_EQ(s.Outputs, std::vector<bool>({1, 0, 1, 0, 0, 0, 0, 0}));
         }},
        {"output it lacks", 0x20, Hex("81 89"), none, 1, "",
         [](const S& s) { EXPECT_EQ(s.Outputs, std::vector<bool>(8)); }},
        {"timed output", 0x23, Hex("0A 83"), none, 0, "", [](const S& s) { EXPECT_TRUE(s.Outputs[2]); }},
        {"timed output without time", 0x23, Hex("83"), none, 1, "", nothing},
        {"write mode", 0x10, Hex("61"), none, 0, "", [](const S& s) { EXPECT_EQ(s.Mode, 0x61); }},
        {"read mode", 0x11, "", [](S& s) { s.Mode = 0x61; }, 0, Hex("61"), nothing},
        {"write input name", 0x2B, Hex("02") + NameField("7Door"), none, 0, "",
         [](const S& s) { EXPECT_EQ(s.InputNames.at(2), NameField("7Door")); }},
        {"write output name", 0x2A, Hex("03") + NameField("5Lamp"), none, 0, "",
         [](const S& s) { EXPECT_EQ(s.OutputNames.at(3), NameField("5Lamp")); }},
        {"read output name", 0x3A, Hex("03"), [](S& s) { s.OutputNames[3] = NameField("5Lamp"); }, 0,
         NameField("5Lamp"), nothing},
        {"read unnamed input", 0x3B, Hex("04"), none, 0, NameField(""), nothing},
        {"temperature", 0x51, Hex("01"), [](S& s) { s.TemperatureTenths = -200; }, 0, Hex("01 FF 38"),
         nothing},
        {"read and clear counter", 0x60, Hex("85"), [](S& s) { s.Counters[5] = 300; }, 0,
         Hex("20 00 00 01 2C"), [](const S& s) { EXPECT_EQ(s.Counters.count(5), 0u); }},
        {"read all counters", 0x60, Hex("00"),
         [](S& s) {
             // Two inputs limit the reply to two counters. It starts with the width, 10 for 16
             // bits, then 00 05 for 5 and 01 00 for 256. The request lacks the high bit that
             // clears a counter in the row with 85, so the counts stay.
             s.Inputs.resize(2);
             s.CounterWidthBits = 16;
             s.Counters = {{1, 5}, {2, 256}};
         },
         0, Hex("10 00 05 01 00"), [](const S& s) { EXPECT_EQ(s.Counters.at(2), 256u); }},
        {"counter it lacks", 0x60, Hex("09"), none, 1, "", nothing},
        {"counters unsupported", 0x60, Hex("05"), [](S& s) { s.CountersSupported = false; }, 2, "", nothing},
        {"write counter mode", 0x6A, Hex("85"), none, 0, "",
         [](const S& s) { EXPECT_EQ(s.CounterFlags.at(5), 0x80); }},
        {"read counter mode", 0x6B, Hex("05"), [](S& s) { s.CounterFlags[5] = 0x40; }, 0, Hex("45"), nothing},
        {"read all counter modes", 0x6B, Hex("00"),
         [](S& s) {
             // Each byte of the reply joins the flags in the high bits to the input's number: C0
             // with 1 gives C1, and input 2 without flags gives 02.
             s.Inputs.resize(2);
             s.CounterFlags[1] = 0xC0;
         },
         0, Hex("C1 02"), nothing},
        {"read address", 0xF0, "", none, 0, Hex("31 06"), nothing},
        {"change address", 0xE0, Hex("32 07"), none, 0, "",
         [](const S& s) {
             // The reply to this request still comes from the old address, since the expected
             // packet below is built with it; the new one shows in the state.
             EXPECT_EQ(s.Address, 0x32);
             EXPECT_EQ(s.SpeedIndex, 7);
         }},
        {"write byte", 0xE1, Hex("5A"), none, 0, "", [](const S& s) { EXPECT_EQ(s.ByteValue, 0x5A); }},
        {"read byte", 0xF1, "", [](S& s) { s.ByteValue = 0xA5; }, 0, Hex("A5"), nothing},
        {"write text", 0xE2, Hex("00 41 42 43 00"), none, 0, "",
         [](const S& s) { EXPECT_EQ(s.Text, "ABC"); }},
        {"read text", 0xF2, "", [](S& s) { s.Text = "ABC"; }, 0, "ABC", nothing},
        {"write flag", 0xEE, Hex("01"), none, 0, "", [](const S& s) { EXPECT_TRUE(s.Flag); }},
        {"read flag", 0xFE, "", [](S& s) { s.Flag = true; }, 0, Hex("01"), nothing},
        {"device numbers", 0xFA, "", none, 0, Hex("12 34 56 78 00 00 00 01"), nothing},
        {"E3", 0xE3, "", none, 0, "", nothing},
        {"E4", 0xE4, "", none, 0, "", nothing},
        {"unknown instruction", 0x99, "", none, 2, "", nothing},
    };
    EXPECT_EQ(OmbixIdentification(8, 8), DefaultOmbixIdentification);
    uint8_t sig = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Replaces the whole state, so no row sees what an earlier one left. Without it the module
        // would no longer answer at this address after the row that changes it. The record of
        // requests is not part of this reset.
        Module.Modify([&](S& s) {
            s = StateAt(ModuleAddress);
            c.Setup(s);
        });
        // A new SIG for each row keeps a leftover reply of an earlier row from passing for this
        // one's.
        ++sig;
        const std::string request = BuildSimPacket(ModuleAddress, sig, c.Instruction, c.Data);
        const std::string expected = BuildSimPacket(ModuleAddress, sig, c.Ack, c.Reply);
        EXPECT_EQ(Exchange(request, expected.size()), expected);
        c.Check(Module.State());
        const auto record = Module.Requests();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back().Instruction, c.Instruction);
        EXPECT_EQ(record.back().Data, c.Data);
    }
    // The record was never cleared, so one entry per row also shows that no request was heard
    // twice.
    EXPECT_EQ(Module.Requests().size(), cases.size());
}

TEST_F(SimulatedOmbixTest, TimedOutputFallsBackWhenItsTimeRunsOut) {
    // The data is the time, 01, followed by the output to turn on, 81 for output 1. The reply
    // comes at once and does not wait for the time to run out.
    const std::string expected = BuildSimPacket(ModuleAddress, 1, 0);
    EXPECT_EQ(Exchange(BuildSimPacket(ModuleAddress, 1, 0x23, Hex("01 81")), expected.size()), expected);
    // Polls for the fall back instead of sleeping for a fixed time, so a slow machine does not
    // fail the test.
    EXPECT_TRUE(WaitUntil([&] { return !Module.Output(1); }, ReadTimeoutMs));
}

// Each request is followed by one to the module's own address: the bytes before that answer show
// whether the first request was answered, without waiting for a silence.
TEST_F(SimulatedOmbixTest, AnswersItsOwnAddressAndTheUniversalOneWithTheRequestsSig) {
    struct Case {
        uint8_t Address;
        uint8_t Sig;
        uint8_t Instruction;
        std::string Data;
        bool Answered;
    };
    // SIG 00 and FF are the ends of its range and are echoed like others. Address 254 reaches any
    // module, while 255 gets no answer here even though the module itself sends packets under it.
    const std::vector<Case> cases = {
        {ModuleAddress, 0x00, 0x31, "", true},
        {ModuleAddress, 0xFF, 0x31, "", true},
        {254, 0x7F, 0x31, "", true},
        {0x32, 0x05, 0x31, "", false},
        {255, 0x01, 0x31, "", false},
        {254, 0x09, 0xEB, Hex("31 00 00 00 00"), false}, // another module's numbers
    };
    Module.SetInputs({0, 1, 0, 0, 0, 0, 0, 0});
    // No row uses SIG AA, so the probe's reply cannot be confused with that of the row. Both
    // report input 2 as 02.
    const std::string probeReply = BuildSimPacket(ModuleAddress, 0xAA, 0, Hex("02"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address " << int(c.Address) << " SIG " << int(c.Sig));
        Module.ClearRequests();
        const std::string request = BuildSimPacket(c.Address, c.Sig, c.Instruction, c.Data);
        // A request to 254 is answered under the module's own address, so the expected reply never
        // carries the address that was asked.
        const std::string expected =
            (c.Answered ? BuildSimPacket(ModuleAddress, c.Sig, 0, Hex("02")) : "") + probeReply;
        EXPECT_EQ(Exchange(request + BuildSimPacket(ModuleAddress, 0xAA, 0x31), expected.size()), expected);
        const auto record = Module.Requests();
        // Requests the module does not answer are recorded as well, hence two entries in every
        // row.
        ASSERT_EQ(record.size(), 2u);
        EXPECT_EQ(record[0].Raw, request);
        EXPECT_EQ(record[0].Address, c.Address);
    }
}

TEST_F(SimulatedOmbixTest, FaultsShapeTheReplyInOneWrite) {
    struct Case {
        const char* Name;
        SimulatedOmbixFaults Faults;
        uint8_t Instruction;
        std::string Data;
        std::function<std::string(const std::string& Normal)> Expected;
    };
    // Inputs 1 and 3 on; every request below carries SIG 7.
    const std::string inputs = Hex("05");
    // The module's own message repeats the request's SIG 7, so that SIG alone does not tell it
    // from the reply; 0D in place of the ACK does. The message from 255 carries SIG 0.
    const std::string ownMessage = BuildSimPacket(ModuleAddress, 7, 0x0D, inputs);
    const std::string message255 = BuildSimPacket(255, 0, 0x0D, inputs);
    // Expected receives the reply of a module without faults and returns what the fault makes of
    // it. For the bad checksum that reply ends in 31 0D, and the fault raises 31 to 32. In the
    // last row the fault is limited to F3, so a request with 31 gets its normal reply.
    const std::vector<Case> cases = {
        {"error ACK",
         {.ErrorAck = 3},
         0x20,
         Hex("81"),
         [](const std::string&) { return BuildSimPacket(ModuleAddress, 7, 3); }},
        {"junk",
         {.JunkBeforeReply = Hex("00 FF 2A 0D 6A")},
         0x31,
         "",
         [](const std::string& r) { return Hex("00 FF 2A 0D 6A") + r; }},
        {"input message first",
         {.InputMessageBeforeReply = true},
         0x31,
         "",
         [&](const std::string& r) { return ownMessage + r; }},
        {"bad checksum",
         {.BadChecksum = true},
         0x31,
         "",
         [](const std::string&) { return Hex("2A 61 00 06 31 07 00 05 32 0D"); }},
        {"address 255 first",
         {.Address255BeforeReply = true},
         0x31,
         "",
         [&](const std::string& r) { return message255 + r; }},
        {"only for another instruction",
         {.ErrorAck = 3, .OnlyFor = {0xF3}},
         0x31,
         "",
         [](const std::string& r) { return r; }},
    };
    SimulatedOmbixState initial = StateAt(ModuleAddress);
    initial.Inputs = {1, 0, 1, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Module.Modify([&](SimulatedOmbixState& s) { s = initial; });
        Module.SetFaults(c.Faults);
        // A second module with the same state and faults is fed without a terminal, because a byte
        // stream does not show how many writes it came from.
        SimulatedOmbix direct(initial);
        direct.SetFaults(c.Faults);
        const std::string request = BuildSimPacket(ModuleAddress, 7, c.Instruction, c.Data);
        const std::string normal = SimulatedOmbix(initial).Feed(request).at(0).Bytes;
        const std::string expected = c.Expected(normal);

        const auto writes = direct.Feed(request);
        // What the fault adds has to share one write with the reply, so that a host can meet both
        // in a single read.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].Bytes, expected);
        EXPECT_EQ(writes[0].Delay, 0ms);
        EXPECT_EQ(Exchange(request, expected.size()), expected);
        EXPECT_EQ(Module.Outputs(), initial.Outputs); // nothing acts on a refused request
    }
}

TEST_F(SimulatedOmbixTest, SilentDelayedAndLateFirstReplies) {
    const auto request = [](uint8_t Sig) { return BuildSimPacket(ModuleAddress, Sig, 0xE3); };
    const auto reply = [](uint8_t Sig) { return BuildSimPacket(ModuleAddress, Sig, 0); };

    // Silent: the request is recorded, and the next answer is that of the request after it.
    Module.SetFaults({.Silent = true});
    Pty.WriteMaster(request(1));
    // The fault may be lifted only once request 1 has been heard. Lifted earlier, it could be gone
    // when the module takes that request, which would then be answered.
    ASSERT_TRUE(Module.WaitForRequests(1, ReadTimeoutMs));
    Module.SetFaults({});
    EXPECT_EQ(Exchange(request(2), reply(2).size()), reply(2));

    // Delayed: no earlier than asked.
    Module.SetFaults({.DelayMs = 300});
    // Taken before the request is sent, so the measured time includes the whole delay. Only a
    // lower bound is checked, as load on the machine can add to it.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(request(3), reply(3).size()), reply(3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Late first reply: the second request, sent while the first waits, is answered first.
    Module.ClearRequests();
    Module.SetFaults({.LateFirstReplyMs = 1500});
    start = std::chrono::steady_clock::now();
    Pty.WriteMaster(request(4));
    // Makes sure request 4 is already waiting for its late reply when request 5 goes out.
    ASSERT_TRUE(Module.WaitForRequests(1, ReadTimeoutMs));
    // Both replies have the same size, so twice one size covers them, and their order shows that 5
    // overtook 4.
    EXPECT_EQ(Exchange(request(5), 2 * reply(5).size()), reply(5) + reply(4));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

// The faults the links' tables build on: a module that falls silent after a count, an address-255 packet
// written on its own behind the reply, and a late first reply whose states the module no longer has.
TEST(SimulatedOmbixFaultsTest, SilenceAfterACountA255BehindTheReplyAndStaleLateStates) {
    const auto request = [](uint8_t Sig, uint8_t Instruction) {
        return BuildSimPacket(ModuleAddress, Sig, Instruction);
    };
    SimulatedOmbixState initial = StateAt(ModuleAddress);
    initial.Inputs = {1, 0, 0, 0, 0, 0, 0, 0};

    SimulatedOmbix silencing(initial);
    silencing.SetFaults({.SilentAfter = 2});
    EXPECT_EQ(silencing.Feed(request(0, 0xE3)).size(), 1u);
    // A packet for another address must not use up the count of 2. If it did, request 2 would be
    // the third and get no reply.
    EXPECT_EQ(silencing.Feed(BuildSimPacket(ModuleAddress + 1, 1, 0xE3)).size(), 0u) << "not for this module";
    EXPECT_EQ(silencing.Feed(request(2, 0xE3)).size(), 1u);
    EXPECT_EQ(silencing.Feed(request(3, 0xE3)).size(), 0u);
    EXPECT_EQ(silencing.Requests().size(), 4u) << "unanswered requests are still heard";
    // The values are the same as before; setting them is what restarts the count.
    silencing.SetFaults({.SilentAfter = 2});
    EXPECT_EQ(silencing.Feed(request(4, 0xE3)).size(), 1u) << "the count starts again with the faults";

    SimulatedOmbix behind(initial);
    // The delay of 20 ms gives the comparison of the two delays below something to show; without
    // it both could be zero by default.
    behind.SetFaults({.DelayMs = 20, .Address255AfterReply = true});
    const std::vector<SimWrite> writes = behind.Feed(request(5, 0x31));
    // Two writes, unlike the 255 packet ahead of a reply, which shares the reply's write.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].Bytes, BuildSimPacket(ModuleAddress, 5, 0, Hex("01")));
    EXPECT_EQ(writes[1].Bytes, BuildSimPacket(255, 0, 0x0D, Hex("01")));
    EXPECT_EQ(writes[1].Delay, writes[0].Delay);

    SimulatedOmbix stale(initial);
    // The late reply keeps the states from when request 6 came, 01 for input 1. After that the
    // module takes on InputsOnceLate, so request 7 reads 02 at once, and the older states would
    // reach the host 900 ms later. Feed just reports the delays, so the test does not wait.
    stale.SetFaults({.LateFirstReplyMs = 900, .InputsOnceLate = {0, 1, 0, 0, 0, 0, 0, 0}});
    const std::vector<SimWrite> late = stale.Feed(request(6, 0x31));
    const std::vector<SimWrite> next = stale.Feed(request(7, 0x31));
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(late[0].Bytes, BuildSimPacket(ModuleAddress, 6, 0, Hex("01")));
    EXPECT_EQ(late[0].Delay, 900ms);
    EXPECT_EQ(next[0].Bytes, BuildSimPacket(ModuleAddress, 7, 0, Hex("02")));
    EXPECT_EQ(next[0].Delay, 0ms);
}

TEST_F(SimulatedOmbixTest, SendsUnsolicitedPacketsOnDemand) {
    Module.SetInput(2, true);
    // No request came before it, so the message carries SIG 0 and not the SIG of a request.
    const std::string message = BuildSimPacket(ModuleAddress, 0, 0x0D, Hex("02"));
    Runner.SendInputMessage();
    EXPECT_EQ(Pty.ReadMaster(message.size(), ReadTimeoutMs), message);

    const std::string handMade = BuildSimPacket(255, 3, 0);
    // Send passes on bytes the test has built itself, here with address 255 and SIG 3, and they
    // must arrive unchanged.
    Runner.Send(handMade);
    EXPECT_EQ(Pty.ReadMaster(handMade.size(), ReadTimeoutMs), handMade);
}
