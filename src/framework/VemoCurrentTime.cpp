#include "VemoCurrentTime.h"

#include "HighPrecisionClock.h"
#include "VemoLock.h"

namespace vemo {

VemoCurrentTimeImpl::VemoCurrentTimeImpl(VemoClockFunction clock)
    : m_Clock(clock != nullptr ? clock : &HighPrecisionClock) {}

int64_t VemoCurrentTimeImpl::Get() {
    VemoLock lock(m_Lock);
    const int64_t now = m_Clock();
    if (m_StartTime < 0) {
        m_StartTime = now;
        return 0;
    }
    return now - m_StartTime;
}

void VemoCurrentTimeImpl::Reset() {
    // Under the lock as well: Get may run on another thread.
    VemoLock lock(m_Lock);
    m_StartTime = -1;
}

}  // namespace vemo
