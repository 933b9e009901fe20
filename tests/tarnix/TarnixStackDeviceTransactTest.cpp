// The device base's transactions: SIG allocation, statuses and ACKs, unawaited requests with their reply
// callbacks, and the routing of delivered packets.
#include "DeviceTestSupport.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace rodi::test {
namespace {

constexpr uint8_t ModuleAddress = 0x31;

// Records the calls of a reply callback.
struct TReplyRecorder {
    // Both packets are kept by value, so a test can read them after HandlePacket has returned.
    std::vector<std::pair<TTarnixFormat97, TTarnixFormat97>> Calls;
    bool Raise = false;

    // The call is recorded before the exception is thrown, so a raising callback is counted as
    // well.
    void OnReply(const TTarnixFormat97& Request, const TTarnixFormat97& Reply) {
        Calls.emplace_back(Request, Reply);
        if (Raise)
            throw Exception("callback failed");
    }
    // The callback refers to this object without owning it: no reply may be delivered to its slot
    // once the recorder is gone.
    TTarnixReplyCallback Callback() { return MakeMethod<&TReplyRecorder::OnReply>(this); }
};

class DeviceTransact : public ::testing::Test {
protected:
    // Every test of the fixture starts attached and ends detached, so the link between stack and
    // device is undone before the two references are released.
    void SetUp() override { Device->SetStack(Stack.get()); }
    void TearDown() override { Device->SetStack(nullptr); }

    // An unawaited request, which keeps its slot until the reply comes or the deadline passes.
    uint8_t SendUnawaited(int32_t Timeout = -1, const TTarnixReplyCallback& Callback = {}) {
        // Test bodies rely on these values: the stored request is later compared with instruction
        // 0x20 and data "u".
        EXPECT_TRUE(Device->Request(0x20, "u", Timeout, false, Callback));
        return Stack->Sent.back().Sig;
    }
    uint8_t SendWaiting(TAnswerer Answer = ReplyWith(0)) {
        // The answer goes to the end of the script, so earlier entries must be used up first or
        // this request would get one of them.
        Stack->Answers.push_back(std::move(Answer));
        Device->RequestNoData(0x21);
        return Stack->Sent.back().Sig;
    }

    TRef<TFakeTarnixStack> Stack = NewObject<TFakeTarnixStack>();
    TRef<TTestDevice> Device = NewObject<TTestDevice>(ModuleAddress);
};

TEST_F(DeviceTransact, ConsecutiveRequestsCarrySigsCountingUpAndWrappingAfter255) {
    // 258 requests go two past the wrap: request 255 carries SIG 255, request 256 carries 0 and
    // request 257 carries 1. Each one is answered and gives its slot back, so none is left in use.
    for (int i = 0; i < 258; ++i)
        ASSERT_EQ(SendWaiting(), uint8_t(i % 256)) << "request " << i;
    EXPECT_EQ(Device->BusySlots(), 0u);
    EXPECT_EQ(Stack->Sent.front().Address, ModuleAddress);
}

TEST_F(DeviceTransact, TheLateReplyOfATimedOutRequestIsNotTakenForTheNextOne) {
    // The slot is free again after the timeout, but the next request still moves on to SIG 1. This
    // is what lets the late packet be recognised below.
    EXPECT_EQ(SendWaiting(NoReply()), 0);
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNoReply);

    // The module's answer to the first request turns up during the second.
    const AnsiString lateReply = BuildPacket97(ModuleAddress, 0, 0, "old");
    Stack->Answers.push_back(AnswerText(lateReply));
    AnsiString replyData = "kept";
    // The answer is a valid packet with SIG 0 while the request carries SIG 1. It counts as
    // neither success nor silence: the call fails, the caller's data stays, and the status is None
    // instead of NoReply.
    EXPECT_FALSE(Device->RequestWithReply(0x22, "", replyData));
    EXPECT_EQ(Stack->Sent.back().Sig, 1);
    EXPECT_EQ(replyData, "kept");
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNone);
}

