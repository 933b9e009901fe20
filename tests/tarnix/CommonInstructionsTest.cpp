// The instructions every Tarnix module answers: their requests byte for byte, how their replies are
// read, the multi-step address changes, the identification text and the line-speed table.
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

constexpr uint8_t ModuleAddress = 0x31;
constexpr int32_t DeviceTimeout = 700; // told apart from the 500 ms of 0xE4

// Connects a test device to a fake stack. A test queues one answer for each request it expects, in
// order, then looks at the packets recorded in Sent. A request that finds no queued answer counts
// as not replied to, which several tests use on purpose.
class CommonInstructions : public ::testing::Test {
protected:
    void SetUp() override {
        Device->SetStack(Stack.get());
        Device->SetTimeout(DeviceTimeout);
    }
    void TearDown() override { Device->SetStack(nullptr); }

    void Answer(TAnswerer A) { Stack->Answers.push_back(std::move(A)); }

    TRef<TFakeTarnixStack> Stack = NewObject<TFakeTarnixStack>();
    TRef<TTestDevice> Device = NewObject<TTestDevice>(ModuleAddress);
};

// The single-request operations with the request each one sends.
struct TRequestCase {
    const char* Name;
    std::function<bool(ITarnixStackDevice&)> Call;
    uint8_t Instruction;
    AnsiString Data;
    uint32_t Timeout;
    // The default suits the operations that go to the module's own address. Only the change by
    // numbers names another one.
    uint8_t Address = ModuleAddress;
};

std::vector<TRequestCase> RequestCases() {
    // The calls run after this function has returned, so the variables they write to are static.
    // As plain locals they would be gone by then.
    static uint8_t byteValue;
    static AnsiString text;
    static bool flag;
    static uint16_t word1, word2;
    static uint32_t value;
    static uint8_t address;
    static int32_t baudRate;
    // These are also the first 16 bytes of the 20-byte text below, so both cases expect the same
    // data.
    const AnsiString sixteen = "ABCDEFGHIJKLMNOP";
    // The data of WriteText is a zero byte, then at most 16 bytes of text, then a closing zero
    // only when the text is shorter than that. "ABC" therefore gives 5 bytes, the empty text 2,
    // and texts of 16 and of 20 bytes both give 17.
    return {
        {"RequestE3", [](ITarnixStackDevice& d) { return d.RequestE3(); }, 0xE3, "", DeviceTimeout},
        {"RequestE4", [](ITarnixStackDevice& d) { return d.RequestE4(); }, 0xE4, "", 500},
        {"ReadByteValue", [](ITarnixStackDevice& d) { return d.ReadByteValue(byteValue); }, 0xF1, "",
         DeviceTimeout},
        {"WriteByteValue", [](ITarnixStackDevice& d) { return d.WriteByteValue(0x5A); }, 0xE1, "\x5A",
         DeviceTimeout},
        {"ReadText", [](ITarnixStackDevice& d) { return d.ReadText(text); }, 0xF2, "", DeviceTimeout},
        {"WriteText ABC", [](ITarnixStackDevice& d) { return d.WriteText("ABC"); }, 0xE2,
         Bytes({0, 'A', 'B', 'C', 0}), DeviceTimeout},
        {"WriteText of 20 bytes", [](ITarnixStackDevice& d) { return d.WriteText("ABCDEFGHIJKLMNOPQRST"); },
         0xE2, AnsiString(1, '\0') + sixteen, DeviceTimeout},
        {"WriteText of 16 bytes", [sixteen](ITarnixStackDevice& d) { return d.WriteText(sixteen); }, 0xE2,
         AnsiString(1, '\0') + sixteen, DeviceTimeout},
        {"WriteText empty", [](ITarnixStackDevice& d) { return d.WriteText(""); }, 0xE2, Bytes({0, 0}),
         DeviceTimeout},
        {"ReadIdentificationText", [](ITarnixStackDevice& d) { return d.ReadIdentificationText(text); }, 0xF3,
         "", DeviceTimeout},
        {"ReadIdentification", [](ITarnixStackDevice& d) { return d.ReadIdentification(); }, 0xF3, "",
         DeviceTimeout},
        {"ReadFlag", [](ITarnixStackDevice& d) { return d.ReadFlag(flag); }, 0xFE, "", DeviceTimeout},
        {"WriteFlag true", [](ITarnixStackDevice& d) { return d.WriteFlag(true); }, 0xEE, Bytes({1}),
         DeviceTimeout},
        {"WriteFlag false", [](ITarnixStackDevice& d) { return d.WriteFlag(false); }, 0xEE, Bytes({0}),
         DeviceTimeout},
        {"ReadDeviceNumbers", [](ITarnixStackDevice& d) { return d.ReadDeviceNumbers(word1, word2, value); },
         0xFA, "", DeviceTimeout},
        {"ReadAddress", [](ITarnixStackDevice& d) { return d.ReadAddress(address); }, 0xF0, "",
         DeviceTimeout},
        {"ReadAddressAndSpeed",
         [](ITarnixStackDevice& d) { return d.ReadAddressAndSpeed(address, baudRate); }, 0xF0, "",
         DeviceTimeout},
        {"ChangeAddressByNumbers",
         [](ITarnixStackDevice& d) { return d.ChangeAddressByNumbers(0x1234, 0xABCD, 7); }, 0xEB,
         Bytes({7, 0x12, 0x34, 0xAB, 0xCD}), DeviceTimeout, TarnixUniversalAddress},
    };
}

