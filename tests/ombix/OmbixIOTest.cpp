// Outputs, inputs, the automatic input message, the I/O caches and their change events.
#include "OmbixTestFixture.h"

namespace rodi::test {
namespace {

using Log = std::vector<std::string>;

// The tests drive outputs and inputs through scripted replies and through packets that arrive
// unasked, then check the caller's array, the cache and the events separately, since a call may
// change one and not the others. Two recorders listen from the start, one for inputs and one for
// outputs. A log entry "2:01" means index 2, previous state 0, new state 1, and "list:8" one list
// event with 8 entries; indexes count from 0, while the numbers passed to the device count from 1.
// Take also empties the recorder, so each check sees only the events since the last one.
class OmbixIOTest : public OmbixDeviceTest {
protected:
    void SetUp() override {
        OmbixDeviceTest::SetUp();
        // Listening starts before any read, because the first fill of a cache is reported too and
        // some tests check exactly that.
        InputEvents.Listen(Device->GetInputChangedEventer(), Device->GetInputsChangedEventer());
        OutputEvents.Listen(Device->GetOutputChangedEventer(), Device->GetOutputsChangedEventer());
    }
};

TEST_F(OmbixIOTest, ReadInputsDecodesIntoTheCallersArray) {
    // Bit 0 is input 1, so 0x05 means that inputs 1 and 3 are on. The empty array grows to the 8
    // reported bits.
    Module.Always(TOmbix::InsReadInputs, Bytes({0x05}));
    TOmbixIOArray inputs;
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    EXPECT_EQ(inputs, (TOmbixIOArray{true, false, true, false, false, false, false, false}));
    EXPECT_EQ(Module.Last().Instruction, TOmbix::InsReadInputs);
    EXPECT_EQ(Module.Last().Data, "");

    // Only the 8 reported entries are overwritten; entries 8 to 15 keep the true they started
    // with.
    TOmbixIOArray longer(16, true);
    ASSERT_TRUE(Device->ReadInputs(longer, true));
    for (size_t i = 0; i < longer.size(); ++i)
        EXPECT_EQ(longer[i], i == 0 || i == 2 || i >= 8) << i;

    bool state = false;
    // Numbers count from 1, so input 3 is bit 2. A number outside the reply, 9 or 0, fails even
    // though the module answered.
    EXPECT_TRUE(Device->ReadInput(3, state));
    EXPECT_TRUE(state);
    state = true;
    EXPECT_TRUE(Device->ReadInput(2, state));
    EXPECT_FALSE(state);
    EXPECT_FALSE(Device->ReadInput(9, state)); // beyond the reported bits
    EXPECT_FALSE(Device->ReadInput(0, state));
}

TEST_F(OmbixIOTest, ReadOutputsCarriesLaterNumbersInEarlierBytes) {
    // The last byte holds outputs 1 to 8 and the one before it 9 to 16. So 0x80 at the end is
    // output 8, index 7, and 0x01 in front is output 9, index 8.
    Module.Always(TOmbix::InsReadOutputs, Bytes({0x01, 0x80}));
    TOmbixIOArray outputs;
    ASSERT_TRUE(Device->ReadOutputs(outputs, true));
    ASSERT_EQ(outputs.size(), 16u);
    for (size_t i = 0; i < outputs.size(); ++i)
        EXPECT_EQ(outputs[i], i == 7 || i == 8) << i;
    bool state = false;
    EXPECT_TRUE(Device->ReadOutput(9, state));
    EXPECT_TRUE(state);
    EXPECT_TRUE(Device->GetOutput(8, state));
    EXPECT_TRUE(state);
}

TEST_F(OmbixIOTest, UnawaitedOrFailedReadLeavesArrayAndCache) {
    TOmbixIOArray inputs(2, true);
    EXPECT_FALSE(Device->ReadInputs(inputs, true)); // no reply
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNoReply);
    Module.Always(TOmbix::InsReadInputs, Bytes({0x00}));
    // True means only that the request was sent: the array keeps its values and the cache stays
    // empty. The counter reads differ here, as they return false when not awaited.
    EXPECT_TRUE(Device->ReadInputs(inputs, false));
    EXPECT_EQ(inputs, TOmbixIOArray(2, true));
    TOmbixIOArray cached;
    EXPECT_EQ(Device->GetInputs(cached), 0);
    EXPECT_TRUE(InputEvents.Take().empty());
}

TEST_F(OmbixIOTest, FirstReadReportsEveryInputThenOnlyChanges) {
    Identify();
    // The last byte, 0x05, holds inputs 1 to 8 and 0xFF holds 9 to 16. The caller gets all 16, but
    // the cache only the 8 inputs of the identification.
    Module.Next(TOmbix::InsReadInputs, Bytes({0xFF, 0x05}));
    TOmbixIOArray inputs;
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    EXPECT_EQ(inputs.size(), 16u);
    // The cache takes the module's 8 inputs; each is reported once with PrevState = NewState, then the list.
    EXPECT_EQ(InputEvents.Take(),
              (Log{"0:11", "1:00", "2:11", "3:00", "4:00", "5:00", "6:00", "7:00", "list:8"}));
    TOmbixIOArray cached;
    EXPECT_EQ(Device->GetInputs(cached), 8);
    EXPECT_EQ(cached, (TOmbixIOArray{true, false, true, false, false, false, false, false}));

    // Only the byte for inputs 9 to 16 changes. They have no cache entries to compare with, so no
    // event fires.
    Module.Next(TOmbix::InsReadInputs, Bytes({0x00, 0x05}));
    inputs.clear();
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    EXPECT_TRUE(InputEvents.Take().empty());

    // From 0x05 to 0x07 only bit 1 changes: index 1, input 2, goes from off to on. Unchanged
    // inputs do not appear in the list.
    Module.Next(TOmbix::InsReadInputs, Bytes({0x07}));
    inputs.clear();
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    const std::vector<TIOsChngRec> lists = InputEvents.TakeLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], (TIOsChngRec{{1, false, true}}));
    bool state = false;
    EXPECT_TRUE(Device->GetInput(2, state));
    EXPECT_TRUE(state);
    EXPECT_TRUE(OutputEvents.Take().empty());
}

