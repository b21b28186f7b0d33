#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "VemoSyncBase.h"

namespace vemo {

// A manual- or auto-reset event. Through VemoLock it acts as a gate: the lock
// passes while the event is signalled and consumes it only when auto-reset.
class VemoEvent : public VemoSyncBase {
public:
    VemoEvent(bool manualReset, bool initialState);

    // True only when the event was signalled within the time-out.
    bool Lock(uint32_t timeoutMs = VEMO_INFINITE) override;
    // Does nothing: an event has no owner to release.
    bool Unlock() override;
    // True when the wait ended, signalled or timed out.
    virtual bool LockTimeout(uint32_t timeoutMs);

    bool SetEvent();
    bool ResetEvent();

private:
    // Waits for the signal up to the time-out; consumes it when auto-reset.
    bool Wait(uint32_t timeoutMs);

    std::mutex m_Mutex;
    std::condition_variable m_Signal;
    const bool m_bManualReset;
    bool m_bSignalled;
};

}  // namespace vemo