TEST_F(DeviceTransact, AnOverlappingRequestTakesTheNextSlotAndTheReplyFreesTheFirst) {
    EXPECT_EQ(SendUnawaited(), 0);
    EXPECT_EQ(SendWaiting(), 1);
    // Only the unawaited request still holds a slot; the waiting one released its own on return.
    EXPECT_EQ(Device->BusySlots(), 1u);
    EXPECT_FALSE(Device->IsSigFree(0));

    Device->HandlePacket(Delivered(ModuleAddress, 0, 0));
    EXPECT_TRUE(Device->IsSigFree(0));
    EXPECT_EQ(SendWaiting(), 2); // the cursor stands past the last slot taken
}

TEST_F(DeviceTransact, AnUnawaitedSlotLapsesAtItsDeadlineButStillTakesItsReply) {
    TFakeClock clock;
    TReplyRecorder recorder;
    const uint8_t sig = SendUnawaited(50, recorder.Callback());
    // At exactly 50 ms the slot is still held and at 51 ms it is free: the deadline itself still
    // belongs to the request.
    clock.Advance(50);
    EXPECT_FALSE(Device->IsSigFree(sig));
    clock.Advance(1);
    EXPECT_TRUE(Device->IsSigFree(sig));

    // Nobody has taken the slot again: the reply still runs the callback.
    Device->HandlePacket(Delivered(ModuleAddress, sig, 0));
    EXPECT_EQ(recorder.Calls.size(), 1u);
}

TEST_F(DeviceTransact, ASlotTakenAgainAfterItLapsedForgetsTheCallbackOfItsFormerUse) {
    TFakeClock clock;
    TReplyRecorder recorder;
    ASSERT_EQ(SendUnawaited(10, recorder.Callback()), 0);
    clock.Advance(11);
    // Takes and releases slots 1 to 255, which brings the cursor round to slot 0 again. Nothing
    // has touched slot 0 meanwhile, so it still carries the callback of its first use.
    for (int i = 1; i < 256; ++i)
        Device->ReleaseSig(Device->AllocSig(0x30, 1000));

    ASSERT_EQ(SendUnawaited(), 0); // the lapsed slot, now without a callback
    // The reply belongs to the second use: it frees the slot, and the recorder of the first use
    // must not hear of it.
    Device->HandlePacket(Delivered(ModuleAddress, 0, 0));
    EXPECT_TRUE(recorder.Calls.empty());
    EXPECT_TRUE(Device->IsSigFree(0));
}

TEST(DeviceSigTable, WaitsForALapsedSlotAndShowsTheOverloadOnceFromTheFifthWrap) {
    struct TCase {
        int32_t Timeout;
        size_t Messages;
    };
    // A slot with timeout T lapses on the wrap T + 1 (1 ms of sleep per wrap).
    const TCase cases[] = {{3, 0}, {4, 1}, {100, 1}};
    // With timeout 3 the slot comes free on wrap 4, before any message. With 4 it takes wrap 5,
    // which shows the message. With 100 there are 101 wraps and still only one message.
    for (const TCase& c : cases) {
        TFakeClock clock;
        TMessageCapture capture;
        TRef<TTestDevice> device = NewObject<TTestDevice>(uint8_t(1));
        // Fills the whole table without releasing anything. The fake clock does not move
        // meanwhile, so all slots lapse at the same moment and the next allocation finds slot 0
        // first.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(device->AllocSig(0x10, c.Timeout), uint8_t(i));
        const uint64_t start = clock.NowMs();

        EXPECT_EQ(device->AllocSig(0x11, 1000), 0) << "timeout " << c.Timeout;
        EXPECT_EQ(clock.NowMs() - start, uint64_t(c.Timeout + 1)) << "timeout " << c.Timeout;
        const std::vector<std::string> messages = capture.Messages();
        EXPECT_EQ(messages.size(), c.Messages) << "timeout " << c.Timeout;
        for (const std::string& m : messages)
            EXPECT_EQ(m, "SIG stack overload");
    }
}

TEST_F(DeviceTransact, AFixedSigIsCarriedByEveryRequestAndTakesNoSlot) {
    Device->SetFixedSig(5);
    // Two requests are open at once with the same SIG, which the table would never allow; a fixed
    // SIG goes round it.
    EXPECT_EQ(SendUnawaited(), 5);
    EXPECT_EQ(SendUnawaited(), 5);
    EXPECT_EQ(SendWaiting(), 5);
    // The reply is matched against the fixed SIG just as against an allocated one.
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusOk);
    EXPECT_EQ(Device->BusySlots(), 0u);
    EXPECT_EQ(Device->GetFixedSig(), 5);
}