TEST_F(CommonInstructions, EachOperationSendsItsInstructionDataAndTimeout) {
    for (const TRequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.Name);
        // Some operations change the device's address: the address reads take over the first reply
        // byte, here 1, and the change by numbers ends at 7. Without the reset the cases after
        // them would go to the wrong address.
        Device->SetAddress(ModuleAddress);
        Stack->Sent.clear();
        // One reply serves all cases. Its eight bytes are the least that ReadDeviceNumbers
        // accepts, and the other operations succeed with them too.
        Answer(ReplyWith(0, Bytes({1, 2, 3, 4, 5, 6, 7, 8})));
        EXPECT_TRUE(c.Call(*Device));
        // An assertion that ends the test, because the next line reads the first element.
        ASSERT_EQ(Stack->Sent.size(), 1u);
        const TSentPacket& sent = Stack->Sent[0];
        EXPECT_TRUE(sent.Waited);
        EXPECT_EQ(sent.Instruction, c.Instruction);
        EXPECT_EQ(sent.Data, c.Data);
        EXPECT_EQ(sent.Timeout, c.Timeout);
        EXPECT_EQ(sent.Address, c.Address);
        EXPECT_EQ(Device->GetLastStatus(), TarnixStatusOk);
    }
}

// The reply carries the same data as in the successful run and differs only in its ack of 2, so
// the ack alone makes the operations fail. The unchanged address shows that the data of such a
// reply is not taken over, neither by the address reads nor by the change by numbers.
TEST_F(CommonInstructions, AnErrorAckFailsEveryOperation) {
    for (const TRequestCase& c : RequestCases()) {
        SCOPED_TRACE(c.Name);
        Device->SetAddress(ModuleAddress);
        Answer(ReplyWith(2, Bytes({1, 2, 3, 4, 5, 6, 7, 8})));
        EXPECT_FALSE(c.Call(*Device));
        EXPECT_EQ(Device->GetLastStatus(), TarnixStatusErrorAck);
        EXPECT_EQ(Device->GetLastAck(), 2);
        EXPECT_EQ(Device->GetAddress(), ModuleAddress);
    }
}

