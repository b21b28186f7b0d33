#include "VemoSemaphore.h"

#include <chrono>

namespace vemo {

VemoSemaphore::VemoSemaphore() = default;

VemoSemaphore::~VemoSemaphore() = default;

bool VemoSemaphore::Lock(uint32_t timeoutMs) {
    if (m_pState == nullptr) {
        return true;
    }
    State& state = *m_pState;
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto available = [&state] { return state.count > 0; };
    if (timeoutMs == VEMO_INFINITE) {
        state.available.wait(lock, available);
    } else if (timeoutMs == 0) {
        if (!available()) {
            return false;  // a poll: no timed wait
        }
    } else if (!state.available.wait_for(lock, std::chrono::milliseconds(timeoutMs), available)) {
        return false;
    }
    --state.count;
    return true;
}

bool VemoSemaphore::Unlock() {
    if (m_pState == nullptr) {
        return false;
    }
    State& state = *m_pState;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.count >= state.maximum) {
        return false;
    }
    ++state.count;
    state.available.notify_one();
    return true;
}

bool VemoSemaphore::Create(int32_t initialCount, int32_t maximumCount, const wchar_t* /*name*/) {
    m_pState.reset();
    if (maximumCount < 1 || initialCount > maximumCount || initialCount < 0) {
        return true;
    }
    m_pState = std::make_unique<State>();
    m_pState->count = initialCount;
    m_pState->maximum = maximumCount;
    return true;
}

}  // namespace vemo
