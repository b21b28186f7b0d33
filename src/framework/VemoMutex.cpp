#include "VemoMutex.h"

#include <chrono>

namespace vemo {

bool VemoMutex::Lock(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Count > 0 && m_Owner == self) {
        ++m_Count;
        return true;
    }
    const auto free = [this] { return m_Count == 0; };
    if (timeoutMs == VEMO_INFINITE) {
        m_Released.wait(lock, free);
    } else if (!m_Released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
        return false;
    }
    m_Owner = self;
    m_Count = 1;
    return true;
}

bool VemoMutex::Unlock() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Count == 0 || m_Owner != std::this_thread::get_id()) {
        return false;
    }
    if (--m_Count == 0) {
        m_Owner = std::thread::id();
        m_Released.notify_one();
    }
    return true;
}

}  // namespace vemo
