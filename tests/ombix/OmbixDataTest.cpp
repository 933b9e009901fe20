// I/O names, the mode byte, counters and counter modes, temperature, and the refresh operations.
#include "OmbixTestFixture.h"

namespace rodi::test {
namespace {

// The tests here share one pattern: script the module's answer with Next (one reply) or Always (a
// standing one), call the device, then check the result, the bytes sent and the device's caches.
// An instruction with no scripted answer gets no reply, which is how the failure paths are
// reached. Tests that depend on counter counts call Identify first, because the caches are sized
// from the identification. Output variables often start with a value that differs from the
// expected one, so that a call that writes nothing is noticed.
class OmbixDataTest : public OmbixDeviceTest {
protected:
    // Milliseconds of the tick clock that Call takes.
    template <class F> uint64_t Duration(F Call) {
        // Only the difference of two clock readings counts, and whatever Call returns is dropped,
        // so a timed call may fail, as the unanswered ones do.
        const uint64_t before = Clock.Elapsed();
        Call();
        return Clock.Elapsed() - before;
    }
};

// ---- names ----

TEST_F(OmbixDataTest, NameFieldsCarryTheNumberInFront) {
    Module.Always(TOmbix::InsWriteInputName, "");
    Module.Always(TOmbix::InsWriteOutputName, "");
    // The request is the index byte followed by a field of 21 bytes: the number in decimal digits,
    // then the name, then zeros. "7Door" takes 5 and leaves 16 zeros; "12Ab" takes 4 and leaves
    // 17.
    ASSERT_TRUE(Device->WriteInputName(2, "Door", 7));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsWriteInputName, Bytes({0x02}) + "7Door" + AnsiString(16, '\0')));
    ASSERT_TRUE(Device->WriteOutputName(3, "Ab", 12));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsWriteOutputName, Bytes({0x03}) + "12Ab" + AnsiString(17, '\0')));

    // Reading reverses the field without the index byte: the first character becomes the number,
    // and the text after it, up to the zero padding, becomes the name.
    Module.Next(TOmbix::InsReadInputName, AnsiString("7Door") + AnsiString(16, '\0'));
    AnsiString name;
    uint8_t number = 0;
    ASSERT_TRUE(Device->ReadInputName(2, name, number));
    EXPECT_EQ(Module.Last().Instruction, TOmbix::InsReadInputName);
    EXPECT_EQ(Module.Last().Data, Bytes({0x02}));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(name, "Door");

    // Only the first digit of the number is read back; the others begin the name.
    Module.Next(TOmbix::InsReadOutputName, AnsiString("12Ab") + AnsiString(17, '\0'));
    ASSERT_TRUE(Device->ReadOutputName(3, name, number));
    EXPECT_EQ(Module.Last().Instruction, TOmbix::InsReadOutputName);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(name, "2Ab");

    // An all-zero field is a valid reply. The number goes from 1 to 0 and the name is emptied, so
    // neither keeps a value from the read before.
    Module.Next(TOmbix::InsReadInputName, AnsiString(21, '\0'));
    ASSERT_TRUE(Device->ReadInputName(1, name, number));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(name, "");

    // A first character that is no digit gives the number 0, but it is still cut off as the
    // number's place: "XDoor" becomes "Door".
    Module.Next(TOmbix::InsReadInputName, AnsiString("XDoor") + AnsiString(16, '\0'));
    ASSERT_TRUE(Device->ReadInputName(1, name, number));
    EXPECT_EQ(number, 0);
    EXPECT_EQ(name, "Door");

    // A reply that is no whole field leaves its text, and the number as it was.
    number = 9;
    // 5 characters and 15 zeros make 20 bytes, one short of the field, so nothing is split and the
    // 5 stays in front of the name.
    Module.Next(TOmbix::InsReadInputName, AnsiString("5Lamp") + AnsiString(15, '\0'));
    EXPECT_FALSE(Device->ReadInputName(1, name, number));
    EXPECT_EQ(name, "5Lamp");
    EXPECT_EQ(number, 9);

    // Without a reply the name is not touched at all, unlike the short reply above, which fails
    // but still overwrites it.
    name = "kept";
    EXPECT_FALSE(Device->ReadOutputName(1, name, number)); // no reply
    EXPECT_EQ(name, "kept");
}

