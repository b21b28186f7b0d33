/*
 * Collects key frame requests and forces under one lock until the frame path consumes them, so
 * however many calls arrive between two honoured frames, they yield one key frame.
 */
#include "KeyFrameThrottle.h"

#include "HighPrecisionClock.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {
constexpr const wchar_t* kScope = L"VideoPipeline";
}

KeyFrameThrottle::KeyFrameThrottle(vemo::VemoClockFunction clock)
    : m_Clock(clock != nullptr ? clock : vemo::HighPrecisionClock) {}

void KeyFrameThrottle::Request() {
    VEMO_TRACE_I(kScope, L"Key/IDR frame requested");
    vemo::VemoLock lock(m_Lock);
    m_bRequested = true;
}

void KeyFrameThrottle::Force() {
    VEMO_TRACE_I(kScope, L"Key/IDR frame forced");
    vemo::VemoLock lock(m_Lock);
    m_bForced = true;
}

bool KeyFrameThrottle::TakeKeyFrame() {
    vemo::VemoLock lock(m_Lock);
    const int64_t now = m_Clock();
    // A request made 3 s after the last key frame stays set until a frame comes more than 5 s
    // after that key frame.
    const bool honoured =
        m_bForced || (m_bRequested && now - m_LastKeyFrameTime > kMinKeyFrameIntervalTicks);
    if (!honoured) {
        return false;
    }
    m_LastKeyFrameTime = now;
    m_bRequested = false;
    m_bForced = false;
    VEMO_TRACE_I(kScope, L"Key/IDR frame request honored");
    return true;
}

bool KeyFrameThrottle::IsPending() {
    vemo::VemoLock lock(m_Lock);
    return m_bRequested || m_bForced;
}
