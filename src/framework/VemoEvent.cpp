#include "VemoEvent.h"

#include <chrono>

namespace vemo {

VemoEvent::VemoEvent(bool manualReset, bool initialState) : m_bManualReset(manualReset), m_bSignalled(initialState) {}

bool VemoEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto signalled = [this] { return m_bSignalled; };
    if (timeoutMs == VEMO_INFINITE) {
        m_Signal.wait(lock, signalled);
    } else if (timeoutMs == 0) {
        if (!m_bSignalled) {
            return false;  // a poll: no timed wait
        }
    } else if (!m_Signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
        return false;
    }
    if (!m_bManualReset) {
        m_bSignalled = false;
    }
    return true;
}

bool VemoEvent::Lock(uint32_t timeoutMs) { return Wait(timeoutMs); }

bool VemoEvent::Unlock() { return true; }

bool VemoEvent::LockTimeout(uint32_t timeoutMs) {
    Wait(timeoutMs);
    return true;
}

bool VemoEvent::SetEvent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = true;
    // Every waiter re-checks under the mutex, so an auto-reset signal is taken
    // by one. Notifying under the mutex lets a woken waiter destroy the event.
    m_Signal.notify_all();
    return true;
}

bool VemoEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = false;
    return true;
}

}  // namespace vemo
