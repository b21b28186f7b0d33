#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vemo {

// 100 ns units per second: every time stamp and interval of the driver.
constexpr int64_t kVemoTicksPerSecond = 10000000;

// Where the clock reads its time. The system counter is the monotonic clock;
// tests give a counter of their own.
class VemoPerformanceCounter {
public:
    virtual ~VemoPerformanceCounter() = default;
    // Counts per second; false when there is no counter.
    virtual bool QueryFrequency(int64_t& frequency) = 0;
    virtual bool QueryCounter(int64_t& counter) = 0;
    // The coarse fallback: milliseconds since an arbitrary start.
    virtual int64_t GetTickCount() = 0;
};

VemoPerformanceCounter& GetSystemPerformanceCounter();

// Monotonic time in 100 ns units, 0 at the first reading. The counter
// difference is re-based after an hour so that scaling it cannot overflow.
class VemoClock {
public:
    enum Mode : int32_t { ModeUndecided = 0, ModePerformanceCounter = 1, ModeTickCount = 2 };

    static constexpr int64_t kRebaseAfterTicks = 3600 * kVemoTicksPerSecond;

    explicit VemoClock(VemoPerformanceCounter& counter);
    VemoClock(const VemoClock&) = delete;
    VemoClock& operator=(const VemoClock&) = delete;

    int64_t Now();

private:
    void Decide();
    int64_t FromTickCount();

    VemoPerformanceCounter& m_Counter;
    std::mutex m_DecideLock;
    std::atomic<int32_t> m_Mode{ModeUndecided};
    int64_t m_Frequency = 0;  // written once, before the mode is published
    // Base counter and base time form one pair: readers take a consistent
    // copy by the sequence number, which is odd while a re-basing writes.
    std::atomic<uint64_t> m_Sequence{0};
    std::atomic<int64_t> m_BaseCounter{0};
    std::atomic<int64_t> m_BaseTime{0};
};

// The process-wide clock over the system counter.
int64_t HighPrecisionClock();

}  // namespace vemo
