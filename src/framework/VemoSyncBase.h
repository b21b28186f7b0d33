#pragma once

#include <cstdint>

namespace vemo {

// Time-out of the synchronization objects that never ends.
constexpr uint32_t VEMO_INFINITE = 0xFFFFFFFF;

// The lock-like face shared by events, mutexes, critical sections and
// semaphores, so that VemoLock can guard any of them.
class VemoSyncBase {
public:
    VemoSyncBase() = default;
    VemoSyncBase(const VemoSyncBase&) = delete;
    VemoSyncBase& operator=(const VemoSyncBase&) = delete;
    virtual ~VemoSyncBase() = default;

    virtual bool Lock(uint32_t timeoutMs = VEMO_INFINITE) = 0;
    virtual bool Unlock() = 0;
};

}  // namespace vemo
