#pragma once

#include "PosixSocketApi.h"

namespace Comm {

// Stays signalled until reset; a server keeps one in its wait set so that a
// stop ends the wait at once instead of after the wait's time-out.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    void Reset();
    PosixSocketApi::Handle GetHandle() const { return m_Handle; }

private:
    PosixSocketApi::Handle m_Handle;
};

}  // namespace Comm
