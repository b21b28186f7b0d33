#pragma once

#include <cstdint>

#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"

// Decides which submitted frame is a key frame. A request is honoured once
// the last key frame is older than kMinKeyFrameIntervalTicks (key frames are
// large, and a client that keeps asking must not flood the link); a force
// is honoured by the next frame whatever the time.
class KeyFrameThrottle {
public:
    static constexpr int64_t kMinKeyFrameIntervalTicks = 50000000;  // 5 s

    explicit KeyFrameThrottle(vemo::VemoClockFunction clock = nullptr);

    void Request();
    void Force();
    // Called once per submitted frame: true when it is to be a key frame.
    bool TakeKeyFrame();
    bool IsPending();

private:
    vemo::VemoClockFunction m_Clock;
    vemo::VemoCriticalSection m_Lock;
    bool m_bRequested = false;
    bool m_bForced = false;
    int64_t m_LastKeyFrameTime = 0;
};
