// The device base on a real stack over an in-memory link: the bytes on the wire, late replies, and
// packets that the stack delivers outside an exchange.
#include "DeviceTestSupport.h"
#include "support/FakeClock.h"
#include "support/MemoryLink.h"
#include "tarnix/uTarnixStack.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

// Runs a test device on the real stack, with an in-memory link in place of the wire and a fake
// clock for time. The fixture joins link, stack and device, and Respond scripts the module's
// answers with their delays. A request thus passes from the device through the stack to the link,
// and the reply comes back the same way. The tests compare the written bytes and what the device
// keeps afterwards: status, ACK, handled packets and busy SIG slots.
constexpr uint8_t ModuleAddress = 0x31;

// Throws on a text too short for its frame, so a malformed write shows up as an exception rather
// than as default fields.
TTarnixFormat97 Parsed(const AnsiString& Packet) {
    TTarnixFormat97 record;
    ParsePacket97(Packet, record);
    return record;
}

class DeviceOnStack : public ::testing::Test {
protected:
    void SetUp() override {
        Link->Open();
        Stack->SetCommunicationInterface(Link.get());
        Device->SetStack(Stack.get());
    }
    // Undoes the set-up in reverse, so the device is off the stack before the stack loses its
    // link.
    void TearDown() override {
        Device->SetStack(nullptr);
        Stack->SetCommunicationInterface(nullptr);
    }

    // The module answers each request with ACK 0 and the data Answer gives, after DelayMs.
    void Respond(std::function<AnsiString(const TTarnixFormat97& Request, uint64_t& DelayMs)> Answer) {
        // The responder is called long after Respond has returned, so it keeps its own copy of
        // Answer.
        Link->SetResponder([Answer](const AnsiString& Written) {
            const TTarnixFormat97 request = Parsed(Written);
            uint64_t delay = 0;
            // Needs its own statement ahead of the return, because Answer sets delay through the
            // reference.
            const AnsiString data = Answer(request, delay);
            return std::vector<TArrival>{{BuildPacket97(request.Address, request.Sig, 0, data), 0, delay}};
        });
    }

    // Declared first, so it is in place before the link, stack and device are built and outlives
    // them.
    TFakeClock Clock;
    TRef<TMemoryLink> Link = NewObject<TMemoryLink>(AnsiString());
    TRef<TTarnixStack> Stack = NewObject<TTarnixStack>();
    TRef<TTestDevice> Device = NewObject<TTestDevice>(ModuleAddress);
};

TEST_F(DeviceOnStack, ARequestGoesOutByteForByteAndItsReplyComesBack) {
    Respond([](const TTarnixFormat97&, uint64_t&) { return AnsiString("Ombix;F97;V0094.01.02"); });
    AnsiString text;
    EXPECT_TRUE(Device->ReadIdentificationText(text));
    EXPECT_EQ(text, "Ombix;F97;V0094.01.02");
    // The bytes before the checksum add up to 0x1B4, and 0xB4 inverts to 0x4B. Comparing the whole
    // list also proves that nothing else was written.
    EXPECT_EQ(Link->Writes(), (std::vector<AnsiString>{
                                  Bytes({'*', 'a', 0x00, 0x05, ModuleAddress, 0x00, 0xF3, 0x4B, '\r'})}));
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusOk);
    EXPECT_EQ(Device->GetLastAck(), 0);
}

TEST_F(DeviceOnStack, AReplyThatComesAfterItsTimeoutIsNotTheNextRequestsReply) {
    // The first reply arrives while the second request waits; the second one's own reply comes later.
    Respond([](const TTarnixFormat97& Request, uint64_t& DelayMs) {
        const bool first = Request.Data == "1";
        DelayMs = first ? 250 : 300;
        return AnsiString(first ? "reply to 1" : "reply to 2");
    });
    AnsiString reply = "none";
    EXPECT_FALSE(Device->RequestWithReply(0x50, "1", reply, 100));
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNoReply);

    // The first wait gives up after 100 ms, so the reply due at 250 ms falls into this one, ahead
    // of its own reply at about 400 ms.
    EXPECT_TRUE(Device->RequestWithReply(0x50, "2", reply, 1000));
    EXPECT_EQ(reply, "reply to 2");
    ASSERT_EQ(Link->Writes().size(), 2u);
    EXPECT_EQ(Parsed(Link->Writes()[0]).Sig, 0);
    // The next SIG is used although slot 0 has been released. Taking 0 again at once would let the
    // late reply pass for the answer to this request.
    EXPECT_EQ(Parsed(Link->Writes()[1]).Sig, 1);
    // The late reply went to the device after the exchange and found its slot free.
    EXPECT_EQ(Device->RepliesHandled.size(), 1u);
    EXPECT_EQ(Device->BusySlots(), 0u);
}

TEST_F(DeviceOnStack, RepliesAndAutomaticMessagesArrivingOutsideAnExchangeReachTheDevice) {
    struct TRecorder {
        int Calls = 0;
        AnsiString RequestData, ReplyData;
        void OnReply(const TTarnixFormat97& Request, const TTarnixFormat97& Reply) {
            ++Calls;
            RequestData = Request.Data;
            ReplyData = Reply.Data;
        }
    } recorder;
    EXPECT_TRUE(Device->Request(0x51, "on", -1, false, MakeMethod<&TRecorder::OnReply>(&recorder)));
    ASSERT_EQ(Link->Writes().size(), 1u);
    // Read off the written packet, so the reply below fits whichever slot the request took.
    const uint8_t sig = Parsed(Link->Writes()[0]).Sig;

    // Both packets arrive in one run of bytes, so the stack has to cut them apart and deliver
    // each.
    Link->Receive(BuildPacket97(ModuleAddress, 0, 0x0D, Bytes({0x05})) +
                  BuildPacket97(ModuleAddress, sig, 0, "ok"));
    EXPECT_EQ(Device->AutoMessages, (std::vector<uint8_t>{0x0D}));
    // Exactly one call: the automatic message must not be taken for the reply to the pending
    // request. The handler gets the original request back along with the reply.
    EXPECT_EQ(recorder.Calls, 1);
    EXPECT_EQ(recorder.RequestData, "on");
    EXPECT_EQ(recorder.ReplyData, "ok");
    EXPECT_TRUE(Device->IsSigFree(sig));
}

TEST_F(DeviceOnStack, ANegativeTimeoutOfTheDevicesOwnEndsTheExchangeAfterOnePoll) {
    // The stack takes its timeout as uint32_t, where -5 becomes 4294967291 ms, nearly 50 days. The
    // exchange must end after a single poll instead of waiting that long.
    Device->SetTimeout(-5);
    Link->RaiseFrom(TLinkCall::DataAvailable, 3, "still polling"); // ends a runaway exchange
    EXPECT_FALSE(Device->RequestE3());
    EXPECT_EQ(Link->Polls(), 1u);
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNoReply);
    EXPECT_EQ(Device->BusySlots(), 0u);
}

} // namespace
} // namespace rodi::test
