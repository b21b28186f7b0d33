#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "VemoSyncBase.h"

namespace vemo {

// A counting semaphore that exists only after a successful Create. One that
// was never created (or was given bad counts) never blocks and cannot be
// released.
class VemoSemaphore : public VemoSyncBase {
public:
    VemoSemaphore();
    ~VemoSemaphore() override;

    // Takes one count; true without a semaphore.
    bool Lock(uint32_t timeoutMs = VEMO_INFINITE) override;
    // Gives one count back; false without a semaphore or when the count is
    // already at its maximum.
    bool Unlock() override;

    // Replaces the semaphore. A maximum below 1, or an initial count below 0
    // or above the maximum, leaves none. Always true. Names are not shared
    // between objects here; no caller relies on opening one by name.
    virtual bool Create(int32_t initialCount, int32_t maximumCount, const wchar_t* name);

    bool HasHandle() const { return m_pState != nullptr; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable available;
        int32_t count = 0;
        int32_t maximum = 0;
    };

    std::unique_ptr<State> m_pState;
};

}  // namespace vemo
