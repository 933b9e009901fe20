#include "platform/ThreadDispatcher.h"

#include "platform/MessagePump.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using rodi::TThreadDispatcher;
using rodi::test::PumpUntil;

namespace {

struct Dispatch : testing::Test {
    // The fixture is built on the thread that runs the test body, which makes that thread the
    // owner. Dispatcher must be declared before Channel, whose initialiser uses it.
    std::shared_ptr<TThreadDispatcher> Dispatcher = TThreadDispatcher::ForCurrentThread();
    TThreadDispatcher::TChannel Channel = Dispatcher->OpenChannel();
};

} // namespace

TEST_F(Dispatch, CallRunsOnTheOwnerOnlyWhileItPumps) {
    std::atomic<bool> ran{false};
    std::atomic<bool> sent{false};
    // Needs no atomic: the call writes it before setting ran, and the test reads it after seeing
    // ran and joining the worker.
    std::thread::id ranOn;
    std::thread worker([&] {
        sent = Dispatcher->Send(
            Channel,
            [&] {
                ranOn = std::this_thread::get_id();
                ran = true;
            },
            60s);
    });
    // Gives the worker time to queue its call, so that a call run without pumping would show.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran) << "ran without pumping";
    ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
    worker.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(Dispatch, CallNotTakenUpInTimeIsDropped) {
    bool ran = false;
    // Starts as the opposite of the expected result, so the check proves that Send returned false.
    bool sent = true;
    std::thread worker([&] {
        sent = Dispatcher->Send(
            Channel, [&] { ran = true; }, 50ms);
    });
    // The owner does not pump while it joins, so the 50 ms run out with the call still queued.
    worker.join();
    EXPECT_FALSE(sent);
    EXPECT_EQ(rodi::ProcessMessages(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(Dispatch, SendOnTheOwnerRunsAtOnce) {
    bool ran = false;
    // The owner cannot pump while it is inside Send, so a queued call would never be taken up. A
    // zero timeout shows that nothing is waited for.
    EXPECT_TRUE(Dispatcher->Send(
        Channel, [&] { ran = true; }, 0ms));
    EXPECT_TRUE(ran);
}

TEST_F(Dispatch, ExceptionOfACallReachesNoOne) {
    std::atomic<bool> sent{false};
    std::thread worker([&] {
        sent = Dispatcher->Send(
            Channel, [] { throw std::runtime_error("x"); }, 60s);
    });
    // An exception that leaked to the owner would leave this pump and fail the test; one that left
    // the worker's thread function would end the process. The call still counts as run, so sent
    // becomes true.
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }));
    worker.join();
}

TEST_F(Dispatch, ClosingAChannelReleasesItsWaitingSendersOnly) {
    const auto other = Dispatcher->OpenChannel();
    std::atomic<int> ranOther{0};
    std::atomic<bool> closedReturned{false};
    bool closedResult = true;
    bool ranClosed = false;
    std::thread closedSender([&] {
        closedResult = Dispatcher->Send(
            Channel, [&] { ranClosed = true; }, 60s);
        closedReturned = true;
    });
    std::thread otherSender([&] {
        Dispatcher->Send(
            other, [&] { ++ranOther; }, 60s);
    });
    std::this_thread::sleep_for(100ms); // let both senders queue their calls

    Dispatcher->CloseChannel(Channel);
    closedSender.join(); // would wait the whole minute if the call were not dropped
    EXPECT_FALSE(closedResult);
    // Even the owner, whose calls otherwise run at once, is refused on a closed channel.
    EXPECT_FALSE(Dispatcher->Send(
        Channel, [&] { ranClosed = true; }, 0ms))
        << "closed channel took a call";

    // The other channel's call was queued all along and must survive the closing.
    ASSERT_TRUE(PumpUntil([&] { return ranOther == 1; }));
    otherSender.join();
    EXPECT_FALSE(ranClosed);
}

// The owner of a channel may close it from inside one of its calls and then wait for the sender's
// thread to end, as a serial port does when an event handler closes it.
TEST_F(Dispatch, ClosingAChannelInsideItsRunningCallLetsTheSenderGo) {
    std::atomic<bool> senderReturned{false};
    std::atomic<bool> called{false};
    bool returnedWhileRunning = false;
    std::thread worker([&] {
        Dispatcher->Send(
            Channel,
            [&] {
                called = true;
                Dispatcher->CloseChannel(Channel);
                // Pumps from inside the running call. If Send waited for the call to end,
                // senderReturned could not become true here and this would give up after ten
                // seconds with false.
                returnedWhileRunning = PumpUntil([&] { return senderReturned.load(); }, 10000);
            },
            60s);
        senderReturned = true;
    });
    // The call runs within this pump, so returnedWhileRunning is written and read on the owner's
    // thread.
    ASSERT_TRUE(PumpUntil([&] { return called.load(); }));
    worker.join();
    EXPECT_TRUE(returnedWhileRunning);
}

// The time-out bounds the whole send: a call that the owner has begun but not ended within it lets its
// sender go, and runs on to its end. (Its owner may be waiting for something the sender's thread holds.)
TEST_F(Dispatch, ACallStillRunningAtTheTimeOutLetsItsSenderGoAndRunsOn) {
    std::mutex lock;
    std::condition_variable changed;
    bool senderReturned = false;
    bool sent = true;
    bool senderReturnedWhileRunning = false;
    bool callEnded = false;
    std::thread worker([&] {
        const bool result = Dispatcher->Send(
            Channel,
            [&] {
                std::unique_lock l(lock);
                senderReturnedWhileRunning = changed.wait_for(l, 60s, [&] { return senderReturned; });
                callEnded = true;
            },
            100ms);
        std::lock_guard l(lock);
        sent = result;
        senderReturned = true;
        changed.notify_all();
    });
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::lock_guard l(lock);
            return callEnded;
        },
        70000));
    worker.join();
    EXPECT_TRUE(senderReturnedWhileRunning) << "the sender waited for the end of the call";
    EXPECT_FALSE(sent) << "a call that had not ended within the time-out counts as not delivered";
}
