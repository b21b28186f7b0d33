#include "KeyedMutex.h"

#include <chrono>

namespace d3d11 {

HRESULT KeyedMutex::Acquire(const void* pOwner, uint64_t key, uint32_t milliseconds) {
    if (pOwner == nullptr) {
        return E_INVALIDARG;
    }
    std::unique_lock<std::mutex> lock(m_Lock);
    auto ready = [&] { return m_Abandoned || (m_pOwner == nullptr && m_ReleasedKey == key); };
    if (milliseconds == INFINITE) {
        m_Changed.wait(lock, ready);
    } else if (!m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (m_Abandoned) {
        return WAIT_ABANDONED;
    }
    m_pOwner = pOwner;
    return S_OK;
}

HRESULT KeyedMutex::Release(const void* pOwner, uint64_t key) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Abandoned || pOwner == nullptr || m_pOwner != pOwner) {
            return DXGI_ERROR_INVALID_CALL;
        }
        m_pOwner = nullptr;
        m_ReleasedKey = key;
    }
    m_Changed.notify_all();
    return S_OK;
}

void KeyedMutex::OwnerGone(const void* pOwner) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (pOwner == nullptr || m_pOwner != pOwner) {
            return;
        }
        m_pOwner = nullptr;
        m_Abandoned = true;
    }
    m_Changed.notify_all();
}

}  // namespace d3d11