TEST_F(CommonInstructions, ByteValueIsReadFromTheFirstReplyByteAndKept) {
    // The start value 0x77 tells a result that was set to 0 from one that was left alone.
    uint8_t value = 0x77;
    Answer(ReplyWith(0, Bytes({0x42, 0x43})));
    EXPECT_TRUE(Device->ReadByteValue(value));
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(Device->GetByteValue(), 0x42);

    value = 0x77;
    // An empty reply sets the caller's value to 0 but leaves the value kept in the device at 0x42,
    // so the two may differ after a successful call.
    Answer(ReplyWith(0));
    EXPECT_TRUE(Device->ReadByteValue(value)); // an empty reply still succeeds
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Device->GetByteValue(), 0x42);

    value = 0x77;
    EXPECT_FALSE(Device->ReadByteValue(value)); // no reply
    EXPECT_EQ(value, 0);

    // A written value is kept only once the module has acknowledged it: 0x99 has an answer and is
    // stored, 0x11 has none and leaves 0x99 in place.
    Answer(ReplyWith(0));
    EXPECT_TRUE(Device->WriteByteValue(0x99));
    EXPECT_EQ(Device->GetByteValue(), 0x99);
    EXPECT_FALSE(Device->WriteByteValue(0x11));
    EXPECT_EQ(Device->GetByteValue(), 0x99);
}

// The zero byte and the semicolon inside the reply show that the text goes by its length and is
// neither cut nor split. A failed read leaves the caller's text as it was, unlike ReadByteValue,
// which sets its result to 0.
TEST_F(CommonInstructions, TextsAreTheWholeReplyData) {
    const AnsiString reply = Bytes({'a', 0, 'b', ';', 0xFF});
    AnsiString text = "kept";
    Answer(ReplyWith(0, reply));
    EXPECT_TRUE(Device->ReadText(text));
    EXPECT_EQ(text, reply);
    Answer(ReplyWith(0, "ident"));
    EXPECT_TRUE(Device->ReadIdentificationText(text));
    EXPECT_EQ(text, "ident");
    text = "kept";
    EXPECT_FALSE(Device->ReadText(text));
    EXPECT_FALSE(Device->ReadIdentificationText(text));
    EXPECT_EQ(text, "kept");
}

TEST_F(CommonInstructions, TheFlagIsWhetherTheFirstReplyByteIsNotZero) {
    struct TCase {
        AnsiString Reply;
        bool Before;
        bool After;
    };
    // The reply of 2 shows that the flag does not depend on the value being exactly 1. The empty
    // reply runs from both start values, since one alone could not tell an untouched flag from one
    // that was set.
    const TCase cases[] = {
        {Bytes({0}), true, false}, {Bytes({2}), false, true}, {"", true, true}, {"", false, false}};
    for (const TCase& c : cases) {
        bool flag = c.Before;
        Answer(ReplyWith(0, c.Reply));
        EXPECT_TRUE(Device->ReadFlag(flag));
        EXPECT_EQ(flag, c.After) << "reply of " << c.Reply.size() << " bytes";
    }
}

TEST_F(CommonInstructions, DeviceNumbersAreBigEndianAndNeedEightBytes) {
    uint16_t word1 = 1, word2 = 2;
    uint32_t value = 3;
    // The words come first and the 32-bit value last: 00 00 01 00 is 256. The ninth byte, 0xEE, is
    // ignored.
    Answer(ReplyWith(0, Bytes({0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0x00, 0xEE})));
    EXPECT_TRUE(Device->ReadDeviceNumbers(word1, word2, value));
    EXPECT_EQ(word1, 0x1234);
    EXPECT_EQ(word2, 0x5678);
    EXPECT_EQ(value, 256u);

    word1 = 1, word2 = 2, value = 3;
    // With seven bytes the call fails although the status stays Ok: the status tells how the
    // exchange went, not whether the data was long enough. None of the three results is written,
    // not even the words that did arrive whole.
    Answer(ReplyWith(0, Bytes({0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01})));
    EXPECT_FALSE(Device->ReadDeviceNumbers(word1, word2, value));
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusOk);
    EXPECT_EQ(word1, 1);
    EXPECT_EQ(word2, 2);
    EXPECT_EQ(value, 3u);
}

