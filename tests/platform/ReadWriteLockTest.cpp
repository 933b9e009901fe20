// The re-entrant reader/writer lock: nesting on one thread, the refused upgrade, and exclusion between
// threads.
#include "platform/ReadWriteLock.h"
#include "foundation/CaseTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace rodi::test {
namespace {

using test::PrintTo;

using namespace std::chrono_literals;

// Generous: only a lock that is never granted runs into it.
constexpr auto Patience = 30s;

// Runs F on another thread; true when it finished within Limit.
template <class F> bool FinishesOnAnotherThread(F Body, std::chrono::milliseconds Limit = Patience) {
    auto done = std::async(std::launch::async, Body);
    return done.wait_for(Limit) == std::future_status::ready;
}

// Each letter is one call on the lock: W/w take and release the writer side, R/r the reader side.
struct TNestCase {
    const char* Name;
    std::string Steps;
};

class Nesting : public ::testing::TestWithParam<TNestCase> {};

TEST_P(Nesting, NestedTakesOnOneThreadNeverWaitAndAllReleasesFreeTheLock) {
    TMultiReadExclusiveWriteSynchronizer lock;
    ASSERT_TRUE(FinishesOnAnotherThread([&] {
        for (char step : GetParam().Steps)
            switch (step) {
            case 'W':
                lock.BeginWrite();
                break;
            case 'w':
                lock.EndWrite();
                break;
            case 'R':
                lock.BeginRead();
                break;
            case 'r':
                lock.EndRead();
                break;
            }
    }));
    // Everything was released: another thread gets the writer side at once.
    EXPECT_TRUE(FinishesOnAnotherThread([&] {
        lock.BeginWrite();
        lock.EndWrite();
    }));
}

INSTANTIATE_TEST_SUITE_P(ReadWriteLock, Nesting,
                         ::testing::Values(TNestCase{"WriterWritesAgain", "WWww"},
                                           TNestCase{"WriterReads", "WRrw"},
                                           TNestCase{"WriterReadsAndWritesDeeply", "WRWRrwrw"},
                                           TNestCase{"ReadersNest", "RRRrrr"},
                                           // The writer side goes first: the reader side stays held.
                                           TNestCase{"WriterReleasesBeforeItsRead", "WRwr"}),
                         CaseName());

struct TUpgradeCase {
    const char* Name;
    std::string Before; // steps that leave this thread a reader only
    std::string After;  // releases afterwards
};

class Upgrade : public ::testing::TestWithParam<TUpgradeCase> {};

TEST_P(Upgrade, AReaderAskingToWriteIsRefusedAtOnce) {
    TMultiReadExclusiveWriteSynchronizer lock;
    const TUpgradeCase& c = GetParam();
    ASSERT_TRUE(FinishesOnAnotherThread([&] {
        for (char step : c.Before)
            step == 'W' ? (void)lock.BeginWrite() : step == 'w' ? lock.EndWrite() : lock.BeginRead();
        EXPECT_THROW(lock.BeginWrite(), ELockUpgrade);
        for (size_t i = 0; i < c.After.size(); ++i)
            lock.EndRead();
    }));
    EXPECT_TRUE(FinishesOnAnotherThread([&] {
        lock.BeginWrite();
        lock.EndWrite();
    }));
}

INSTANTIATE_TEST_SUITE_P(ReadWriteLock, Upgrade,
                         ::testing::Values(TUpgradeCase{"Reader", "R", "r"},
                                           TUpgradeCase{"NestedReader", "RR", "rr"},
                                           TUpgradeCase{"FormerWriterStillReading", "WRw", "r"}),
                         CaseName());

TEST(ReadWriteLock, UncontendedWriterIsToldNobodyCameBetween) {
    TMultiReadExclusiveWriteSynchronizer lock;
    EXPECT_TRUE(lock.BeginWrite());
    EXPECT_TRUE(lock.BeginWrite());
    lock.EndWrite();
    lock.EndWrite();
}

// Holds one side of the lock on a thread of its own until told to let go.
class THolder {
public:
    THolder(TMultiReadExclusiveWriteSynchronizer& Lock, bool Write)
        : Thread([this, &Lock, Write] {
              Write ? (void)Lock.BeginWrite() : Lock.BeginRead();
              Holding = true;
              while (!LetGo)
                  std::this_thread::sleep_for(1ms);
              Write ? Lock.EndWrite() : Lock.EndRead();
          }) {
        while (!Holding)
            std::this_thread::sleep_for(1ms);
    }
    ~THolder() {
        LetGo = true;
        Thread.join();
    }
    void Release() { LetGo = true; }

private:
    std::atomic<bool> Holding{false}, LetGo{false};
    std::thread Thread;
};

struct TExclusionCase {
    const char* Name;
    bool HolderWrites;
    bool OtherWrites;
    bool OtherWaits;
};

class Exclusion : public ::testing::TestWithParam<TExclusionCase> {};

TEST_P(Exclusion, OtherThreadsWaitExactlyWhenTheyMust) {
    const TExclusionCase& c = GetParam();
    TMultiReadExclusiveWriteSynchronizer lock;
    THolder holder(lock, c.HolderWrites);
    std::atomic<bool> granted{false};
    auto other = std::async(std::launch::async, [&] {
        c.OtherWrites ? (void)lock.BeginWrite() : lock.BeginRead();
        granted = true;
        c.OtherWrites ? lock.EndWrite() : lock.EndRead();
    });
    // A grant that must not happen is given time to happen wrongly; one that must happen is awaited.
    const auto status = other.wait_for(c.OtherWaits ? 200ms : Patience);
    EXPECT_EQ(status == std::future_status::ready, !c.OtherWaits);
    holder.Release();
    EXPECT_EQ(other.wait_for(Patience), std::future_status::ready);
    EXPECT_TRUE(granted);
}

INSTANTIATE_TEST_SUITE_P(ReadWriteLock, Exclusion,
                         ::testing::Values(TExclusionCase{"ReadersShare", false, false, false},
                                           TExclusionCase{"WriterWaitsForReader", false, true, true},
                                           TExclusionCase{"ReaderWaitsForWriter", true, false, true},
                                           TExclusionCase{"WriterWaitsForWriter", true, true, true}),
                         CaseName());

TEST(ReadWriteLock, WritersExcludeEveryoneUnderLoad) {
    TMultiReadExclusiveWriteSynchronizer lock;
    std::atomic<int> readers{0}, writers{0}, violations{0};
    long long shared = 0; // written only under the writer side
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 3 == 0) {
                    lock.BeginWrite();
                    lock.BeginRead(); // re-entered by the writer
                    if (++writers != 1 || readers != 0)
                        ++violations;
                    ++shared;
                    --writers;
                    lock.EndRead();
                    lock.EndWrite();
                } else {
                    lock.BeginRead();
                    lock.BeginRead();
                    ++readers;
                    if (writers != 0)
                        ++violations;
                    [[maybe_unused]] volatile long long seen = shared;
                    --readers;
                    lock.EndRead();
                    lock.EndRead();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(shared, 6 * 2000 / 3);
}

} // namespace
} // namespace rodi::test
