#pragma once
// The system tick count: a 64-bit steady clock in milliseconds that never wraps, and sleeping.
// Both go through one replaceable clock so that tests can run time-driven code on a fake clock.
#include <cstdint>

namespace rodi {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t Ms) = 0;
};

// Milliseconds since an arbitrary start, never decreasing.
uint64_t GetTickCount64();
void Sleep(uint32_t Ms);

// Replaces the clock (nullptr restores the real one); returns the previous one (nullptr for the real one).
// The swap is atomic, but a replaced clock must outlive every call that may still be running on it.
IClock* SetClock(IClock* Clock);

} // namespace rodi