// ---- the mode byte ----

TEST_F(OmbixDataTest, ReadModeWantsOneByte) {
    // Value starts as true, so the second row proves that a read writes false, and the last two
    // that a reply of two bytes or none leaves the variable alone. Those two fail although the
    // module acknowledged the request.
    struct {
        AnsiString Reply;
        bool Result;
        bool Value;
    } const cases[] = {{Bytes({0x61}), true, true},
                       {Bytes({0x01}), true, false},
                       {Bytes({0x61, 0x61}), false, true},
                       {"", false, true}};
    for (const auto& c : cases) {
        Module.Next(TOmbix::InsReadMode, c.Reply);
        bool value = true;
        EXPECT_EQ(Device->ReadMode(value), c.Result) << c.Reply.size();
        EXPECT_EQ(value, c.Value) << c.Reply.size();
        EXPECT_EQ(Module.Last().Data, "");
    }
}

// After an acknowledged SetMode, GetMode answers from what was written. After a refused one it
// asks the module on each call, and the answers it gets are not kept for the next call.
TEST_F(OmbixDataTest, GetModeTrustsOnlyAnAcknowledgedWrite) {
    Module.Always(TOmbix::InsWriteMode, "");
    Device->SetMode(0x61);
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsWriteMode, Bytes({0x61})));
    EXPECT_TRUE(Device->GetMode());
    Device->SetMode(0);
    EXPECT_FALSE(Device->GetMode());
    // Two writes (0x10) and no read (0x11): both GetMode calls were answered without the module.
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0x10, 0x10}));

    // The refusal also ends the trust in the 0 acknowledged before it. From here each GetMode
    // sends 0x11, so the list at the end shows three writes and three reads.
    Module.Always(TOmbix::InsWriteMode, "", 1);
    Device->SetMode(0x61);
    Module.Next(TOmbix::InsReadMode, Bytes({0x01}));
    EXPECT_FALSE(Device->GetMode());
    Module.Next(TOmbix::InsReadMode, Bytes({0x61}));
    EXPECT_TRUE(Device->GetMode());
    EXPECT_FALSE(Device->GetMode()); // asks again: no reply now
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0x10, 0x10, 0x10, 0x11, 0x11, 0x11}));
}

// ---- counters ----

TEST_F(OmbixDataTest, ReadCounterCachesZeroWhenClearing) {
    Identify();
    // The first byte gives the width of a counter in bits, and the values follow with the high
    // byte first. Here 0x20 means 32 bits, and 0x0000012C is 300.
    const AnsiString reply = Bytes({0x20, 0x00, 0x00, 0x01, 0x2C});
    Module.Next(TOmbix::InsReadCounters, reply);
    uint32_t value = 0;
    // Clearing sets the top bit of the request byte: 5 with 0x80 gives 0x85. The caller gets the
    // 300 that was read, while the cache takes 0, the value the counter has after being cleared.
    ASSERT_TRUE(Device->ReadCounter(5, value, true, true));
    EXPECT_EQ(Module.Last().Data, Bytes({0x85}));
    EXPECT_EQ(value, 300u);
    uint32_t cached = 7;
    ASSERT_TRUE(Device->GetCounter(5, cached));
    EXPECT_EQ(cached, 0u);

    Module.Next(TOmbix::InsReadCounters, reply);
    ASSERT_TRUE(Device->ReadCounter(5, value, false, true));
    EXPECT_EQ(Module.Last().Data, Bytes({0x05}));
    ASSERT_TRUE(Device->GetCounter(5, cached));
    EXPECT_EQ(cached, 300u);
    // Only counter 5 has been read, so the cache has no value for 4 and the lookup fails instead
    // of giving 0.
    EXPECT_FALSE(Device->GetCounter(4, cached));

    // Index 0 asks for all counters and hands back the first, caching nothing.
    Module.Next(TOmbix::InsReadCounters, Bytes({0x08, 0x11, 0x22}));
    ASSERT_TRUE(Device->ReadCounter(0, value, false, true));
    EXPECT_EQ(Module.Last().Data, Bytes({0x00}));
    EXPECT_EQ(value, 0x11u);
    EXPECT_FALSE(Device->GetCounter(1, cached));
}

