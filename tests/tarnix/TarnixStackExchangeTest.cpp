// The stack's request/reply exchange: its schedule of polls, which packet is the reply, what goes to the
// devices afterwards and in which order, the deadline and the link's lock. Most run on a fake clock whose
// sleeps advance it; a few on the real one.
#include "TarnixStackTestSupport.h"
#include "platform/Clock.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace rodi::test::stack {
namespace {

// Drives SendAndWait against a scripted link and checks what comes back, when and to whom. A
// request written to the link triggers a responder, whose arrivals the stack then reads poll by
// poll; the matching packet lands in Answer and the other packets go to the recording devices. The
// fixture shares one clock and one Answer between these steps, and the parameterised tests reuse
// it with tables of arrivals, leftovers and link failures. Responders and queued bytes must be set
// up before the request, because the exchange runs to its end inside the call. The tests that need
// a second thread wait for a sign from the exchange before they go on.
constexpr uint8_t Module = 0x31;
constexpr uint8_t Sig = 5;
constexpr uint8_t Instruction = 0x20;

const AnsiString Reply = Packet(Module, Sig, 0x00, "ok");
// Matches Reply in address and SIG, so only the instruction 0x0D keeps the exchange from taking it
// as the answer.
const AnsiString AutoMessage = Packet(Module, Sig, 0x0D, "in"); // same SIG, but an automatic message

// The peer answers the first request with Arrivals and stays silent after it.
TResponder AnswerOnce(std::vector<TArrival> Arrivals) {
    // Shared by pointer so that copies of the returned responder agree on whether the request was
    // answered.
    auto answered = std::make_shared<bool>(false);
    return [Arrivals, answered](const AnsiString&) {
        // The exchange sets the flag and yields its old value: false on the first request, which
        // gives Arrivals, and true afterwards, which gives no arrivals.
        return std::exchange(*answered, true) ? std::vector<TArrival>{} : Arrivals;
    };
}

// Whether another thread could take the link's lock just now.
bool OtherThreadGetsTheLock(ICommunicationInterface* Link) {
    // The attempt is made on a second thread because the calling thread may be the one that holds
    // the lock. A lock it obtains is released at once, so the probe changes nothing for the
    // exchange.
    bool taken = false;
    std::thread other([&] {
        taken = Link->TryLock();
        if (taken)
            Link->Unlock();
    });
    // Joining first makes it valid to read the result without further synchronisation.
    other.join();
    return taken;
}

class Exchange : public StackTest {
protected:
    bool Request(uint32_t Timeout = 1000, uint8_t Address = Module) {
        return Stack->SendAndWait(Address, Sig, Instruction, "req", Answer, Timeout);
    }

