#pragma once

#include <cstdint>

#include "VemoEvent.h"

namespace vemo {

// Short waits (the video pipeline's 1 ms steps) on an auto-reset event that
// nothing else signals, so a wait lasts its whole time-out.
class VemoPreciseWaiter {
public:
    VemoPreciseWaiter();
    virtual ~VemoPreciseWaiter();
    VemoPreciseWaiter(const VemoPreciseWaiter&) = delete;
    VemoPreciseWaiter& operator=(const VemoPreciseWaiter&) = delete;

    void Wait(uint32_t timeoutMs);

private:
    VemoEvent m_Event;
};

}  // namespace vemo
