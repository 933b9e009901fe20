// The replaceable tick clock.
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace rodi::test {
namespace {

class TFakeClock : public IClock {
public:
    uint64_t Now = 5000000000ull; // beyond 32 bits
    uint64_t NowMs() override { return Now; }
    void SleepMs(uint32_t Ms) override { Now += Ms; }
};

TEST(Clock, TestsCanReplaceTheClockAndRestoreTheRealOne) {
    const uint64_t before = GetTickCount64();
    TFakeClock fake;
    EXPECT_EQ(SetClock(&fake), nullptr); // the real one was in place
    EXPECT_EQ(GetTickCount64(), 5000000000ull);
    Sleep(250);
    EXPECT_EQ(GetTickCount64(), 5000000250ull);
    EXPECT_EQ(SetClock(nullptr), &fake);
    const uint64_t after = GetTickCount64();
    EXPECT_GE(after, before);
    Sleep(2);
    EXPECT_GE(GetTickCount64(), after + 2);
}

} // namespace
} // namespace rodi::test