TEST_F(OmbixDataTest, ReadCountersCachesTheValuesRead) {
    Identify();
    // Width 0x10 means two bytes for each counter, so the 16 bytes after it fill all 8 counters;
    // the last pair, 1 and 0, is 256.
    Module.Next(TOmbix::InsReadCounters, Bytes({0x10, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 1, 0}));
    TOmbixCounterArray values;
    // Index 0 stands for all counters, so with the clear bit the request byte is 0x80. Unlike
    // ReadCounter, this call caches what it read even when clearing.
    ASSERT_TRUE(Device->ReadCounters(values, true, true));
    EXPECT_EQ(Module.Last().Data, Bytes({0x80}));
    EXPECT_EQ(values, (TOmbixCounterArray{1, 2, 3, 4, 5, 6, 7, 256}));
    uint32_t cached = 0;
    ASSERT_TRUE(Device->GetCounter(8, cached));
    EXPECT_EQ(cached, 256u); // the values read, also when clearing

    // A reply with fewer counters: the others stay as they were.
    Module.Next(TOmbix::InsReadCounters, Bytes({0x08, 9, 9}));
    // Ten elements for a module with 8 counters: the array is not cut to the count, and the two
    // values received replace only the first two entries. The call fails because 8 were expected.
    TOmbixCounterArray some(10, 42);
    EXPECT_FALSE(Device->ReadCounters(some, false, true));
    EXPECT_EQ(some, (TOmbixCounterArray{9, 9, 42, 42, 42, 42, 42, 42, 42, 42}));
    // Counter 3 was missing from the short reply, so its value from the full read before is still
    // cached.
    ASSERT_TRUE(Device->GetCounter(3, cached));
    EXPECT_EQ(cached, 3u);
}

// With waiting off the request does go out, but the result is false because there is no value to
// hand back. That false must not be taken for a refusal: the counter count stays 8.
TEST_F(OmbixDataTest, UnawaitedCounterReadsSendAndFail) {
    Identify();
    uint32_t value = 5;
    EXPECT_FALSE(Device->ReadCounter(3, value, true, false));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsReadCounters, Bytes({0x83})));
    EXPECT_EQ(value, 5u);
    TOmbixCounterArray values;
    EXPECT_FALSE(Device->ReadCounters(values, false, false));
    EXPECT_EQ(Module.Last().Data, Bytes({0x00}));
    EXPECT_EQ(Device->CounterCount(), 8);
}

TEST_F(OmbixDataTest, CounterInstructionsWaitHalfASecond) {
    Identify();
    uint32_t value = 0;
    TOmbixCounterArray values;
    TOmbixIOArray flagsA, flagsB;
    bool a = false, b = false;
    // Elements of a braced list are evaluated from left to right, so the three calls run in this
    // order. No replies are scripted, so each runs into its full wait; a result under 1000 ms
    // shows that the wait is shorter than the device's default.
    for (uint64_t ms : {Duration([&] { Device->ReadCounter(1, value, false, true); }),
                        Duration([&] { Device->ReadCounters(values, false, true); }),
                        Duration([&] { Device->ReadCounterModes(flagsA, flagsB, false); })}) {
        EXPECT_GE(ms, 500u);
        EXPECT_LT(ms, 1000u);
    }
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNoReply);
    EXPECT_GE(Duration([&] { Device->ReadCounterMode(1, a, b); }), 1000u); // the device's default
    // One request for each call after the identification: an unanswered counter instruction is not
    // sent again.
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x60, 0x60, 0x6B, 0x6B}));
}

TEST_F(OmbixDataTest, CounterCountFollowsTheInputs) {
    Identify("Ombix 64/4 ETH;F97;V0001.02.03");
    // The counters follow the inputs only up to 60, so 64 inputs still give 60 counters.
    EXPECT_EQ(Device->CounterCount(), 60);
    Module.Next(TOmbix::InsReadCounters, Bytes({0x08, 1}));
    uint32_t value = 0;
    // 60 is the last index with a cache entry. 61 still fits the request byte and is read
    // normally, but its value reaches only the caller.
    ASSERT_TRUE(Device->ReadCounter(60, value, false, true));
    uint32_t cached = 0;
    EXPECT_TRUE(Device->GetCounter(60, cached));
    Module.Next(TOmbix::InsReadCounters, Bytes({0x08, 1}));
    ASSERT_TRUE(Device->ReadCounter(61, value, false, true)); // read, but no counter 61 to cache
    EXPECT_FALSE(Device->GetCounter(61, cached));
}