TEST_F(CommonInstructions, AddressReadsTakeTheModulesAddressOnlyFromAWholeReply) {
    struct TCase {
        const char* Name;
        TAnswerer Reply;
        bool Result;
        uint8_t Address;
        int32_t BaudRate; // from -1
    };
    // Speed index 6 stands for 9600. Index 15 lies beyond the table and gives rate 0, yet the
    // address 9 is still taken over and the call succeeds. With fewer than two bytes the device
    // keeps its address and hands out that one, even when the call returns false, while the rate
    // stays at the -1 it had before.
    const TCase cases[] = {
        {"address and speed", ReplyWith(0, Bytes({9, 6})), true, 9, 9600},
        {"speed index beyond the table", ReplyWith(0, Bytes({9, 15})), true, 9, 0},
        {"one byte only", ReplyWith(0, Bytes({9})), true, ModuleAddress, -1},
        {"no reply", NoReply(), false, ModuleAddress, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->SetAddress(ModuleAddress);
        uint8_t address = 0;
        Answer(c.Reply);
        EXPECT_EQ(Device->ReadAddress(address), c.Result);
        EXPECT_EQ(address, c.Address);
        EXPECT_EQ(Device->GetAddress(), c.Address);

        Device->SetAddress(ModuleAddress);
        address = 0;
        int32_t baudRate = -1;
        // The same answer is queued a second time because each of the two calls uses one up.
        Answer(c.Reply);
        EXPECT_EQ(Device->ReadAddressAndSpeed(address, baudRate), c.Result);
        EXPECT_EQ(address, c.Address);
        EXPECT_EQ(baudRate, c.BaudRate);
    }
}

// The address is changed in three requests: read the address data, send 0xE4, then send the data
// back with 0xE0. Only the first byte is replaced, so 5, 6, 0xAA returns as 0x20, 6, 0xAA and
// whatever follows the address is preserved.
TEST_F(CommonInstructions, ChangeAddressSendsTheModulesOwnReplyBackWithTheNewAddress) {
    Device->SetAddress(TarnixUniversalAddress);
    Answer(ReplyWith(0, Bytes({5, 6, 0xAA})));
    Answer(ReplyWith(0));
    Answer(ReplyWith(0));
    EXPECT_TRUE(Device->ChangeAddress(0x20));
    ASSERT_EQ(Stack->Sent.size(), 3u);
    EXPECT_EQ(Stack->Requests(), (std::vector<std::pair<uint8_t, AnsiString>>{
                                     {0xF0, ""}, {0xE4, ""}, {0xE0, Bytes({0x20, 6, 0xAA})}}));
    // The read still goes to the universal address. Its reply makes the device take over 5, where
    // the next two requests go, and 0x20 is adopted only after 0xE0 has been acknowledged.
    EXPECT_EQ(Stack->Sent[0].Address, TarnixUniversalAddress);
    EXPECT_EQ(Stack->Sent[1].Address, 5); // the address the module reported
    EXPECT_EQ(Stack->Sent[1].Timeout, 500u);
    EXPECT_EQ(Stack->Sent[2].Address, 5);
    EXPECT_EQ(Stack->Sent[2].Timeout, uint32_t(DeviceTimeout));
    EXPECT_EQ(Device->GetAddress(), 0x20);
}

TEST_F(CommonInstructions, ChangeAddressStopsAtTheFirstFailingStep) {
    struct TCase {
        const char* Name;
        std::vector<TAnswerer> Replies;
        size_t Sent;
        uint8_t Address;
    };
    // Once the read has succeeded the device stays at the reported address 5, even if a later step
    // fails; it does not return to the universal address. A one-byte reply stops the sequence
    // here, although ReadAddress by itself returns true for it.
    const TCase cases[] = {
        {"no address reply", {NoReply()}, 1, TarnixUniversalAddress},
        {"short address reply", {ReplyWith(0, Bytes({5}))}, 1, TarnixUniversalAddress},
        {"0xE4 fails", {ReplyWith(0, Bytes({5, 6})), NoReply()}, 2, 5},
        {"0xE0 fails", {ReplyWith(0, Bytes({5, 6})), ReplyWith(0), ReplyWith(1)}, 3, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Device->SetAddress(TarnixUniversalAddress);
        Stack->Sent.clear();
        // Replaces the whole queue, so answers that an earlier case left unused cannot serve this
        // one.
        Stack->Answers.assign(c.Replies.begin(), c.Replies.end());
        EXPECT_FALSE(Device->ChangeAddress(0x20));
        EXPECT_EQ(Stack->Sent.size(), c.Sent);
        EXPECT_EQ(Device->GetAddress(), c.Address);
    }
}

// The address data is not read first here. It is built from the arguments, with 9600 turned into
// index 6, so two requests are enough.
TEST_F(CommonInstructions, ChangeAddressAndSpeedSendsTheSpeedIndex) {
    Answer(ReplyWith(0));
    Answer(ReplyWith(0));
    EXPECT_TRUE(Device->ChangeAddressAndSpeed(0x21, 9600));
    EXPECT_EQ(Stack->Requests(),
              (std::vector<std::pair<uint8_t, AnsiString>>{{0xE4, ""}, {0xE0, Bytes({0x21, 6})}}));
    EXPECT_EQ(Stack->Sent[0].Timeout, uint32_t(DeviceTimeout)); // not the 500 ms of RequestE4
    EXPECT_EQ(Device->GetAddress(), 0x21);

    // A rate the table lacks sends nothing.
    Stack->Sent.clear();
    // The rate is looked up before anything is sent, so the module never gets 0xE4 without the
    // 0xE0 that belongs to it.
    EXPECT_FALSE(Device->ChangeAddressAndSpeed(0x22, 14400));
    EXPECT_TRUE(Stack->Sent.empty());

    // The unanswered 0xE4 ends the sequence: 0xE0 is not sent and the address from the first
    // change stays.
    Answer(NoReply());
    EXPECT_FALSE(Device->ChangeAddressAndSpeed(0x22, 115200));
    EXPECT_EQ(Stack->Sent.size(), 1u);
    EXPECT_EQ(Device->GetAddress(), 0x21);
}

TEST_F(CommonInstructions, ChangeAddressByNumbersGoesThroughTheUniversalAddress) {
    struct TCase {
        uint8_t Start;
        uint8_t New;
        bool Replies;
        uint8_t SentTo;
        bool Waited;
        bool Result;
        uint8_t End;
    };
    // From address 3 the request goes to the universal address. The device then ends at 7 if a
    // reply comes and is back at 3 if none does. When the device already has the new address, the
    // request goes straight to it. From the error address the request goes out without waiting, so
    // the result is true and the address changes without any reply.
    const TCase cases[] = {
        {3, 7, true, TarnixUniversalAddress, true, true, 7},
        {3, 7, false, TarnixUniversalAddress, true, false, 3},
        {7, 7, true, 7, true, true, 7},
        {TarnixUniversalAddress, 7, false, TarnixUniversalAddress, true, false, TarnixUniversalAddress},
        {TarnixErrorAddress, 7, false, TarnixErrorAddress, false, true, 7}, // not awaited: sent is enough
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int(c.Start) << " to " << int(c.New));
        Device->SetAddress(c.Start);
        Stack->Sent.clear();
        Answer(c.Replies ? ReplyWith(0) : NoReply());
        EXPECT_EQ(Device->ChangeAddressByNumbers(0x0102, 0x0304, c.New), c.Result);
        ASSERT_EQ(Stack->Sent.size(), 1u);
        EXPECT_EQ(Stack->Sent[0].Address, c.SentTo);
        EXPECT_EQ(Stack->Sent[0].Waited, c.Waited);
        // The new address comes first, then both numbers with the high byte in front: 0x0102 and
        // 0x0304 become 1, 2, 3, 4.
        EXPECT_EQ(Stack->Sent[0].Data, Bytes({c.New, 1, 2, 3, 4}));
        EXPECT_EQ(Device->GetAddress(), c.End);
        // A request that is not awaited needs no answer, so one may be left in the queue; it would
        // then serve the next request.
        Stack->Answers.clear();
    }

    Device->SetAddress(TarnixErrorAddress);
    // Without a reply to wait for, the result rests on the sending alone. When that fails, the
    // address must stay.
    Stack->SendResult = false;
    EXPECT_FALSE(Device->ChangeAddressByNumbers(1, 2, 7));
    EXPECT_EQ(Device->GetAddress(), TarnixErrorAddress);

    Device->SetAddress(3);
    // An exception from the stack reaches the caller, but the switch to the universal address is
    // undone first, so the device is back at 3.
    Answer([](const TSentPacket&, AnsiString&) -> bool { throw Exception("RCV packet ADR=$FF !"); });
    EXPECT_THROW(Device->ChangeAddressByNumbers(1, 2, 7), Exception);
    EXPECT_EQ(Device->GetAddress(), 3);
}

TEST_F(CommonInstructions, TheIdentificationTextIsSplitByPosition) {
    struct TCase {
        const char* Text;
        const char* Name;
        const char* Version;
        const char* Extra;
    };
    // The name and the version count only when a semicolon follows them, so "Name;Rev12" has no
    // version, while the extra part may end with the text. The version starts after the first
    // lower-case v of its part: "v1.2v3" gives "1.2v3", and "REV12" stays whole. Blanks and tabs
    // around a part are removed.
    const TCase cases[] = {
        {"Name;Rev12;X;Y", "Name", "12", "X"},
        {"Name;REV12;X", "Name", "REV12", "X"}, // only a lower-case v ends the prefix
        {"Name;Rev12", "Name", "", "Name"},     // the third search starts at the front again
        {"NoSeparator", "", "", "NoSeparator"},
        {" Dev\t;  v1.2v3 ; extra ;", "Dev", "1.2v3", "extra"},
        {";;", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Answer(ReplyWith(0, c.Text));
        EXPECT_TRUE(Device->ReadIdentification());
        EXPECT_EQ(Device->GetName(), c.Name);
        EXPECT_EQ(Device->GetVersion(), c.Version);
        EXPECT_EQ(Device->GetExtra(), c.Extra);
        EXPECT_TRUE(Device->GetIdentified());
    }

    // No answer is queued, so the read fails, and the device no longer counts as identified as it
    // did after the last case.
    EXPECT_FALSE(Device->ReadIdentification());
    EXPECT_EQ(Device->GetName(), "");
    EXPECT_EQ(Device->GetVersion(), "");
    EXPECT_EQ(Device->GetExtra(), "");
    EXPECT_FALSE(Device->GetIdentified());
}

// The two directions report a miss differently: an unknown index gives rate 0, but an unknown rate
// gives -1, because 0 is the valid index of 110.
TEST(LineSpeeds, IndexAndBaudRateConvertBothWays) {
    const int32_t rates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(SpeedIndexToBaudRate(i), rates[i]);
        EXPECT_EQ(BaudRateToSpeedIndex(rates[i]), i);
    }
    for (int32_t index : {-1, 12, 255})
        EXPECT_EQ(SpeedIndexToBaudRate(index), 0) << index;
    for (int32_t rate : {0, 14400, -9600, 460800})
        EXPECT_EQ(BaudRateToSpeedIndex(rate), -1) << rate;
}

} // namespace
} // namespace rodi::test
