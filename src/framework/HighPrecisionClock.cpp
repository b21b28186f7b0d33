#include "HighPrecisionClock.h"

#include <time.h>

namespace vemo {
namespace {

class MonotonicCounter final : public VemoPerformanceCounter {
public:
    // The counter runs in 100 ns units, so an hour of it times the scale
    // stays far from overflow, as the re-basing expects.
    bool QueryFrequency(int64_t& frequency) override {
        frequency = kVemoTicksPerSecond;
        return true;
    }

    bool QueryCounter(int64_t& counter) override {
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
            return false;
        }
        counter = static_cast<int64_t>(now.tv_sec) * kVemoTicksPerSecond + now.tv_nsec / 100;
        return true;
    }

    int64_t GetTickCount() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

}  // namespace

VemoPerformanceCounter& GetSystemPerformanceCounter() {
    static MonotonicCounter counter;
    return counter;
}

VemoClock::VemoClock(VemoPerformanceCounter& counter) : m_Counter(counter) {}

void VemoClock::Decide() {
    std::lock_guard<std::mutex> lock(m_DecideLock);
    if (m_Mode.load(std::memory_order_acquire) != ModeUndecided) {
        return;
    }
    int64_t frequency = 0;
    int64_t base = 0;
    if (!m_Counter.QueryFrequency(frequency) || frequency <= 0 || !m_Counter.QueryCounter(base)) {
        m_Mode.store(ModeTickCount, std::memory_order_release);
        return;
    }
    m_Frequency = frequency;
    m_BaseCounter.store(base, std::memory_order_relaxed);
    m_Mode.store(ModePerformanceCounter, std::memory_order_release);
}

int64_t VemoClock::FromTickCount() { return m_Counter.GetTickCount() * (kVemoTicksPerSecond / 1000); }

int64_t VemoClock::Now() {
    if (m_Mode.load(std::memory_order_acquire) == ModeUndecided) {
        Decide();
    }
    if (m_Mode.load(std::memory_order_acquire) != ModePerformanceCounter) {
        return FromTickCount();
    }
    uint64_t sequence = 0;
    int64_t baseCounter = 0;
    int64_t baseTime = 0;
    for (;;) {
        sequence = m_Sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0) {
            continue;  // a re-basing is writing the pair
        }
        baseCounter = m_BaseCounter.load(std::memory_order_acquire);
        baseTime = m_BaseTime.load(std::memory_order_acquire);
        if (m_Sequence.load(std::memory_order_acquire) == sequence) {
            break;
        }
    }
    int64_t now = 0;
    if (!m_Counter.QueryCounter(now)) {
        return FromTickCount();
    }
    // Split as whole seconds and the rest: the same truncated quotient as the
    // plain product, which would overflow when the clock went unread for a day.
    const int64_t delta = now - baseCounter;
    const int64_t elapsed =
        delta / m_Frequency * kVemoTicksPerSecond + delta % m_Frequency * kVemoTicksPerSecond / m_Frequency;
    if (elapsed > kRebaseAfterTicks) {
        // One re-basing at a time; a reader that loses the race still returns
        // the right time from the pair it read.
        uint64_t expected = sequence;
        if (m_Sequence.compare_exchange_strong(expected, sequence + 1, std::memory_order_acq_rel)) {
            m_BaseCounter.store(now, std::memory_order_release);
            m_BaseTime.store(baseTime + elapsed, std::memory_order_release);
            m_Sequence.store(sequence + 2, std::memory_order_release);
        }
    }
    return baseTime + elapsed;
}

int64_t HighPrecisionClock() {
    static VemoClock clock(GetSystemPerformanceCounter());
    return clock.Now();
}

}  // namespace vemo