// One refusal by the module: the ACK it sends and whether the device must conclude from it that
// there are no counters. GoogleTest finds PrintTo through the argument's type and prints the case
// name instead of raw bytes.
struct RefusalCase {
    const char* Name;
    uint8_t Ack;
    bool Unsupported;
    friend void PrintTo(const RefusalCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class OmbixCounterRefusalTest : public OmbixDataTest, public ::testing::WithParamInterface<RefusalCase> {};

// A module without counters refuses them with ACK 2; other refusals change nothing but the result.
TEST_P(OmbixCounterRefusalTest, RefusedCounterInstructions) {
    const RefusalCase& c = GetParam();
    // Only ACK 2 takes the count from 8 to 0; after 1 or 3 a later call may still succeed, so the
    // counters stay in use.
    const int32_t expected = c.Unsupported ? 0 : 8;
    // The lambdas read the Device member when they are called, not when this table is built. That
    // lets them work on the device that the loop puts in place for each entry.
    struct {
        uint8_t Instruction;
        std::function<bool()> Call;
    } const calls[] = {
        {TOmbix::InsReadCounters,
         [&] {
             uint32_t v = 0;
             return Device->ReadCounter(2, v, false, true);
         }},
        {TOmbix::InsReadCounterModes,
         [&] {
             bool a = false, b = false;
             return Device->ReadCounterMode(2, a, b);
         }},
        {TOmbix::InsSetCounterMode, [&] { return Device->SetCounterMode(2, true, false); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.Instruction);
        // Each call needs a device that has not been refused yet. A count of 0 left by the entry
        // before would make this check pass whatever the call does. The new device has no
        // identification, so that is repeated as well.
        ReplaceDevice();
        Identify();
        Module.Always(call.Instruction, "", c.Ack);
        EXPECT_FALSE(call.Call());
        EXPECT_EQ(Device->GetLastAck(), c.Ack);
        EXPECT_EQ(Device->CounterCount(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Acks, OmbixCounterRefusalTest,
                         ::testing::Values(RefusalCase{"Unsupported", 2, true},
                                           RefusalCase{"BadData", 1, false},
                                           RefusalCase{"OtherError", 3, false}),
                         [](const ::testing::TestParamInfo<RefusalCase>& Info) { return Info.param.Name; });

// Once ACK 2 has set the count to 0, it stays in force even when the module answers properly
// later. Cache lookups then fail for counters and modes alike, although only the counter read was
// refused.
TEST_F(OmbixDataTest, UnsupportedCountersAreNoLongerConsulted) {
    Identify();
    Module.Always(TOmbix::InsReadCounters, "", 2);
    uint32_t value = 0;
    EXPECT_FALSE(Device->ReadCounter(1, value, false, true));
    EXPECT_EQ(Device->CounterCount(), 0);
    EXPECT_FALSE(Device->GetCounter(1, value));
    bool a = false, b = false;
    EXPECT_FALSE(Device->GetCounterMode(1, a, b));

    // Reads decode nothing and succeed when the request does.
    Module.Always(TOmbix::InsReadCounters, Bytes({0x08, 1, 2}));
    TOmbixCounterArray values;
    // With a count of 0 there is nothing to expect, so an acknowledged reply is complete whatever
    // it holds. Callers must look at the array's size, as true does not mean that values arrived.
    EXPECT_TRUE(Device->ReadCounters(values, false, true));
    EXPECT_TRUE(values.empty());
    Module.Always(TOmbix::InsReadCounterModes, Bytes({0x81}));
    TOmbixIOArray flagsA, flagsB;
    EXPECT_TRUE(Device->ReadCounterModes(flagsA, flagsB, false));
    EXPECT_TRUE(flagsA.empty());

    // The refresh skips both counter groups.
    const size_t before = Module.Requests().size();
    // The flags are both request and result: true asks for a group, and on return tells how it
    // went. The counter groups are asked for here but skipped, so their flags stay true and no
    // request is sent.
    bool outputs = false, inputs = false, counters = true, modes = true;
    EXPECT_TRUE(Device->RefreshDetailed(outputs, inputs, counters, modes));
    EXPECT_TRUE(counters);
    EXPECT_TRUE(modes);
    EXPECT_EQ(Module.Requests().size(), before);
}

TEST_F(OmbixDataTest, OlderModuleHasNoCounters) {
    // This text names no counts, yet the device takes 8 inputs for it. The counter count must
    // therefore not be derived from the inputs alone, which would give 8 here.
    Identify("Ombix;F97;V0094.01");
    EXPECT_EQ(Device->InputCount(), 8);
    EXPECT_EQ(Device->CounterCount(), 0);
}

// Indexes beyond the request byte would alias to another counter on the module.
TEST_F(OmbixDataTest, CounterIndexesThatDoNotFitAreRefusedUnsent) {
    Identify();
    Module.Always(TOmbix::InsReadCounters, Bytes({0x08, 1}));
    Module.Always(TOmbix::InsSetCounterMode, "");
    const size_t writes = WriteCount();
    uint32_t value = 77;
    // The index has the low six bits of the request byte. Cut to them, 64 would become 0, which
    // asks for all counters, and 65 would become 1; with clear set, the wrong counters would be
    // reset.
    for (int32_t index : {-1, 64, 65, 1000})
        for (bool clear : {false, true})
            EXPECT_FALSE(Device->ReadCounter(index, value, clear, true)) << index;
    EXPECT_EQ(value, 77u);
    // Setting a mode has a tighter limit than reading: 61 would fit six bits but is refused, as
    // modes end at counter 60.
    for (int32_t index : {-1, -64, 61, 64})
        EXPECT_FALSE(Device->SetCounterMode(index, true, true)) << index;
    EXPECT_EQ(WriteCount(), writes);

    // The highest indexes that are accepted. The module has 8 counters here, so the check is about
    // what fits the request and not about the counters present.
    EXPECT_TRUE(Device->ReadCounter(63, value, false, true));
    EXPECT_EQ(Module.Last().Data, Bytes({0x3F}));
    EXPECT_TRUE(Device->SetCounterMode(60, false, false));
    EXPECT_EQ(Module.Last().Data, Bytes({0x3C}));
}

// ---- counter modes ----

TEST_F(OmbixDataTest, CounterModeFlagsAreCrossedOnTheWire) {
    Identify();
    Module.Always(TOmbix::InsSetCounterMode, "");
    // FlagA is bit 0x80 and FlagB bit 0x40, above the counter index in the low bits. Counter 5
    // with only FlagA is 0x85, with only FlagB 0x45, with both 0xC5.
    struct {
        bool FlagA;
        bool FlagB;
        int Wire;
    } const cases[] = {{true, false, 0x85}, {false, true, 0x45}, {true, true, 0xC5}, {false, false, 0x05}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Device->SetCounterMode(5, c.FlagA, c.FlagB));
        EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetCounterMode, Bytes({c.Wire})));
        // Both variables start as the opposite of what is expected. No mode reply is scripted yet,
        // so the values can only come from the cache that the acknowledged SetCounterMode filled.
        bool a = !c.FlagA, b = !c.FlagB;
        ASSERT_TRUE(Device->GetCounterMode(5, a, b));
        EXPECT_EQ(a, c.FlagA);
        EXPECT_EQ(b, c.FlagB);

        // A reply is a list of entries that each carry their own counter index. The entry for
        // counter 1 comes first here and has to be passed over to find the one for 5.
        Module.Next(TOmbix::InsReadCounterModes, Bytes({0x01, c.Wire}));
        a = !c.FlagA;
        b = !c.FlagB;
        ASSERT_TRUE(Device->ReadCounterMode(5, a, b));
        EXPECT_EQ(Module.Last().Data, Bytes({0x05}));
        EXPECT_EQ(a, c.FlagA) << c.Wire;
        EXPECT_EQ(b, c.FlagB) << c.Wire;
    }
    bool a = false, b = false;
    EXPECT_FALSE(Device->GetCounterMode(4, a, b));
    // Entries for counters 4 and 6 only. The request was acknowledged, but without an entry for 5
    // the read fails.
    Module.Next(TOmbix::InsReadCounterModes, Bytes({0x84, 0x46}));
    EXPECT_FALSE(Device->ReadCounterMode(5, a, b));
}

TEST_F(OmbixDataTest, ReadCounterModesFillsBothArrays) {
    Identify();
    // Each byte is one counter: 0x81 is counter 1 with FlagA, 0x42 counter 2 with FlagB, 0xC3
    // counter 3 with both, 0x04 counter 4 with neither.
    Module.Next(TOmbix::InsReadCounterModes, Bytes({0x81, 0x42, 0xC3, 0x04, 0x85, 0x06, 0x07, 0xC8}));
    TOmbixIOArray flagsA, flagsB;
    ASSERT_TRUE(Device->ReadCounterModes(flagsA, flagsB, false));
    EXPECT_EQ(Module.Last().Data, Bytes({0x00}));
    EXPECT_EQ(flagsA, (TOmbixIOArray{true, false, true, false, true, false, false, true}));
    EXPECT_EQ(flagsB, (TOmbixIOArray{false, true, true, false, false, false, false, true}));
    bool a = false, b = false;
    ASSERT_TRUE(Device->GetCounterMode(2, a, b));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);

    // Two entries where 8 are expected make the call fail, but the arrays are neither emptied nor
    // shortened.
    Module.Next(TOmbix::InsReadCounterModes, Bytes({0x81, 0x02}));
    EXPECT_FALSE(Device->ReadCounterModes(flagsA, flagsB, false));
    EXPECT_TRUE(flagsA[0]);
    EXPECT_FALSE(flagsA[1]);
    EXPECT_TRUE(flagsA[7]); // not in the reply: as it was
}

// ---- temperature ----

class TTemperatureLog {
public:
    // Keeps a copy of each change, in the order of arrival, so that the test can compare them
    // after the call that fired them.
    void OnTemperature(IOmbix*, const TOmbixTemperatureChange& Change) { Changes.push_back(Change); }
    std::vector<TOmbixTemperatureChange> Changes;
};

TEST_F(OmbixDataTest, TemperatureAttemptsFireTheEventAlsoWhenTheyFail) {
    TTemperatureLog log;
    // The log is a local object and the eventer holds its address, so it must be removed before
    // the test ends; the device belongs to the fixture and outlives it.
    Device->GetTemperatureEventer()->Add<&TTemperatureLog::OnTemperature>(&log);

    // After the first byte comes a signed 16-bit value in tenths of a degree, high byte first:
    // 0x00FA is 250, so 25.0. Further down 0xFF38 is -200, so -20.0.
    Module.Next(TOmbix::InsReadTemperature, Bytes({0x01, 0x00, 0xFA}));
    TOmbixTemperature temperature;
    ASSERT_TRUE(Device->ReadTemperature(temperature));
    EXPECT_EQ(Module.Last().Data, Bytes({0x01}));
    EXPECT_TRUE(temperature.Valid);
    EXPECT_DOUBLE_EQ(temperature.Value, 25.0);
    ASSERT_EQ(log.Changes.size(), 1u);
    EXPECT_FALSE(log.Changes[0].Previous.Valid);
    EXPECT_EQ(log.Changes[0].Previous.Time, TOmbixDateTime{});
    EXPECT_TRUE(log.Changes[0].Current.Valid);
    EXPECT_EQ(log.Changes[0].Current.Time, temperature.Time);

    // No reply: the attempt is recorded and reported, the value stays, the caller's record is untouched.
    const TOmbixDateTime before = std::chrono::system_clock::now();
    TOmbixTemperature untouched;
    EXPECT_FALSE(Device->ReadTemperature(untouched));
    EXPECT_FALSE(untouched.Valid);
    EXPECT_EQ(untouched.Time, TOmbixDateTime{});
    ASSERT_EQ(log.Changes.size(), 2u);
    // A reference into the log's vector, valid only until the next event is added. The checks on
    // it must stay ahead of the next ReadTemperature.
    const TOmbixTemperatureChange& failed = log.Changes[1];
    EXPECT_TRUE(failed.Previous.Valid);
    EXPECT_DOUBLE_EQ(failed.Previous.Value, 25.0);
    EXPECT_FALSE(failed.Current.Valid);
    // The failed record still carries the last good value, so a receiver has to check Valid before
    // using Value.
    EXPECT_DOUBLE_EQ(failed.Current.Value, 25.0);
    EXPECT_GE(failed.Current.Time, before);

    // A reply of another length fails the same way.
    Module.Next(TOmbix::InsReadTemperature, Bytes({0x01, 0xFF, 0x38, 0x00}));
    EXPECT_FALSE(Device->ReadTemperature(untouched));
    Module.Next(TOmbix::InsReadTemperature, Bytes({0x01, 0xFF, 0x38}));
    ASSERT_TRUE(Device->ReadTemperature(temperature));
    EXPECT_DOUBLE_EQ(temperature.Value, -20.0);
    // Four attempts gave four events, two of them for failed reads.
    EXPECT_EQ(log.Changes.size(), 4u);
    Device->GetTemperatureEventer()->Remove<&TTemperatureLog::OnTemperature>(&log);
}

// ---- refresh ----

TEST_F(OmbixDataTest, RefreshReadsTheGroupsInOrder) {
    Identify();
    Module.Always(TOmbix::InsReadOutputs, Bytes({0x01}));
    Module.Always(TOmbix::InsReadInputs, Bytes({0x02}));
    Module.Always(TOmbix::InsReadCounters, Bytes({0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
    Module.Always(TOmbix::InsReadCounterModes, Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
    // Groups that are not asked for send nothing. The identification is already valid, so 0xF3
    // appears only once, from Identify.
    EXPECT_TRUE(Device->Refresh(true, true, false, false));
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x30, 0x31}));
    EXPECT_TRUE(Device->Refresh(true, true, true, true));
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x30, 0x31, 0x30, 0x31, 0x60, 0x6B}));
    // Request 5 is the 0x60 of the second refresh. Its 0x00 means all counters with the clear bit
    // off, so a refresh does not reset them.
    EXPECT_EQ(Module.Requests()[5].Data, Bytes({0x00})); // not clearing
    TOmbixIOArray states;
    EXPECT_EQ(Device->GetOutputs(states), 8);
    EXPECT_EQ(Device->GetInputs(states), 8);
    uint32_t value = 0;
    ASSERT_TRUE(Device->GetCounter(8, value));
    EXPECT_EQ(value, 8u);
}