TEST_F(OmbixIOTest, CacheLookupsOutsideTheCache) {
    Identify();
    Module.Always(TOmbix::InsReadInputs, Bytes({0x01}));
    TOmbixIOArray inputs;
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    bool state = true;
    EXPECT_FALSE(Device->GetInput(0, state));
    EXPECT_FALSE(Device->GetInput(9, state));
    EXPECT_FALSE(Device->GetInput(-5, state));
    // None of the failed lookups wrote to the variable.
    EXPECT_TRUE(state);
    // The first 8 of the 12 entries are overwritten and the other 4 keep their true, so the
    // returned 8, not the array's size, tells how many are known.
    TOmbixIOArray cached(12, true);
    EXPECT_EQ(Device->GetInputs(cached), 8);
    EXPECT_EQ(cached.size(), 12u); // never shrinks
    EXPECT_TRUE(cached[0]);
    EXPECT_FALSE(cached[1]);
    EXPECT_TRUE(cached[11]);
}

TEST_F(OmbixIOTest, TimedOutputSendsTimeAndOutputByteAndLeavesTheCache) {
    Identify();
    Module.Always(TOmbix::InsSetOutputTimed, "");
    // A time other than 0 selects the timed instruction. Its data is the time, then the output
    // number with 0x80 added for on: 3 becomes 0x83, and output 4 switched off stays 0x04.
    ASSERT_TRUE(Device->SetOutput(3, true, 10, true));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputTimed, Bytes({0x0A, 0x83})));
    EXPECT_TRUE(Device->SetOutput(4, false, 1, false));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputTimed, Bytes({0x01, 0x04})));
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), 0);
    EXPECT_TRUE(OutputEvents.Take().empty());
}

TEST_F(OmbixIOTest, AwaitedOutputFillsAnEmptyCacheLocally) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "");
    ASSERT_TRUE(Device->SetOutput(3, true, 0, true));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputs, Bytes({0x83})));
    // The first awaited output creates the whole cache with the other outputs off. Like a first
    // read, this reports each entry once with equal states, so index 2 shows as 11 and not as 01.
    EXPECT_EQ(OutputEvents.Take(),
              (Log{"0:00", "1:00", "2:11", "3:00", "4:00", "5:00", "6:00", "7:00", "list:8"}));
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), 8);
    EXPECT_EQ(outputs, (TOmbixIOArray{false, false, true, false, false, false, false, false}));

    // The last output has no entry beyond it: updated locally.
    ASSERT_TRUE(Device->SetOutput(8, true, 0, true));
    EXPECT_EQ(OutputEvents.Take(), (Log{"7:01", "list:1"}));
    // Only the two writes follow the identification; no read-back (0x30) was needed for either
    // output.
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x20, 0x20}));
}

