#include "VemoCriticalSection.h"

#include <chrono>
#include <thread>

namespace vemo {

VemoCriticalSection::VemoCriticalSection() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Section, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

VemoCriticalSection::~VemoCriticalSection() { pthread_mutex_destroy(&m_Section); }

bool VemoCriticalSection::Acquired() {
    if (m_Depth++ == 0) {
        m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    return true;
}

bool VemoCriticalSection::Lock(uint32_t timeoutMs) {
    if (timeoutMs == VEMO_INFINITE) {
        return pthread_mutex_lock(&m_Section) == 0 && Acquired();
    }
    if (pthread_mutex_trylock(&m_Section) == 0) {
        return Acquired();
    }
    for (uint32_t retry = 0; retry < timeoutMs; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (pthread_mutex_trylock(&m_Section) == 0) {
            return Acquired();
        }
    }
    return false;
}

bool VemoCriticalSection::Unlock() {
    // Releasing a section this thread does not hold is refused, not undefined.
    if (m_Owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        return false;
    }
    if (--m_Depth == 0) {
        m_Owner.store(std::thread::id(), std::memory_order_relaxed);
    }
    return pthread_mutex_unlock(&m_Section) == 0;
}

}  // namespace vemo