TEST_F(OmbixDataTest, RefreshWithoutValidIdentificationAsksForItFirst) {
    // The answer is acknowledged but holds no counts, so it is not valid and the refresh ends
    // before any group is read. The next refresh has to ask again.
    Module.Next(TOmbix::InsReadIdentification, "Ombix RS;F97;V0001.02.03");
    EXPECT_FALSE(Device->Refresh(true, true, false, false));
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3}));
    bool outputs = true, inputs = true, counters = true, modes = true;
    EXPECT_FALSE(Device->RefreshDetailed(outputs, inputs, counters, modes)); // no reply now
    // The flags keep the true they were passed with although no group was read. They say something
    // about the groups only if the refresh got past the identification, so the return value must
    // be checked too.
    EXPECT_TRUE(outputs && inputs && counters && modes);
}

TEST_F(OmbixDataTest, RefreshDetailedReportsEachGroup) {
    Identify();
    Module.Always(TOmbix::InsReadInputs, Bytes({0x02}));
    bool outputs = true, inputs = true, counters = false, modes = true;
    Module.Always(TOmbix::InsReadCounterModes, Bytes({0x01}));
    // The unanswered output read comes first, yet inputs and modes are still requested after it.
    // One failed group makes the whole result false without stopping the others.
    EXPECT_FALSE(Device->RefreshDetailed(outputs, inputs, counters, modes));
    EXPECT_FALSE(outputs); // no reply
    EXPECT_TRUE(inputs);
    EXPECT_FALSE(counters); // skipped: stays as passed
    EXPECT_FALSE(modes);    // only counter 1 in the reply
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x30, 0x31, 0x6B}));
}

TEST_F(OmbixDataTest, ReservedDoesNothing) {
    Device->Reserved(42);
    EXPECT_TRUE(Module.Requests().empty());
}

} // namespace
} // namespace rodi::test
