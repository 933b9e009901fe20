#pragma once
// A tick clock for tests: it stands still until it is slept on or advanced, so that code that waits and
// keeps deadlines runs at once and its schedule can be read back. Installed while it lives.
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rodi::test {

class TFakeClock : public IClock {
public:
    // The default start lies 30 ms before a 32-bit tick count would wrap, so that code that keeps its
    // deadlines in 32 bits goes wrong under this clock.
    static constexpr uint64_t DefaultStartMs = 0xFFFFFFFFull - 30;

    explicit TFakeClock(uint64_t StartMs = DefaultStartMs);
    // Puts back the clock that was in place before.
    ~TFakeClock() override;
    TFakeClock(const TFakeClock&) = delete;
    TFakeClock& operator=(const TFakeClock&) = delete;

    uint64_t NowMs() override { return Now.load(); }
    // Advances the time by Ms and records the sleep.
    void SleepMs(uint32_t Ms) override;

    void Advance(uint64_t Ms) { Now += Ms; }
    // Milliseconds since the clock was installed.
    uint64_t Elapsed() const { return Now.load() - Start; }
    // Every sleep so far, in order.
    std::vector<uint32_t> Sleeps() const;

private:
    const uint64_t Start;
    std::atomic<uint64_t> Now;
    IClock* Previous = nullptr;
    mutable std::mutex SleepsLock;
    std::vector<uint32_t> SleepLog;
};

} // namespace rodi::test