TEST_F(DeviceTransact, ANegativeTimeoutMeansTheDevicesOwnOthersPassUnchanged) {
    struct TCase {
        int32_t DeviceTimeout; // 0: left as constructed
        int32_t Given;
        uint32_t Passed;
    };
    // The rows share one device, so the 250 set in the second row holds for the later ones. A
    // given 0 is passed on as 0 and does not stand for the default.
    const TCase cases[] = {{0, -1, 1000}, {250, -1, 250}, {250, 0, 0}, {250, 300, 300}};
    for (const TCase& c : cases) {
        if (c.DeviceTimeout)
            Device->SetTimeout(c.DeviceTimeout);
        Device->RequestNoData(0x23, c.Given);
        EXPECT_EQ(Stack->Sent.back().Timeout, c.Passed) << "given " << c.Given;
    }
}

TEST_F(DeviceTransact, StatusAndAckOfAWaitingRequestFollowTheReply) {
    // One character near the end is altered by an XOR with a value other than 0, which cannot
    // leave it as it was. The packet keeps its length but fails its check.
    AnsiString badChecksum = BuildPacket97(ModuleAddress, 0, 0, "x");
    badChecksum[badChecksum.size() - 2] ^= 0x55;
    struct TCase {
        const char* Name;
        TAnswerer Answer;
        bool Query;
        uint8_t Status;
        int32_t Ack;
        bool Raw;
    };
    // Query succeeds only with ACK 0. RawQuery also succeeds with an error ACK and hands it to the
    // caller: "error ACK 3" gives ack 3 and data "e". The last ACK is -1 where no valid packet
    // came.
    const TCase cases[] = {
        {"no reply", NoReply(), false, TarnixStatusNoReply, -1, false},
        {"empty answer", AnswerText(""), false, TarnixStatusNoReply, -1, false},
        {"invalid packet", AnswerText(badChecksum), false, TarnixStatusInvalidReply, -1, false},
        {"ACK 0", ReplyWith(0, "xy"), true, TarnixStatusOk, 0, true},
        {"error ACK 3", ReplyWith(3, "e"), false, TarnixStatusErrorAck, 3, true},
        {"another SIG", AnswerText(BuildPacket97(ModuleAddress, 0x77, 0, "z")), false, TarnixStatusNone, 0,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        AnsiString replyData = "kept";
        // A marker that no scripted reply carries, so an ack left alone on failure can be told
        // from one that was written.
        uint8_t ack = 0xAA;
        Stack->Answers.push_back(c.Answer);
        EXPECT_EQ(Device->Query(0x24, "q", replyData, ack), c.Query);
        EXPECT_EQ(Device->GetLastStatus(), c.Status);
        EXPECT_EQ(Device->GetLastAck(), c.Ack);
        EXPECT_EQ(replyData, c.Query ? "xy" : "kept");
        EXPECT_EQ(ack, c.Query ? 0 : 0xAA);

        replyData = "kept";
        ack = 0xAA;
        // The first call used up its answer, so the same one is queued again for RawQuery.
        Stack->Answers.push_back(c.Answer);
        EXPECT_EQ(Device->RawQuery(0x24, "q", replyData, ack, -1), c.Raw);
        EXPECT_EQ(Device->GetLastStatus(), c.Status);
        if (c.Raw) {
            EXPECT_EQ(ack, c.Ack);
            EXPECT_NE(replyData, "kept");
        } else {
            EXPECT_EQ(ack, 0xAA);
            EXPECT_EQ(replyData, "kept");
        }
        // Whatever the outcome, neither call may leave its slot taken.
        EXPECT_EQ(Device->BusySlots(), 0u);
    }
}

TEST(DeviceStatus, WithoutAStackEveryRequestFailsWithStatusNone) {
    TRef<TTestDevice> device = NewObject<TTestDevice>(uint8_t(7));
    EXPECT_EQ(device->GetLastAck(), 0); // nothing asked yet
    EXPECT_EQ(device->GetLastStatus(), TarnixStatusNone);
    for (bool wait : {true, false}) {
        AnsiString replyData = "kept";
        uint8_t ack = 0xAA;
        EXPECT_FALSE(device->Query(0x25, "", replyData, ack, -1, wait));
        EXPECT_EQ(device->GetLastStatus(), TarnixStatusNone);
        // The value was 0 before the first request; even one that finds no stack sets it to -1.
        EXPECT_EQ(device->GetLastAck(), -1);
        EXPECT_EQ(replyData, "kept");
        EXPECT_EQ(ack, 0xAA);
    }
    EXPECT_EQ(device->BusySlots(), 0u);
}

TEST_F(DeviceTransact, AnUnawaitedQuerySucceedsWhenThePacketWasSent) {
    AnsiString replyData = "kept";
    uint8_t ack = 0xAA;
    // The result says only that the packet was sent. The ack of 0 and the empty data do not come
    // from the module, and the last ACK of -1 shows that no reply was seen.
    EXPECT_TRUE(Device->Query(0x26, "ab", replyData, ack, -1, false));
    EXPECT_EQ(ack, 0);
    EXPECT_EQ(replyData, "");
    EXPECT_EQ(Device->GetLastStatus(), TarnixStatusNone);
    EXPECT_EQ(Device->GetLastAck(), -1);
    ASSERT_EQ(Stack->Sent.size(), 1u);
    EXPECT_FALSE(Stack->Sent[0].Waited);
    EXPECT_EQ(Stack->Sent[0].Data, "ab");

    Stack->SendResult = false;
    replyData = "kept";
    TTarnixFormat97 reply;
    reply.Data = "old";
    // Transact empties the reply even when sending fails, while Query, below, leaves the caller's
    // data alone in the same case.
    EXPECT_FALSE(Device->Transact(0x26, "ab", reply, -1, false));
    EXPECT_EQ(reply.Data, ""); // emptied all the same
    EXPECT_FALSE(Device->Query(0x26, "ab", replyData, ack, -1, false));
    EXPECT_EQ(replyData, "kept");
}

TEST_F(DeviceTransact, AnExceptionFromTheStackReleasesTheSlotAndReachesTheCaller) {
    // The return type is spelled out because the body only throws: it would otherwise be deduced
    // as void, which does not fit TAnswerer.
    Stack->Answers.push_back(
        [](const TSentPacket&, AnsiString&) -> bool { throw Exception("RCV packet ADR=$FF !"); });
    EXPECT_THROW(Device->RequestNoData(0x27), Exception);
    EXPECT_EQ(Device->BusySlots(), 0u);
    // SIG 0 went to the request that failed; its slot is free again, but the cursor has moved on.
    EXPECT_EQ(SendWaiting(), 1);
}

TEST_F(DeviceTransact, DeliveredPacketsAreRoutedByTheirAck) {
    struct TCase {
        uint8_t Ack;
        bool Reply;
        bool Auto;
    };
    // The values sit at the edges of the ranges: 0 and 5 are replies, 0x0C to 0x0F automatic
    // messages, and 6, 0x0B and 0x10 reach neither handler.
    const TCase cases[] = {{0, true, false},     {5, true, false},    {6, false, false},
                           {0x0B, false, false}, {0x0C, false, true}, {0x0D, false, true},
                           {0x0F, false, true},  {0x10, false, false}};
    for (const TCase& c : cases) {
        Device->RepliesHandled.clear();
        Device->AutoMessages.clear();
        // No request is open with SIG 9, so the routing depends on the ACK alone; HandleReply is
        // called even when no slot waits for the reply.
        Device->HandlePacket(Delivered(ModuleAddress, 9, c.Ack));
        EXPECT_EQ(Device->RepliesHandled.size(), c.Reply ? 1u : 0u) << "ACK " << int(c.Ack);
        EXPECT_EQ(Device->AutoMessages.size(), c.Auto ? 1u : 0u) << "ACK " << int(c.Ack);
    }
}

TEST_F(DeviceTransact, TheCallbackReceivesTheStoredRequestAndTheReplyThenTheSlotIsFree) {
    TReplyRecorder recorder;
    const uint8_t sig = SendUnawaited(-1, recorder.Callback());
    Device->HandlePacket(Delivered(ModuleAddress, sig, 0, "r"));
    ASSERT_EQ(recorder.Calls.size(), 1u);
    // Refers into Calls, so it is valid only as long as no further call is recorded.
    const TTarnixFormat97& request = recorder.Calls[0].first;
    EXPECT_EQ(request.Prefix, '*');
    EXPECT_EQ(request.Format, 'a');
    EXPECT_EQ(request.Length, 6);
    EXPECT_EQ(request.Address, ModuleAddress);
    EXPECT_EQ(request.Sig, sig);
    EXPECT_EQ(request.Instruction, 0x20);
    EXPECT_EQ(request.Data, "u");
    EXPECT_EQ(recorder.Calls[0].second.Data, "r");
    EXPECT_TRUE(Device->IsSigFree(sig));

    // A second reply finds the slot free and is dropped.
    Device->HandlePacket(Delivered(ModuleAddress, sig, 0, "r"));
    EXPECT_EQ(recorder.Calls.size(), 1u);
}

// The callback of a reply must not hold the SIG table's lock: it takes the device's own locks, under which
// another thread may be about to send a request.
TEST_F(DeviceTransact, TheCallbackRunsAfterTheSigTableIsFreeForOtherThreads) {
    struct TProbe {
        TTestDevice* Device = nullptr;
        std::thread Other;
        std::mutex Lock;
        std::condition_variable Done;
        bool OtherRan = false;
        bool SeenInCallback = false;
        void OnReply(const TTarnixFormat97&, const TTarnixFormat97&) {
            // The callback starts a thread that needs the table's lock and waits for it. If
            // HandlePacket still held the lock, that thread could not finish, the wait would end
            // after 10 seconds, and the test would fail instead of hanging.
            Other = std::thread([this] {
                Device->IsSigFree(7); // takes the SIG table's lock
                std::lock_guard<std::mutex> g(Lock);
                OtherRan = true;
                Done.notify_all();
            });
            std::unique_lock<std::mutex> g(Lock);
            // The condition is tested under Lock, so a thread that finished before the wait began
            // is noticed too.
            SeenInCallback = Done.wait_for(g, std::chrono::seconds(10), [this] { return OtherRan; });
        }
    } probe;
    probe.Device = Device.get();
    const uint8_t sig = SendUnawaited(-1, MakeMethod<&TProbe::OnReply>(&probe));
    Device->HandlePacket(Delivered(ModuleAddress, sig, 0));
    // The thread uses members of probe, and destroying a std::thread that was not joined ends the
    // program.
    probe.Other.join();
    EXPECT_TRUE(probe.SeenInCallback) << "the other thread waited for the callback to end";
    EXPECT_TRUE(Device->IsSigFree(sig));
}

TEST_F(DeviceTransact, ExceptionsOfThePacketHandlersAreSwallowedAfterTheirMessage) {
    TMessageCapture capture;
    TReplyRecorder recorder;
    recorder.Raise = true;
    const uint8_t sig = SendUnawaited(-1, recorder.Callback());
    EXPECT_NO_THROW(Device->HandlePacket(Delivered(ModuleAddress, sig, 0)));
    EXPECT_FALSE(Device->IsSigFree(sig)); // neither released nor signalled: it lapses at its deadline

    Device->AutoMessageRaises = true;
    EXPECT_NO_THROW(Device->HandlePacket(Delivered(ModuleAddress, 0, 0x0D)));
    // One message for each handler, in the order of the two packets. The texts of the exceptions
    // themselves do not appear in them.
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"e1", "e2"}));
}

