// The stack's receive path: cutting packets out of the received bytes, resynchronising after junk and
// invalid packets, the buffer limit, the protocol errors, routing by address and the 1000-packet rule.
#include "TarnixStackTestSupport.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace rodi::test::stack {
namespace {

// One receive call and what it must do.
struct TReceiveCall {
    AnsiString Block;
    std::vector<AnsiString> Delivered; // by this call, in order
    AnsiString Left;                   // what waits in the buffer afterwards
    AnsiString Raises = {};            // the exception's text, empty for none
};

struct TReceiveCase {
    const char* Name;
    std::vector<TReceiveCall> Calls;
};
void PrintTo(const TReceiveCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

const AnsiString P1 = Packet(0x31, 1, 0x00, "abc");
const AnsiString P2 = Packet(0x32, 2, 0x0D, AnsiString("\0*a\r", 4));

AnsiString WithBadChecksum(AnsiString Packet) {
    Packet[Packet.size() - 2] = static_cast<char>(Packet[Packet.size() - 2] ^ 0x01);
    return Packet;
}

// The 8-byte text that passes the check but has no instruction byte.
AnsiString EightByteText() {
    AnsiString text("*a\x00\x04\x31\x05", 6);
    text += static_cast<char>(0xFF - ((0x2A + 0x61 + 0x04 + 0x31 + 0x05) & 0xFF));
    text += '\r';
    return text;
}

// A long packet that begins JunkInFront bytes into the stream; its first four bytes come with the junk,
// the rest in a second block that brings the buffer to Total bytes.
std::vector<AnsiString> AcrossTheCut(size_t JunkInFront, size_t Total, AnsiString& Long, AnsiString& Tail) {
    Long = Packet(0x31, 9, 0, AnsiString(1000, 'd'));
    Tail = AnsiString(Total - JunkInFront - Long.size(), 'j');
    return {AnsiString(JunkInFront, 'j') + Long.substr(0, 4), Long.substr(4) + Tail};
}

std::vector<TReceiveCase> CutCases() {
    std::vector<TReceiveCase> cases;
    AnsiString longPacket, tail;
    // 131,073 bytes keep the last 86,016: the cut falls 45,057 bytes in.
    std::vector<AnsiString> b = AcrossTheCut(45057, 131073, longPacket, tail);
    cases.push_back({"CutKeepsAPacketThatBeginsAtTheCut", {{b[0], {}, b[0]}, {b[1], {longPacket}, tail}}});
    b = AcrossTheCut(45056, 131073, longPacket, tail);
    const AnsiString kept = (b[0] + b[1]).substr(131073 - 86016);
    cases.push_back({"CutDropsThePacketItSplits", {{b[0], {}, b[0]}, {b[1], {}, kept}}});
    b = AcrossTheCut(45056, 131072, longPacket, tail);
    cases.push_back({"ABufferAtTheLimitIsNotCut", {{b[0], {}, b[0]}, {b[1], {longPacket}, tail}}});
    return cases;
}

std::vector<TReceiveCase> ReceiveCases() {
    const AnsiString badWithoutStar = WithBadChecksum(P1);
    const AnsiString inner = Packet(0x32, 3, 0, "in");
    // The inner packet's "*" stands at position 10 of the outer one.
    const AnsiString badWithStar = WithBadChecksum(Packet(0x31, 4, 0, "ab" + inner));
    const AnsiString incomplete("*a\x00\x40xyz", 7);
    const AnsiString longest = Packet(0x31, 5, 0, AnsiString(MaxPacket97DataLength, 'd'));
    const AnsiString junk(1000, 'j');
    std::vector<TReceiveCase> cases = {
        {"APacketArrivingInThreeReads",
         {{P1.substr(0, 3), {}, P1.substr(0, 3)},
          {P1.substr(3, 4), {}, P1.substr(0, 7)},
          {P1.substr(7), {P1}, ""}}},
        {"TwoPacketsInOneBlock", {{P1 + P2, {P1, P2}, ""}}},
        {"JunkInFrontIsDropped", {{"xy*z" + P1, {P1}, ""}}},
        {"JunkWaitsForAPacketBehindIt", {{"junk*", {}, "junk*"}, {"a", {}, "junk*a"}, {P1, {P1}, ""}}},
        {"AnIncompletePacketIsSkippedForAWholeOneBehindIt", {{incomplete + P1, {P1}, ""}}},
        {"AnIncompletePacketWaitsWhenNothingFollows", {{incomplete, {}, incomplete}}},
        {"ABadChecksumWithoutStarDropsThePacketWhole", {{badWithoutStar + P2, {P2}, ""}}},
        {"ABadChecksumWithAStarResynchronisesThere",
         {{badWithStar, {inner}, badWithStar.substr(badWithStar.size() - 2)}}},
        {"TheLongestPacketCompletedByOneLongerRead",
         {{longest.substr(0, 10), {}, longest.substr(0, 10)}, {longest.substr(10) + junk, {longest}, junk}}},
        {"ALengthBelowFourIsDroppedWhole", {{AnsiString("*a\x00\x00", 4) + P1, {P1}, ""}}},
        {"Address255RaisesOnceAndTheNextCallGoesOn",
         {{Packet(0xFF, 1, 0) + P1, {}, P1, "RCV packet ADR=$FF !"}, {"", {}, P1}, {P2, {P1, P2}, ""}}},
        {"AnUnparsableTextRaisesAndTheNextCallGoesOn",
         {{EightByteText() + P1, {}, P1, "Incorrect PACKET (Tarnix format 97)!"}, {"z", {P1}, "z"}}},
    };
    for (TReceiveCase& c : CutCases())
        cases.push_back(std::move(c));
    return cases;
}

class ReceivePath : public StackTest, public ::testing::WithParamInterface<TReceiveCase> {};

TEST_P(ReceivePath, DeliversAndKeepsWhatItShould) {
    TRecordingDevice& everything = AddDevice(TarnixUniversalAddress);
    size_t deliveredBefore = 0;
    for (size_t i = 0; i < GetParam().Calls.size(); ++i) {
        const TReceiveCall& call = GetParam().Calls[i];
        SCOPED_TRACE("call " + std::to_string(i + 1));
        AnsiString raised;
        try {
            Stack->ProcessReceived(call.Block);
        } catch (const Exception& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, call.Raises);
        const std::vector<AnsiString> all = everything.Received();
        EXPECT_EQ(
            std::vector<AnsiString>(all.begin() + static_cast<std::ptrdiff_t>(deliveredBefore), all.end()),
            call.Delivered);
        deliveredBefore = all.size();
        EXPECT_TRUE(Stack->PendingReceived() == call.Left)
            << Stack->PendingReceived().size() << " bytes wait, expected " << call.Left.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceivePath, ::testing::ValuesIn(ReceiveCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(StackTest, PacketsReachTheDevicesByAddressWith254ReachingAndAcceptingAll) {
    TRecordingDevice& first = AddDevice(0x31);
    TRecordingDevice& second = AddDevice(0x32);
    TRecordingDevice& sameAddress = AddDevice(0x31);
    Stack->AddChild(NewObject<TNodedInterface>().get()); // a child that is no device is passed over
    std::vector<const TRecordingDevice*> order;
    for (TRecordingDevice* device : {&first, &second, &sameAddress})
        device->OnPacket = [&order, device](const TTarnixFormat97&) { order.push_back(device); };

    const AnsiString toFirst = Packet(0x31, 1, 0), toAll = Packet(0xFE, 2, 0), toNobody = Packet(0x40, 3, 0);
    Stack->ProcessReceived(toFirst + toAll + toNobody);

    EXPECT_EQ(first.Received(), (std::vector<AnsiString>{toFirst, toAll}));
    EXPECT_EQ(second.Received(), (std::vector<AnsiString>{toAll}));
    EXPECT_EQ(sameAddress.Received(), (std::vector<AnsiString>{toFirst, toAll}));
    // In the order of the children.
    EXPECT_EQ(order,
              (std::vector<const TRecordingDevice*>{&first, &sameAddress, &first, &second, &sameAddress}));

    TRecordingDevice& universal = AddDevice(TarnixUniversalAddress);
    Stack->ProcessReceived(toNobody);
    EXPECT_EQ(universal.Received(), (std::vector<AnsiString>{toNobody}));
    EXPECT_EQ(first.Received().size(), 2u);
}

// 1000 packets, junk, then one more.
AnsiString Flood(const AnsiString& Last) {
    AnsiString flood;
    for (int i = 0; i < 1000; ++i)
        flood += Packet(0x31, static_cast<uint8_t>(i), 0);
    return flood + "junk" + Last;
}

TEST_F(StackTest, TheThousandAndFirstPacketWaitsWhileTheLinkHasDataWaiting) {
    TRecordingDevice& device = AddDevice(0x31);
    const AnsiString last = Packet(0x31, 7, 0, "last");
    Link->Queue("w");

    Stack->ProcessReceived(Flood(last));
    EXPECT_EQ(device.Received().size(), 1000u);
    EXPECT_TRUE(Stack->PendingReceived() == last) << "the junk in front of it went, the packet stays";

    Link->Read();
    Stack->ProcessReceived("z");
    EXPECT_EQ(device.Received().size(), 1001u);
    EXPECT_EQ(device.Received().back(), last);
    EXPECT_TRUE(Stack->PendingReceived() == "z");
}

TEST_F(StackTest, AFloodIsHandledInOneCallWhenNothingWaitsOnTheLink) {
    TRecordingDevice& device = AddDevice(0x31);
    Stack->ProcessReceived(Flood(Packet(0x31, 7, 0)));
    EXPECT_EQ(device.Received().size(), 1001u);

    // Nor without a link, which nobody can ask.
    Stack->SetCommunicationInterface(nullptr);
    Stack->ProcessReceived(Flood(Packet(0x31, 7, 0)));
    EXPECT_EQ(device.Received().size(), 2002u);
}

TEST_F(StackTest, AHandlerThatRaisesLeavesTheChildrenListUnlocked) {
    TRecordingDevice& device = AddDevice(0x31);
    device.OnPacket = [](const TTarnixFormat97&) { throw Exception("handler failed"); };
    EXPECT_THROW(Stack->ProcessReceived(P1), Exception);

    // Another thread can still change the children.
    TRef<TRecordingDevice> other = NewObject<TRecordingDevice>(uint8_t{0x33});
    std::thread adder([&] { other->SetStack(Stack.get()); });
    adder.join();
    EXPECT_GE(Stack->IndexOfChild(other.get()), 0);
    other->SetStack(nullptr);
}

TEST_F(StackTest, AHandlerCanIssueARequestWhoseReplyAndLeftoversAreHandledOnTheSameThread) {
    TFakeClock clock;
    TRecordingDevice& device = AddDevice(0x31);
    Link->SetResponder(
        [](const AnsiString&) { return std::vector<TArrival>{{Packet(0x31, 5, 0, "reply") + P1}}; });
    AnsiString nestedAnswer;
    bool nestedResult = false;
    device.OnPacket = [&](const TTarnixFormat97& Packet) {
        if (Packet.Sig == 8) // the first packet only
            nestedResult = Stack->SendAndWait(0x31, 5, 0x20, "", nestedAnswer, 1000);
    };
    const AnsiString outerRest = Packet(0x31, 9, 0x0D, "outer");
    Stack->ProcessReceived(Packet(0x31, 8, 0x0D) + outerRest);

    EXPECT_TRUE(nestedResult);
    EXPECT_EQ(nestedAnswer, Packet(0x31, 5, 0, "reply"));
    // The exchange's receive processing appends its leftover behind what the outer call had still to
    // handle, in the one buffer, and handles both.
    EXPECT_EQ(device.Received(), (std::vector<AnsiString>{Packet(0x31, 8, 0x0D), outerRest, P1}));
    EXPECT_TRUE(Stack->PendingReceived().empty());
}

} // namespace
// The waiting packets by their ends: the ring holding them starts small and grows while packets wait in
// it, also to ends that share a list of the smaller ring; every packet is taken once, when its end is
// reached, and none sooner.
TEST(TarnixPendingEnds, EveryPacketIsTakenOnceWhenItsEndIsReachedWhileTheRingGrows) {
    constexpr size_t Far = 0xFFFF + 4;       // the longest packet
    constexpr size_t Wrap = size_t{1} << 17; // ends this far apart share a list until the ring grows
    struct TStep {
        size_t TakeUpTo;
        std::vector<size_t> Taken;                   // the starts taken, in any order
        std::vector<std::pair<size_t, size_t>> Adds; // end, start: then added
    };
    const std::vector<TStep> steps = {
        {10, {}, {{20, 1}, {30, 2}, {10 + Far, 3}, {300, 4}, {30, 5}}},
        {25, {1}, {}},
        {300, {2, 4, 5}, {{400, 6}, {400 + 256, 7}, {400 + Wrap, 8}}},
        {400, {6}, {}},
        {400 + Wrap - 1, {3, 7}, {{600 + Wrap, 9}}},
        {600 + Wrap, {8, 9}, {{601 + Wrap, 10}}},
        {10 * Wrap, {10}, {}},
        {11 * Wrap, {}, {}},
    };
    TTarnixPendingEnds pending;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        std::vector<size_t> taken;
        pending.TakeEndingUpTo(steps[i].TakeUpTo, [&](size_t Start) { taken.push_back(Start); });
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, steps[i].Taken);
        for (const auto& [end, start] : steps[i].Adds)
            pending.Add(end, start);
    }
}

} // namespace rodi::test::stack
