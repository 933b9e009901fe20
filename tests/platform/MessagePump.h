#pragma once
// Pumps the calling thread's deliveries until a condition holds, as a program's message loop would.
#include "platform/ThreadDispatcher.h"

#include <chrono>
#include <thread>

namespace rodi::test {

template <class TCondition> bool PumpUntil(TCondition Done, int TimeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        rodi::ProcessMessages();
        if (Done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Pumps for a while, for tests that show that something does not happen.
inline void PumpFor(int Ms) {
    PumpUntil([] { return false; }, Ms);
}

} // namespace rodi::test
