#pragma once

#include <cstdint>

#include "VemoCriticalSection.h"
#include "VemoInterface.h"

namespace vemo {

// Elapsed time since the first Get, in 100 ns units. Declares no identifier
// of its own: it answers to VemoInterface's.
class VemoCurrentTime : public VemoInterface {
public:
    virtual int64_t Get() = 0;
    virtual void Reset() = 0;
};

typedef int64_t (*VemoClockFunction)();

class VemoCurrentTimeImpl : public VemoInterfaceImpl<VemoCurrentTime> {
public:
    explicit VemoCurrentTimeImpl(VemoClockFunction clock = nullptr);

    // 0 at the first call after construction or Reset, then the time since.
    int64_t Get() override;
    void Reset() override;

private:
    VemoClockFunction m_Clock;
    int64_t m_StartTime = -1;
    VemoCriticalSection m_Lock;
};

}  // namespace vemo
