#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "VemoSyncBase.h"

namespace vemo {

// An owned, recursive mutex: only the thread that holds it can release it,
// as often as it took it.
class VemoMutex : public VemoSyncBase {
public:
    VemoMutex() = default;

    bool Lock(uint32_t timeoutMs = VEMO_INFINITE) override;
    // False when the calling thread does not hold the mutex.
    bool Unlock() override;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    std::thread::id m_Owner;
    uint32_t m_Count = 0;
};

}  // namespace vemo