TEST_F(OmbixIOTest, AwaitedOutputBelowTheCacheEndReadsAllBack) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "");
    // Output 8 is the last one, so this fills the cache without a read-back. The events of that
    // fill are then thrown away.
    ASSERT_TRUE(Device->SetOutput(8, false, 0, true));
    OutputEvents.Take();

    // 0x84 has bits 2 and 7 set: outputs 3 and 8. Setting output 3 therefore reports both, as the
    // read-back also brings in a change that this device did not ask for.
    Module.Next(TOmbix::InsReadOutputs, Bytes({0x84}));
    ASSERT_TRUE(Device->SetOutput(3, true, 0, true));
    EXPECT_EQ(Module.Instructions(), (std::vector<int>{0xF3, 0x20, 0x20, 0x30}));
    EXPECT_EQ(OutputEvents.Take(), (Log{"2:01", "7:01", "list:2"}));

    // A failed read-back does not change the result.
    ASSERT_TRUE(Device->SetOutput(1, true, 0, true));
    EXPECT_EQ(Module.Instructions().back(), 0x30);
    EXPECT_TRUE(OutputEvents.Take().empty());
}

TEST_F(OmbixIOTest, RefusedAwaitedOutputLeavesTheCache) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "", 1);
    // The cache was empty and stays so: it is created only after an acknowledgement, not when the
    // request is sent.
    EXPECT_FALSE(Device->SetOutput(3, true, 0, true));
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusErrorAck);
    EXPECT_EQ(Device->GetLastAck(), 1);
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), 0);
    EXPECT_TRUE(OutputEvents.Take().empty());
}

TEST_F(OmbixIOTest, UnawaitedOutputFollowsTheReplyWhenItArrives) {
    Identify();
    ASSERT_TRUE(Device->SetOutput(5, false, 0, false));
    // The signature is kept because the reply must carry it to be matched with this request.
    const TModuleRequest request = Module.Last();
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputs, Bytes({0x05})));
    // Nothing has come back yet, so there is neither an error nor a success, and the cache waits
    // for the reply.
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNone);
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), 0);

    Arrive(PacketTo(0x00, "", request.Sig));
    // Reported even though an unknown output counts as off.
    EXPECT_EQ(OutputEvents.Take(), (Log{"4:00", "list:1"}));
    bool state = true;
    EXPECT_TRUE(Device->GetOutput(5, state));
    EXPECT_FALSE(state);
    // Unlike the awaited call, which takes the other outputs as off, this path marks only the
    // output concerned as known.
    EXPECT_FALSE(Device->GetOutput(4, state)); // resized to 8, the others not known

    // The same state again is still reported.
    ASSERT_TRUE(Device->SetOutput(5, false, 0, false));
    Arrive(PacketTo(0x00, "", Module.Last().Sig));
    EXPECT_EQ(OutputEvents.Take(), (Log{"4:00", "list:1"}));

    // A refusal changes nothing.
    ASSERT_TRUE(Device->SetOutput(5, true, 0, false));
    // 0x01 in place of 0x00 refuses the request. Output 5 stays off in the cache, as the earlier
    // replies left it.
    Arrive(PacketTo(0x01, "", Module.Last().Sig));
    EXPECT_TRUE(OutputEvents.Take().empty());
    EXPECT_TRUE(Device->GetOutput(5, state));
    EXPECT_FALSE(state);
}

TEST_F(OmbixIOTest, UnawaitedReplyReachesTheDeviceThroughTheNextExchange) {
    Identify();
    // The module does answer here, but nobody is waiting for the reply, so no event fires until
    // the device exchanges something else.
    Module.Next(TOmbix::InsSetOutputs, "");
    ASSERT_TRUE(Device->SetOutput(2, true, 0, false));
    EXPECT_TRUE(OutputEvents.Take().empty());

    Module.Next(TOmbix::InsReadInputs, Bytes({0x00}));
    TOmbixIOArray inputs;
    // While it waits for the inputs, the device also receives the older reply for output 2 and
    // handles it as that output's acknowledgement.
    ASSERT_TRUE(Device->ReadInputs(inputs, true));
    EXPECT_EQ(OutputEvents.Take(), (Log{"1:11", "list:1"}));
}

TEST_F(OmbixIOTest, SetOutputsSendsEveryStateAndLeavesTheCache) {
    Module.Always(TOmbix::InsSetOutputs, "");
    // One byte for each state, numbered from 1 by position, with 0x80 for on: on, off, on gives
    // 0x81, 0x02, 0x83. An empty list is still sent, without data.
    ASSERT_TRUE(Device->SetOutputs({true, false, true}, true));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputs, Bytes({0x81, 0x02, 0x83})));
    ASSERT_TRUE(Device->SetOutputs({}, true));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputs, ""));
    TOmbixIOArray outputs;
    // Even an acknowledged SetOutputs does not fill the cache, unlike SetOutput; the new states
    // show up there only after a read.
    EXPECT_EQ(Device->GetOutputs(outputs), 0);
    EXPECT_TRUE(OutputEvents.Take().empty());
}

