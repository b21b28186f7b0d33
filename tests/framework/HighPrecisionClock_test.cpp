#include "HighPrecisionClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VemoCurrentTime.h"

namespace {

using vemo::VemoClock;

constexpr int64_t kHour = 3600 * vemo::kVemoTicksPerSecond;

class FakeCounter : public vemo::VemoPerformanceCounter {
public:
    bool QueryFrequency(int64_t& frequency) override {
        frequency = m_Frequency;
        return m_HasCounter;
    }
    bool QueryCounter(int64_t& counter) override {
        counter = m_Counter.load();
        return m_CounterReads.load();
    }
    int64_t GetTickCount() override { return m_TickCount; }

    // Moves the counter on by a time in 100 ns units.
    void Advance(int64_t ticks) {
        m_Counter += static_cast<int64_t>(static_cast<__int128>(ticks) * m_Frequency / vemo::kVemoTicksPerSecond);
    }

    int64_t m_Frequency = 10000000;
    bool m_HasCounter = true;
    std::atomic<bool> m_CounterReads{true};
    std::atomic<int64_t> m_Counter{123456789};
    int64_t m_TickCount = 5000;
};

TEST(HighPrecisionClockTest, StartsAtZeroAndCountsHundredNanoseconds) {
    for (const int64_t frequency : {int64_t{10000000}, int64_t{3579545}, int64_t{1000000000}}) {
        FakeCounter counter;
        counter.m_Frequency = frequency;
        VemoClock clock(counter);
        EXPECT_EQ(clock.Now(), 0) << frequency;
        counter.Advance(vemo::kVemoTicksPerSecond);
        EXPECT_NEAR(static_cast<double>(clock.Now()), 1e7, 1.0) << frequency;
    }
}

TEST(HighPrecisionClockTest, ContinuesWithoutAStepAcrossReBasing) {
    FakeCounter counter;
    VemoClock clock(counter);
    ASSERT_EQ(clock.Now(), 0);
    counter.Advance(2 * kHour);
    EXPECT_EQ(clock.Now(), 72000000000);  // re-bases here
    counter.Advance(1);
    EXPECT_EQ(clock.Now(), 72000000001);
    counter.Advance(kHour);
    EXPECT_EQ(clock.Now(), 72000000001 + kHour);  // exactly an hour: no re-basing needed
}

TEST(HighPrecisionClockTest, ReBasingKeepsLongRunsFromOverflowing) {
    // Unscaled, the counter difference would overflow after about 25 hours.
    FakeCounter counter;
    VemoClock clock(counter);
    ASSERT_EQ(clock.Now(), 0);
    int64_t expected = 0;
    for (int step = 0; step < 1000; ++step) {
        counter.Advance(50 * 60 * vemo::kVemoTicksPerSecond);
        expected += 50 * 60 * vemo::kVemoTicksPerSecond;
        ASSERT_EQ(clock.Now(), expected) << step;
    }
}

TEST(HighPrecisionClockTest, ALongGapBetweenReadingsDoesNotOverflow) {
    for (const int64_t frequency : {int64_t{10000000}, int64_t{3579545}}) {
        FakeCounter counter;
        counter.m_Frequency = frequency;
        VemoClock clock(counter);
        ASSERT_EQ(clock.Now(), 0);
        counter.Advance(30 * 24 * kHour);
        EXPECT_NEAR(static_cast<double>(clock.Now()), 30.0 * 24 * kHour, 1.0) << frequency;
        counter.Advance(vemo::kVemoTicksPerSecond);
        EXPECT_NEAR(static_cast<double>(clock.Now()), 30.0 * 24 * kHour + 1e7, 2.0) << frequency;
    }
}

TEST(HighPrecisionClockTest, FallsBackToTheTickCount) {
    FakeCounter noCounter;
    noCounter.m_HasCounter = false;
    VemoClock coarse(noCounter);
    EXPECT_EQ(coarse.Now(), 5000 * 10000);

    FakeCounter failingReads;
    VemoClock clock(failingReads);
    ASSERT_EQ(clock.Now(), 0);
    failingReads.m_CounterReads = false;
    EXPECT_EQ(clock.Now(), 5000 * 10000);
    failingReads.m_CounterReads = true;
    failingReads.Advance(7);
    EXPECT_EQ(clock.Now(), 7);
}

TEST(HighPrecisionClockTest, ReadersRacingAReBasingSeeConsistentTime) {
    FakeCounter counter;
    VemoClock clock(counter);
    const int64_t origin = counter.m_Counter.load();
    ASSERT_EQ(clock.Now(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            int64_t last = 0;
            while (!done.load()) {
                const int64_t before = counter.m_Counter.load() - origin;
                const int64_t now = clock.Now();
                const int64_t after = counter.m_Counter.load() - origin;
                if (now < before || now > after || now < last) {
                    ++faults;
                }
                last = now;
            }
        });
    }
    for (int step = 0; step < 20000; ++step) {
        counter.Advance(20 * 60 * vemo::kVemoTicksPerSecond);  // a re-basing every third step
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

TEST(HighPrecisionClockTest, ProcessClockDoesNotGoBack) {
    const int64_t first = vemo::HighPrecisionClock();
    const int64_t second = vemo::HighPrecisionClock();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, first);
}

int64_t g_FakeNow = 0;
int64_t FakeNow() { return g_FakeNow; }

TEST(VemoCurrentTimeTest, CountsFromTheFirstGetAndFromEachReset) {
    g_FakeNow = 1000;
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> time(new vemo::VemoCurrentTimeImpl(&FakeNow));
    g_FakeNow = 5000;
    EXPECT_EQ(time->Get(), 0);
    g_FakeNow = 5250;
    EXPECT_EQ(time->Get(), 250);
    time->Reset();
    g_FakeNow = 9000;
    EXPECT_EQ(time->Get(), 0);
    g_FakeNow = 9001;
    EXPECT_EQ(time->Get(), 1);
}

TEST(VemoCurrentTimeTest, AnswersOnlyTheRootIdentifier) {
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> time(new vemo::VemoCurrentTimeImpl());
    void* pOut = nullptr;
    ASSERT_EQ(time->QueryInterface(vemo::VemoInterface::IID(), &pOut), VEMO_OK);
    EXPECT_EQ(pOut, static_cast<vemo::VemoInterface*>(time.GetPtr()));
    static_cast<vemo::VemoInterface*>(pOut)->Release();
    const vemo::VemoGuid other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(time->QueryInterface(other, &pOut), VEMO_NO_INTERFACE);
}

}  // namespace