TEST_F(DeviceTransact, ASlotWithAnEventIsSignalledAndStaysInUse) {
    struct TSignal {
        int Count = 0;
        void Set() { ++Count; }
    } signal;
    // The event takes the place of a reply callback: the reply only signals it, and whoever
    // allocated the slot has to release it.
    const uint8_t sig = Device->AllocSig(0x28, 1000, MakeMethod<&TSignal::Set>(&signal));
    Device->HandlePacket(Delivered(ModuleAddress, sig, 0));
    EXPECT_EQ(signal.Count, 1);
    EXPECT_FALSE(Device->IsSigFree(sig));
    Device->ReleaseSig(sig);
    EXPECT_TRUE(Device->IsSigFree(sig));
}

// A stack whose sent packets a second thread answers, as a reader thread delivers the replies of a link.
class TEchoingStack : public TFakeTarnixStack {
    RODI_OBJECT_CLASS(TEchoingStack)
public:
    // Replaces the recording version, so Sent stays empty here. The reply repeats the SIG and data
    // of the request, which lets the callback check that the two belong together.
    bool Send(uint8_t Address, uint8_t Sig, uint8_t, const AnsiString& Data) override {
        std::lock_guard<std::mutex> g(QueueLock);
        Queue.push_back(Delivered(Address, Sig, 0, Data));
        QueueChanged.notify_one();
        return true;
    }
    // The next packet to answer; false once Stop was called and nothing is left.
    bool Next(TTarnixFormat97& Packet) {
        std::unique_lock<std::mutex> g(QueueLock);
        // Stopping does not discard anything: packets still queued are handed out first, and only
        // an empty queue after Stop gives false.
        QueueChanged.wait(g, [this] { return Stopped || !Queue.empty(); });
        if (Queue.empty())
            return false;
        Packet = std::move(Queue.front());
        Queue.pop_front();
        return true;
    }
    void Stop() {
        std::lock_guard<std::mutex> g(QueueLock);
        // Set under the same lock that the waiting reader uses for its test, so the wake-up cannot
        // fall between test and wait.
        Stopped = true;
        QueueChanged.notify_one();
    }

private:
    std::mutex QueueLock;
    std::condition_variable QueueChanged;
    std::deque<TTarnixFormat97> Queue;
    bool Stopped = false;
};

