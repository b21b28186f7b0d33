/*
 * Waits by letting a time-out run out on the object's own event.
 */
#include "VemoPreciseWaiter.h"

namespace vemo {

VemoPreciseWaiter::VemoPreciseWaiter() : m_Event(false, false) {}

VemoPreciseWaiter::~VemoPreciseWaiter() = default;

void VemoPreciseWaiter::Wait(uint32_t timeoutMs) { m_Event.LockTimeout(timeoutMs); }

}  // namespace vemo