    TFakeClock Clock;
    // Starts with a recognisable text, so a test can tell an answer left alone from one that was
    // emptied. Failing for lack of an open link leaves it; running out of time empties it.
    AnsiString Answer = "before";
};

TEST_F(Exchange, WithoutALinkOrWithAClosedOneFailsAtOnce) {
    Link->Close(false);
    EXPECT_FALSE(Request());
    Stack->SetCommunicationInterface(nullptr);
    EXPECT_FALSE(Request());

    EXPECT_EQ(Answer, "before");
    EXPECT_TRUE(Link->Writes().empty());
    // No time passes on the fake clock, which shows that the failure comes before the first 50 ms
    // pause.
    EXPECT_EQ(Clock.Elapsed(), 0u);
}

TEST_F(Exchange, AReplyAtTheFirstPollEndsTheExchangeThere) {
    TRecordingDevice& device = AddDevice(Module);
    Link->SetResponder(AnswerOnce({{Reply}}));

    EXPECT_TRUE(Request());
    EXPECT_EQ(Answer, Reply);
    EXPECT_EQ(Link->Writes(), (std::vector<AnsiString>{Packet(Module, Sig, Instruction, "req")}));
    // One pause before the poll, none after the matched reply.
    EXPECT_EQ(Clock.Sleeps(), (std::vector<uint32_t>{50}));
    EXPECT_TRUE(device.Received().empty()) << "the reply goes to the requester only";
}

TEST_F(Exchange, PollsEvery50MsAnd10MsMoreAfterAPollThatBroughtData) {
    // An arrival's number counts polls after the previous arrival, so each of the four polls finds
    // data here and none of it is a reply.
    Link->SetResponder(AnswerOnce({{AutoMessage}, {AutoMessage, 1}, {AutoMessage, 1}, {AutoMessage, 1}}));
    EXPECT_FALSE(Request(200));
    // Polls at 60, 120, 180 and 240 ms; the last is past the deadline.
    EXPECT_EQ(Clock.Sleeps(), (std::vector<uint32_t>{50, 10, 50, 10, 50, 10, 50, 10}));
    EXPECT_EQ(Answer, "");

    Link->SetResponder({});
    const std::vector<uint32_t> before = Clock.Sleeps();
    EXPECT_FALSE(Request(200));
    // The poll at 200 ms falls exactly on the deadline and does not end the exchange; only the one
    // at 250 ms is past it.
    EXPECT_EQ(Clock.Sleeps().size() - before.size(), 5u) << "polls at 50 to 250 ms without data";
}

TEST_F(Exchange, Timeout0PollsOnceAfter50Ms) {
    // The deadline is checked after a poll, so even a timeout of 0 gives the peer one chance to
    // answer.
    EXPECT_FALSE(Request(0));
    EXPECT_EQ(Link->Polls(), 1u);
    EXPECT_EQ(Clock.Sleeps(), (std::vector<uint32_t>{50}));
}

TEST_F(Exchange, TheDeadlineHoldsAcrossTheWrapOfA32BitTickCount) {
    // The clock must start below the wrap and pass it during the 50 ms pause. With a start 20 ms
    // before the wrap, for example, the deadline lies 10 ms before it, while a 32-bit count would
    // read 30 after the pause and seem far too early to stop.
    ASSERT_LT(Clock.NowMs(), uint64_t{1} << 32);
    Link->RaiseFrom(TLinkCall::DataAvailable, 5, "still polling"); // ends a runaway exchange
    EXPECT_FALSE(Request(10));
    EXPECT_EQ(Link->Polls(), 1u);
    EXPECT_GT(Clock.NowMs(), uint64_t{1} << 32);
}

// One kind of first-poll arrival and what the exchange makes of it.
struct TMatchCase {
    const char* Name;
    uint8_t Address; // of the request
    std::vector<TArrival> Arrivals;
    AnsiString ExpectedAnswer;            // empty: no reply
    std::vector<AnsiString> ToTheDevices; // afterwards, in order
};
void PrintTo(const TMatchCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// Expects a whole packet: the checksum is the last byte but one, in front of the closing carriage
// return. Flipping one bit always makes it differ from the right value, while the length and
// framing stay intact.
AnsiString BadChecksum(AnsiString Packet) {
    Packet[Packet.size() - 2] = static_cast<char>(Packet[Packet.size() - 2] ^ 0x01);
    return Packet;
}

std::vector<TMatchCase> MatchCases() {
    // Differs from a reply to Module in its address but has the right SIG, so it isolates the
    // address check; the next packet does the same for the SIG.
    const AnsiString fromOther = Packet(0x32, Sig, 0, "other");
    const AnsiString otherSig = Packet(Module, Sig + 1, 0, "late");
    const AnsiString errorAck = Packet(Module, Sig, 0x03);
    // The last case puts everything in one read: the junk is dropped, Reply is lifted out of the
    // middle, and the packets on both sides of it still reach the devices in their order.
    return {
        {"AnAutomaticMessageWithTheSigIsNoReply", Module, {{AutoMessage}}, "", {AutoMessage}},
        {"TheReplyAfterAnAutomaticMessageIsTaken", Module, {{AutoMessage}, {Reply, 1}}, Reply, {AutoMessage}},
        {"AReplyBehindAnotherPacketInTheSameReadIsTaken",
         Module,
         {{AutoMessage + Reply}},
         Reply,
         {AutoMessage}},
        {"TheUniversalAddressTakesAReplyFromAnyAddress",
         TarnixUniversalAddress,
         {{fromOther}},
         fromOther,
         {}},
        {"TheUniversalAddressTakesAReplyFromAddress255",
         TarnixUniversalAddress,
         {{Packet(0xFF, Sig, 0)}},
         Packet(0xFF, Sig, 0),
         {}},
        {"AnotherAddressIsNoReply", Module, {{fromOther}}, "", {fromOther}},
        {"AnotherSigIsNoReply", Module, {{otherSig}}, "", {otherSig}},
        {"AnInvalidPacketIsNoReply", Module, {{BadChecksum(Reply)}}, "", {}},
        {"AnErrorAckIsAReply", Module, {{errorAck}}, errorAck, {}},
        {"ASplitReplyIsCollectedOverThePolls",
         Module,
         {{Reply.substr(0, 5)}, {Reply.substr(5), 1}},
         Reply,
         {}},
        {"BytesAroundTheReplyGoToTheDevices",
         Module,
         {{"zz" + AutoMessage + "y" + Reply + otherSig}},
         Reply,
         {AutoMessage, otherSig}},
    };
}

class ReplyMatch : public Exchange, public ::testing::WithParamInterface<TMatchCase> {};

TEST_P(ReplyMatch, TakesOnlyTheReply) {
    // Listens on the universal address so that packets from other addresses are recorded too, and
    // a reply that leaked to the devices would show.
    TRecordingDevice& everything = AddDevice(TarnixUniversalAddress);
    Link->SetResponder(AnswerOnce(GetParam().Arrivals));
    // An empty expected answer stands for a timeout, so the return value and the answer are
    // checked from the same field.
    EXPECT_EQ(Request(200, GetParam().Address), !GetParam().ExpectedAnswer.empty());
    EXPECT_EQ(Answer, GetParam().ExpectedAnswer);
    EXPECT_EQ(everything.Received(), GetParam().ToTheDevices);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyMatch, ::testing::ValuesIn(MatchCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// What may stand right in front of a timely reply on a serial line, and what of it reaches the devices.
struct TLeftoverCase {
    const char* Name;
    AnsiString Leftover;
    std::vector<AnsiString> ToTheDevices; // afterwards, in order
    // When set, the exchange must still have stored the reply before this exception leaves it.
    const char* Raises = nullptr;         // the receive processing's exception after the exchange
};

std::vector<TLeftoverCase> LeftoverCases() {
    // Cut packets keep a length field for the full size, so the receiver can count bytes of the
    // reply as their missing end. Dropping three bytes removes the carriage return, the checksum
    // and the last data character, and the first three bytes of the reply fall in their place.
    const AnsiString lost = Packet(Module, Sig, 0, "lost data");
    const AnsiString fromOther = Packet(0x32, Sig, 0, "other");
    return {
        {"AStrayHeaderWithAHugeLength", "*a\x12\x34", {}},
        {"AStrayHeaderWithoutItsLength", "*a", {}},
        {"TheFrontOfALostPacket", lost.substr(0, 7), {}},
        {"ALostPacketCutInsideItsData", lost.substr(0, lost.size() - 3), {}},
        {"APacketWithABadChecksum", BadChecksum(Packet(Module, Sig, 0, "bad")), {}},
        {"APacketFromAnotherAddress", fromOther, {fromOther}},
        {"AnAutomaticMessage", AutoMessage, {AutoMessage}},
        {"JunkAndAStrayHeaderBeforeAnAutomaticMessage", "zz*a\xFF\xFF" + AutoMessage, {AutoMessage}},
        {"APacketFromAddress255", Packet(0xFF, Sig + 1, 0), {}, "RCV packet ADR=$FF !"},
    };
}

// How the leftover and the reply are cut into the reads of the link.
enum class TCut { OneRead, InsideTheLeftover, InsideTheReply };

struct TLeftoverArrival {
    TLeftoverCase Case;
    TCut Cut;
};
void PrintTo(const TLeftoverArrival& Arrival, std::ostream* Out) {
    *Out << Arrival.Case.Name << " cut " << static_cast<int>(Arrival.Cut);
}

// Crosses each leftover with each cut: nine leftovers and three cuts give 27 tests.
std::vector<TLeftoverArrival> LeftoverArrivals() {
    std::vector<TLeftoverArrival> all;
    for (const TLeftoverCase& c : LeftoverCases())
        for (TCut cut : {TCut::OneRead, TCut::InsideTheLeftover, TCut::InsideTheReply})
            all.push_back({c, cut});
    return all;
}

class ReplyBehindLeftovers : public Exchange, public ::testing::WithParamInterface<TLeftoverArrival> {
protected:
    // The arrivals of the case: one read, or two in consecutive polls.
    std::vector<TArrival> Reads() const {
        const AnsiString all = GetParam().Case.Leftover + Reply;
        switch (GetParam().Cut) {
        case TCut::OneRead:
            return {{all}};
        case TCut::InsideTheLeftover: {
            // A four-byte leftover is cut after its third byte. A two-byte one is cut right behind
            // itself, so the reply begins with the second read.
            const size_t at = GetParam().Case.Leftover.size() / 2 + 1;
            return {{all.substr(0, at)}, {all.substr(at), 1}};
        }
        case TCut::InsideTheReply:
        default: {
            // Leaves five of the reply's eleven bytes in the first read: the two framing
            // characters, the two length bytes and one more.
            const size_t at = GetParam().Case.Leftover.size() + 5;
            return {{all.substr(0, at)}, {all.substr(at), 1}};
        }
        }
    }
};

TEST_P(ReplyBehindLeftovers, TheReplyIsTakenInThePollThatCompletesIt) {
    TRecordingDevice& everything = AddDevice(TarnixUniversalAddress);
    const std::vector<TArrival> reads = Reads();
    Link->SetResponder(AnswerOnce(reads));

    bool result = false;
    if (const char* raises = GetParam().Case.Raises) {
        try {
            Request();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), raises);
        }
        // The exception replaces the return value, so success is read from Answer. Since Answer
        // starts as a non-empty text, the comparison with Reply below is what proves it was
        // filled.
        result = !Answer.empty();
    } else {
        result = Request();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(Answer, Reply);
    EXPECT_EQ(Link->Polls(), reads.size()) << "the reply waited for a later poll";
    // With two reads the first brings data without completing the reply, which costs the extra 10
    // ms; the second completes it and adds no pause.
    const std::vector<uint32_t> schedule =
        reads.size() == 1 ? std::vector<uint32_t>{50} : std::vector<uint32_t>{50, 10, 50};
    EXPECT_EQ(Clock.Sleeps(), schedule);
    EXPECT_EQ(everything.Received(), GetParam().Case.ToTheDevices) << "the reply goes to the requester only";
    EXPECT_EQ(Stack->PendingReceived(), "") << "nothing of the leftover waits for more bytes";
}

std::string LeftoverArrivalName(const ::testing::TestParamInfo<TLeftoverArrival>& Info) {
    // Indexed by the value of TCut, so the order here must follow the enumerators. GoogleTest
    // needs unique names made of letters, digits and underscores.
    static const char* const cuts[] = {"OneRead", "CutInsideTheLeftover", "CutInsideTheReply"};
    return std::string(Info.param.Case.Name) + "_" + cuts[static_cast<int>(Info.param.Cut)];
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyBehindLeftovers, ::testing::ValuesIn(LeftoverArrivals()),
                         LeftoverArrivalName);

// The bytes an exchange sets aside reach the devices as the receive path would have handled them: the
// same packets, and the same bytes dropped.
TEST_F(Exchange, WhatIsNotTheReplyReachesTheDevicesAsTheReceivePathWouldHandleIt) {
    const AnsiString automatic = Packet(Module, 9, 0x0D, "in");
    const AnsiString late = Packet(Module, Sig + 1, 0, "late");
    // Reply has to be the last complete packet, because the test removes it from the end of the
    // reference's list. The damaged copy of the late packet stands directly before the good one,
    // so dropping the former must not cost the latter.
    const AnsiString arrived = "*a\x00\x30" + automatic + "x*a" + BadChecksum(late) + late + Reply + "*a\x00";

    // A second stack without a link gets the same bytes through the receive path alone, and its
    // results serve as the expectation.
    TRef<TTarnixStack> reference = NewObject<TTarnixStack>();
    TRef<TRecordingDevice> referenceDevice = NewObject<TRecordingDevice>(TarnixUniversalAddress);
    referenceDevice->SetStack(reference.get());
    reference->ProcessReceived(arrived);
    std::vector<AnsiString> expected = referenceDevice->Received();
    ASSERT_EQ(expected.back(), Reply);
    expected.pop_back();
    referenceDevice->SetStack(nullptr);

    TRecordingDevice& everything = AddDevice(TarnixUniversalAddress);
    // Nine bytes end inside the automatic message, so the bytes set aside are joined across two
    // polls, while the reference got them in one block.
    Link->SetResponder(AnswerOnce({{arrived.substr(0, 9)}, {arrived.substr(9), 1}}));
    EXPECT_TRUE(Request());
    EXPECT_EQ(Answer, Reply);
    EXPECT_EQ(everything.Received(), expected);
    EXPECT_EQ(Stack->PendingReceived(), reference->PendingReceived()) << "the same bytes wait";
}

TEST_F(Exchange, ATakenReplyEndsThePollingEvenWithMoreDataComing) {
    Link->SetResponder(AnswerOnce({{AutoMessage}, {Reply, 1}, {AutoMessage, 1}}));
    EXPECT_TRUE(Request());
    EXPECT_EQ(Clock.Sleeps(), (std::vector<uint32_t>{50, 10, 50}));
    // The third arrival was due one poll after the reply, so it is still in the link in full.
    EXPECT_EQ(Link->Pending(), AutoMessage.size()) << "nothing is read after the reply";
}

TEST_F(Exchange, WhatWaitedBeforeTheRequestIsNeverTheReplyAndReachesTheDevicesFirst) {
    TRecordingDevice& device = AddDevice(Module);
    // Would pass every check for a reply; only having arrived before the request was written rules
    // it out.
    const AnsiString earlier = Packet(Module, Sig, 0, "earlier"); // looks like the reply
    Link->Queue(earlier);
    EXPECT_FALSE(Request(100));
    EXPECT_EQ(device.Received(), (std::vector<AnsiString>{earlier}));

    Link->Queue(earlier);
    Link->SetResponder(AnswerOnce({{AutoMessage + Reply}}));
    EXPECT_TRUE(Request(100));
    EXPECT_EQ(Answer, Reply);
    // The first of the two equal packets comes from the request that timed out above, the second
    // was queued for this one.
    EXPECT_EQ(device.Received(), (std::vector<AnsiString>{earlier, earlier, AutoMessage}));
}

// Where the link raises, and what has reached the devices by then.
struct TLinkFailureCase {
    const char* Name;
    TLinkCall Call;
    // Calls of this kind that succeed before the link starts to raise.
    uint32_t SkipCalls;
    bool AutoMessageDelivered;
};
void PrintTo(const TLinkFailureCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class LinkFailure : public Exchange, public ::testing::WithParamInterface<TLinkFailureCase> {};

TEST_P(LinkFailure, PassesToTheCallerAfterTheSetAsideBytesAreDeliveredAndTheLockIsFree) {
    TRecordingDevice& device = AddDevice(Module);
    const AnsiString earlier = Packet(Module, 1, 0, "earlier");
    Link->Queue(earlier);
    Link->SetResponder(AnswerOnce({{AutoMessage}}));
    Link->RaiseFrom(GetParam().Call, GetParam().SkipCalls, "link lost");

    try {
        Request();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "link lost");
    }
    // These bytes were read off the link before the request was written, so they must reach the
    // device wherever the failure strikes.
    std::vector<AnsiString> expected{earlier};
    if (GetParam().AutoMessageDelivered)
        expected.push_back(AutoMessage);
    EXPECT_EQ(device.Received(), expected);
    EXPECT_TRUE(OtherThreadGetsTheLock(Link.get()));
}

// The first read takes what waited before the request, so skipping one makes the first poll's read
// fail and the automatic message is never fetched. In the last case the first poll succeeds and
// fetches it, and the second poll fails.
INSTANTIATE_TEST_SUITE_P(Cases, LinkFailure,
                         ::testing::Values(TLinkFailureCase{"Write", TLinkCall::Write, 0, false},
                                           TLinkFailureCase{"FirstPollRead", TLinkCall::Read, 1, false},
                                           TLinkFailureCase{"SecondPoll", TLinkCall::DataAvailable, 1, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Exchange, HoldsTheLinkLockFromTheSetAsideReadToTheEndOfTheReceiveProcessing) {
    TRecordingDevice& device = AddDevice(Module);
    std::vector<bool> otherThreadGotIt;
    // Runs while the request is being written, which samples the lock early in the exchange; the
    // device's handler samples it again during the final delivery.
    Link->SetResponder([&](const AnsiString&) {
        otherThreadGotIt.push_back(OtherThreadGetsTheLock(Link.get()));
        return std::vector<TArrival>{{Reply}};
    });
    device.OnPacket = [&](const TTarnixFormat97&) {
        otherThreadGotIt.push_back(OtherThreadGetsTheLock(Link.get()));
    };
    // The reply goes to the requester, so this packet is the only one that calls the handler,
    // which makes two samples in all.
    Link->Queue(Packet(Module, 1, 0)); // delivered in the final receive processing

    EXPECT_TRUE(Request());
    EXPECT_EQ(otherThreadGotIt, (std::vector<bool>{false, false}));
    EXPECT_TRUE(OtherThreadGetsTheLock(Link.get()));
}

// Tells when the exchange asked whether the link is open, which it does after fixing its deadline.
class TWatchedLink : public TMemoryLink {
    RODI_OBJECT_CLASS(TWatchedLink)
public:
    // Atomic because the requesting thread sets it while the test's thread watches it.
    std::atomic<bool> ActiveAsked{false};
    bool GetActive() override {
        ActiveAsked = true;
        return TMemoryLink::GetActive();
    }
};

TEST_F(Exchange, TimeSpentWaitingForTheLockCountsAgainstTheTimeout) {
    TRef<TWatchedLink> link = NewObject<TWatchedLink>(AnsiString());
    link->Open();
    Stack->SetCommunicationInterface(link.get());

    link->LinkLock();
    // Starts as true so that the false expected below can only come from the exchange.
    bool result = true;
    std::thread requester([&] { result = Request(100); });
    // Measured on the real clock, as the fake one stands still here; it keeps a failing test from
    // hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!link->ActiveAsked && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    // Must come after the deadline is fixed and before the unlock. Advancing earlier would move
    // the start of the timeout along, and the 200 ms would not count against its 100 ms.
    Clock.Advance(200); // the lock is held past the deadline
    link->LinkUnlock();
    requester.join();

    EXPECT_FALSE(result);
    // The deadline has passed before the first poll, yet that one poll still takes place, as with
    // a timeout of 0.
    EXPECT_EQ(link->Polls(), 1u);
    // Detaches the local link before the test's own reference to it ends.
    Stack->SetCommunicationInterface(nullptr);
}

// ---- on the real clock ----

TEST_F(StackTest, RealTimeAPeerThatAnswersAtOnceIsHeardAtTheFirstPoll) {
    Link->SetResponder(AnswerOnce({{Reply}}));
    AnsiString answer;
    const uint64_t start = GetTickCount64();
    EXPECT_TRUE(Stack->SendAndWait(Module, Sig, Instruction, "", answer, 5000));
    // Only the lower bound is checked, since a real sleep may last longer than asked.
    EXPECT_GE(GetTickCount64() - start, 50u);
    EXPECT_EQ(answer, Reply);
    EXPECT_EQ(Link->Polls(), 1u);
}

TEST_F(StackTest, RealTimeAnotherThreadCannotTakeTheLinkWhileAnExchangeWaits) {
    AnsiString answer;
    bool result = false;
    std::thread requester([&] { result = Stack->SendAndWait(Module, Sig, Instruction, "", answer, 20000); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A recorded write shows that the exchange has the lock and is about to poll, so the attempt
    // below does not come too early.
    while (Link->Writes().empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_FALSE(Link->TryLock());
    // Queued only after the write was seen; bytes waiting before the request would be set aside
    // and never count as the reply.
    Link->Queue(Reply); // lets the exchange end
    requester.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(Link->TryLock());
    Link->LinkUnlock();
}

} // namespace
} // namespace rodi::test::stack