TEST_F(OmbixIOTest, AutomaticInputMessage) {
    // Neither packet may count as an input message: the first has another code, and the second has
    // the right code but no data.
    Arrive(PacketTo(0x0C, Bytes({0x01})));
    Arrive(PacketTo(0x0D, ""));
    EXPECT_TRUE(InputEvents.Take().empty());

    // The message is handled like a read reply: the first one fills the cache and reports all 8
    // inputs. No identification was made, so the size comes from the single data byte.
    Arrive(PacketTo(0x0D, Bytes({0x01})));
    EXPECT_EQ(InputEvents.Take(),
              (Log{"0:11", "1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "list:8"}));
    TOmbixIOArray cached;
    EXPECT_EQ(Device->GetInputs(cached), 8);

    // From 0x01 to 0x02 input 1 goes off and input 2 on, which gives two single events and one
    // list.
    Arrive(PacketTo(0x0D, Bytes({0x02})));
    EXPECT_EQ(InputEvents.Take(), (Log{"0:10", "1:01", "list:2"}));
    EXPECT_TRUE(Module.Requests().empty()); // the message is not acknowledged
}

// Numbers beyond 7 bits would alias to another output on the wire.
TEST_F(OmbixIOTest, OutputNumbersThatDoNotFitAreRefusedUnsent) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "");
    Module.Always(TOmbix::InsSetOutputTimed, "");
    const size_t writes = WriteCount();
    // The number shares its byte with the on bit 0x80, which leaves 1 to 127. Cut to 7 bits, 130
    // would switch output 2. Timed and untimed calls, awaited or not, must all refuse.
    for (int32_t number : {0, -1, 128, 130, 1000}) {
        for (bool wait : {true, false}) {
            EXPECT_FALSE(Device->SetOutput(number, true, 0, wait)) << number;
            EXPECT_FALSE(Device->SetOutput(number, true, 4, wait)) << number;
        }
    }
    // The 128th state would need the number 128, so the whole list is refused; no shortened list
    // is sent.
    EXPECT_FALSE(Device->SetOutputs(TOmbixIOArray(128, true), true));
    EXPECT_EQ(WriteCount(), writes);

    // The highest number that fits: 127 with the on bit is 0xFF.
    EXPECT_TRUE(Device->SetOutput(127, true, 0, true));
    EXPECT_EQ(LastWritten(), Sent(TOmbix::InsSetOutputs, Bytes({0xFF})));
}

// An output that the module's count gives no cache entry is sent, but touches no memory past the cache.
TEST_F(OmbixIOTest, OutputWithoutCacheEntry) {
    Identify();
    Module.Always(TOmbix::InsSetOutputs, "");
    // The module has 8 outputs, so the cache is created with 8 entries, all off, and number 12
    // leaves no trace in it.
    ASSERT_TRUE(Device->SetOutput(12, true, 0, true));
    TOmbixIOArray outputs;
    EXPECT_EQ(Device->GetOutputs(outputs), 8);
    EXPECT_EQ(outputs, TOmbixIOArray(8, false));
    OutputEvents.Take();

    // The same for the unawaited path, where the reply is handled later: no event fires and the
    // cache does not grow to hold output 100.
    ASSERT_TRUE(Device->SetOutput(100, true, 0, false));
    Arrive(""); // hands the module's reply to the stack
    EXPECT_TRUE(OutputEvents.Take().empty());
    EXPECT_EQ(Device->GetOutputs(outputs), 8);
    EXPECT_EQ(outputs, TOmbixIOArray(8, false));
}

TEST_F(OmbixIOTest, EventsFireOnlyThroughRequestedEventers) {
    // A second device on the same stack, at address 7, from which no eventer is requested. The
    // packet for it must still update its cache.
    TRef<TOmbix> quiet = NewObject<TOmbix>(uint8_t{7});
    quiet->SetStack(Stack.get());
    Arrive(BuildPacket97(7, 0, 0x0D, Bytes({0x03})));
    bool state = false;
    EXPECT_TRUE(quiet->GetInput(2, state));
    EXPECT_TRUE(state);
    EXPECT_TRUE(InputEvents.Take().empty()); // the other device at 5 did not take the packet
    // Detached before the local reference goes out of scope, because the stack belongs to the
    // fixture and lives on.
    quiet->SetStack(nullptr);
}

} // namespace
} // namespace rodi::test
