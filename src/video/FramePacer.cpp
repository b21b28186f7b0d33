#include "FramePacer.h"

#include "HighPrecisionClock.h"

FramePacer::FramePacer(vemo::VemoClockFunction clock, FrameWaiter& waiter)
    : m_Clock(clock != nullptr ? clock : vemo::HighPrecisionClock), m_Waiter(waiter) {}

int64_t FramePacer::PeriodTicks(float frameRate) {
    if (!(frameRate > 0.0f)) {
        frameRate = 90.0f;
    }
    const int64_t period = static_cast<int64_t>(static_cast<float>(vemo::kVemoTicksPerSecond) / frameRate);
    return period > 0 ? period : 1;
}

void FramePacer::WaitForNextFrame(float frameRate) {
    const int64_t period = PeriodTicks(frameRate);
    int64_t elapsed = 0;
    int64_t periods = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const int64_t now = m_Clock();
        if (!m_bStarted) {
            m_bStarted = true;
            m_LastFrameTime = now;
            m_FrameCounter += 1;
            m_bAbort = false;
            return;
        }
        elapsed = now - m_LastFrameTime;
        periods = elapsed > 0 ? elapsed / period : 0;
        m_FrameCounter += periods;
        m_bAbort = false;
    }
    if (periods == 0) {
        const int64_t target = m_Clock() + (period - elapsed);
        for (;;) {
            const int64_t left = target - m_Clock();
            if (left <= 0) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                if (m_bAbort) {
                    break;
                }
            }
            if (left >= kSpinBelowTicks) {
                if (!m_Waiter.WaitOneMs()) {
                    break;
                }
            } else {
                m_Waiter.Spin();
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (periods == 0) {
        m_FrameCounter += 1;
    }
    m_LastFrameTime = m_Clock();
}

void FramePacer::GetFrameTiming(float frameRate, int64_t* pPhase, int64_t* pFrameIndex) {
    const int64_t period = PeriodTicks(frameRate);
    std::lock_guard<std::mutex> lock(m_Lock);
    const int64_t elapsed = m_bStarted ? m_Clock() - m_LastFrameTime : 0;
    if (pPhase != nullptr) {
        *pPhase = elapsed > 0 ? elapsed % period : 0;
    }
    if (pFrameIndex != nullptr) {
        *pFrameIndex = (elapsed > 0 ? elapsed / period : 0) + m_FrameCounter;
    }
}

void FramePacer::Abort() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bAbort = true;
}

void FramePacer::Reset() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStarted = false;
    m_LastFrameTime = 0;
    m_FrameCounter = 0;
}

int64_t FramePacer::GetFrameCounter() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FrameCounter;
}
