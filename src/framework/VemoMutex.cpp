/*
 * Serves a recursive mutex by ticket number. A first Lock draws a ticket and waits until it is
 * served and the mutex is free; the final Unlock wakes the waiters. m_Mutex guards the bookkeeping
 * only and is not held while a thread owns the lock.
 */
#include "VemoMutex.h"

#include <chrono>

namespace vemo {

// Expects m_Mutex held. With 4 served and 5 and 6 abandoned, the turn moves to 7; stopping at 5
// would block everyone behind it.
void VemoMutex::NextTurn() {
    ++m_NowServing;
    while (!m_Abandoned.empty() && *m_Abandoned.begin() == m_NowServing) {
        m_Abandoned.erase(m_Abandoned.begin());
        ++m_NowServing;
    }
}

bool VemoMutex::Lock(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Count > 0 && m_Owner == self) {
        ++m_Count;
        return true;
    }
    const uint64_t ticket = m_NextTicket++;
    const auto myTurn = [this, ticket] { return m_Count == 0 && m_NowServing == ticket; };
    if (timeoutMs == VEMO_INFINITE) {
        m_Turn.wait(lock, myTurn);
    } else if (!m_Turn.wait_for(lock, std::chrono::milliseconds(timeoutMs), myTurn)) {
        // A waiter that gives up on its own turn must pass it on, since nobody else will.
        if (m_NowServing == ticket) {
            NextTurn();
            m_Turn.notify_all();
        } else {
            m_Abandoned.insert(ticket);
        }
        return false;
    }
    NextTurn();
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
        m_Turn.notify_all();
    }
    return true;
}

}  // namespace vemo
