#pragma once

#include <cstdint>
#include <mutex>

#include "VemoCurrentTime.h"
#include "VemoPreciseWaiter.h"

// What the pacer waits with: 1 ms steps while much of the period is left,
// then a spin on the clock. Tests give a waiter that moves their clock.
class FrameWaiter {
public:
    virtual ~FrameWaiter() = default;
    // False on a failure of the wait itself (not its time-out).
    virtual bool WaitOneMs() = 0;
    // One turn of the final spin.
    virtual void Spin() {}
};

// The waiter of the running system: the precise waiter's 1 ms waits.
class PreciseFrameWaiter : public FrameWaiter {
public:
    bool WaitOneMs() override {
        m_Waiter.Wait(1);
        return true;
    }

private:
    vemo::VemoPreciseWaiter m_Waiter;
};

// Paces the host's present thread to the frame rate: WaitForNextFrame
// returns one period after the previous return, or at once when the frame
// is already late, and counts the periods that went by.
class FramePacer {
public:
    // Below this much of the period left, the wait spins.
    static constexpr int64_t kSpinBelowTicks = 20000;  // 2 ms

    FramePacer(vemo::VemoClockFunction clock, FrameWaiter& waiter);

    // The period of a frame rate in 100 ns ticks (single precision, truncated).
    static int64_t PeriodTicks(float frameRate);

    void WaitForNextFrame(float frameRate);
    void GetFrameTiming(float frameRate, int64_t* pPhase, int64_t* pFrameIndex);
    // Asks a running wait to end early.
    void Abort();
    // The next call starts the count afresh: it does not wait, and does not
    // count the time since the last frame of the previous run.
    void Reset();
    int64_t GetFrameCounter();

private:
    vemo::VemoClockFunction m_Clock;
    FrameWaiter& m_Waiter;
    std::mutex m_Lock;
    bool m_bStarted = false;
    int64_t m_LastFrameTime = 0;
    int64_t m_FrameCounter = 0;
    bool m_bAbort = false;
};
