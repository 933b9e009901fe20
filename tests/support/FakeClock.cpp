/*
 * Installs itself as the current clock and restores the earlier one on destruction, so clocks that
 * overlap have to be destroyed in reverse order of creation.
 */
#include "support/FakeClock.h"

namespace rodi::test {

TFakeClock::TFakeClock(uint64_t StartMs) : Start(StartMs), Now(StartMs) {
    Previous = SetClock(this);
}

TFakeClock::~TFakeClock() {
    SetClock(Previous);
}

void TFakeClock::SleepMs(uint32_t Ms) {
    {
        std::lock_guard<std::mutex> g(SleepsLock);
        SleepLog.push_back(Ms);
    }
    Now += Ms;
}

std::vector<uint32_t> TFakeClock::Sleeps() const {
    std::lock_guard<std::mutex> g(SleepsLock);
    return SleepLog;
}

} // namespace rodi::test
