#include "FramePacer.h"

#include <gtest/gtest.h>

namespace {

int64_t g_Now = 0;
int64_t FakeClock() { return g_Now; }

// Moves the fake clock as the real waits would take time.
class FakeWaiter : public FrameWaiter {
public:
    bool WaitOneMs() override {
        ++m_Waits;
        g_Now += 10000;
        return !m_bFail;
    }
    void Spin() override {
        ++m_Spins;
        g_Now += 500;
    }
    int m_Waits = 0;
    int m_Spins = 0;
    bool m_bFail = false;
};

constexpr float kRate = 90.0f;
constexpr int64_t kPeriod = 111111;  // 10,000,000 / 90, truncated

TEST(FramePacer, PeriodIsTheTruncatedTickCount) {
    EXPECT_EQ(FramePacer::PeriodTicks(90.0f), kPeriod);
    EXPECT_EQ(FramePacer::PeriodTicks(72.0f), 138888);
    EXPECT_EQ(FramePacer::PeriodTicks(0.0f), kPeriod) << "an unreadable rate paces at 90";
}

TEST(FramePacer, WaitsTheRestOfThePeriodInMillisecondStepsThenSpins) {
    g_Now = 5000000000;  // a clock long past its start
    FakeWaiter waiter;
    FramePacer pacer(FakeClock, waiter);
    pacer.WaitForNextFrame(kRate);
    EXPECT_EQ(pacer.GetFrameCounter(), 1) << "the first call counts one frame, not the time since the clock began";
    EXPECT_EQ(waiter.m_Waits, 0);
    const int64_t first = g_Now;

    g_Now += 30000;  // 3 ms of frame work
    pacer.WaitForNextFrame(kRate);
    EXPECT_GE(g_Now, first + kPeriod);
    EXPECT_LT(g_Now, first + kPeriod + 500 + 1);
    // 81,111 ticks are left: 1 ms waits while 2 ms or more remain (7), then the spin.
    EXPECT_EQ(waiter.m_Waits, 7);
    EXPECT_GT(waiter.m_Spins, 0);
    EXPECT_EQ(pacer.GetFrameCounter(), 2);
}

TEST(FramePacer, ALateFrameDoesNotWaitAndCountsThePeriodsThatWentBy) {
    g_Now = 1000;
    FakeWaiter waiter;
    FramePacer pacer(FakeClock, waiter);
    pacer.WaitForNextFrame(kRate);
    g_Now += kPeriod * 5 / 2;
    pacer.WaitForNextFrame(kRate);
    EXPECT_EQ(waiter.m_Waits + waiter.m_Spins, 0);
    EXPECT_EQ(pacer.GetFrameCounter(), 3);

    int64_t phase = -1;
    int64_t index = -1;
    g_Now += kPeriod + 1234;
    pacer.GetFrameTiming(kRate, &phase, &index);
    EXPECT_EQ(phase, 1234);
    EXPECT_EQ(index, 4);
}

TEST(FramePacer, ResetStartsTheCountAfresh) {
    g_Now = 1000;
    FakeWaiter waiter;
    FramePacer pacer(FakeClock, waiter);
    pacer.WaitForNextFrame(kRate);
    pacer.Reset();
    g_Now += 3600LL * 10000000;  // an hour later
    pacer.WaitForNextFrame(kRate);
    EXPECT_EQ(pacer.GetFrameCounter(), 1);
    EXPECT_EQ(waiter.m_Waits, 0);
}

TEST(FramePacer, AFailingWaitEndsTheWaitEarly) {
    g_Now = 1000;
    FakeWaiter waiter;
    FramePacer pacer(FakeClock, waiter);
    pacer.WaitForNextFrame(kRate);
    waiter.m_bFail = true;
    pacer.WaitForNextFrame(kRate);
    EXPECT_EQ(waiter.m_Waits, 1);
    EXPECT_EQ(pacer.GetFrameCounter(), 2);
}

}  // namespace
