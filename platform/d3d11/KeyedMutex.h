#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "D3D11StandIn.h"

namespace d3d11 {

// The one keyed mutex of a shared texture; every opener holds it through its
// own texture object, which is the owner named here.
class KeyedMutex {
public:
    HRESULT Acquire(const void* pOwner, uint64_t key, uint32_t milliseconds);
    HRESULT Release(const void* pOwner, uint64_t key);
    // An opener goes away; when it holds the mutex, the mutex is abandoned.
    void OwnerGone(const void* pOwner);

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    const void* m_pOwner = nullptr;
    uint64_t m_ReleasedKey = 0;
    bool m_Abandoned = false;
};

}  // namespace d3d11