TEST(DeviceThreads, RepliesDeliveredOnAnotherThreadReachTheCallbacksOfTheirRequests) {
    struct TCounter {
        // Atomic, because the callbacks run on the reader thread while the test thread polls the
        // counts.
        std::atomic<int> Calls{0};
        std::atomic<int> Mismatches{0};
        void OnReply(const TTarnixFormat97& Request, const TTarnixFormat97& Reply) {
            if (Request.Sig != Reply.Sig || Request.Data != Reply.Data)
                ++Mismatches;
            // Counted last, so once the test thread sees the final call, any mismatch found by it
            // is already recorded.
            ++Calls;
        }
    } counter;
    constexpr int Requests = 1000;
    constexpr int MaxOutstanding = 64; // well below the table's size: no slot may lapse

    TRef<TEchoingStack> stack = NewObject<TEchoingStack>();
    TRef<TTestDevice> device = NewObject<TTestDevice>(uint8_t(0x31));
    device->SetStack(stack.get());
    std::thread reader([&] {
        TTarnixFormat97 reply;
        while (stack->Next(reply))
            device->HandlePacket(reply);
    });
    for (int i = 0; i < Requests; ++i) {
        // Holds back the sender: with no reply yet, request 64 waits until the first callback has
        // run.
        while (i - counter.Calls.load() >= MaxOutstanding)
            std::this_thread::yield();
        // The data is the running number, since SIGs repeat after 256 requests and could not alone
        // reveal a reply matched to an older one. The timeout of 60000 ms keeps slots from lapsing
        // on a slow machine.
        ASSERT_TRUE(
            device->Request(0x40, IntToStr(i), 60000, false, MakeMethod<&TCounter::OnReply>(&counter)));
    }
    // A lost reply ends the wait after 60 seconds, so it shows up as a wrong count and not as a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counter.Calls.load() < Requests && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stack->Stop();
    // Also needed for the slot check below: a slot is released only after its callback returns, so
    // the last call may be counted while its slot is still in use.
    reader.join();

    EXPECT_EQ(counter.Calls.load(), Requests);
    EXPECT_EQ(counter.Mismatches.load(), 0);
    EXPECT_EQ(device->BusySlots(), 0u);
    device->SetStack(nullptr);
}

} // namespace
} // namespace rodi::test
