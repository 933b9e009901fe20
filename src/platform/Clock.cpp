/*
 * Serves time and sleep through one atomic clock pointer that starts at a built-in steady clock,
 * so a swap by SetClock takes effect from the next call on.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace rodi {

namespace {
class TSteadyClock : public IClock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t Ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }
};

TSteadyClock SteadyClock;
std::atomic<IClock*> CurrentClock{&SteadyClock};
} // namespace

uint64_t GetTickCount64() {
    return CurrentClock.load()->NowMs();
}
void Sleep(uint32_t Ms) {
    CurrentClock.load()->SleepMs(Ms);
}

IClock* SetClock(IClock* Clock) {
    IClock* old = CurrentClock.exchange(Clock ? Clock : &SteadyClock);
    // The built-in clock is reported as nullptr, so handing the result back to SetClock restores
    // it.
    return old == &SteadyClock ? nullptr : old;
}

} // namespace rodi
