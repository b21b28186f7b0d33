#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "VemoSyncBase.h"

namespace vemo {

// An owned, recursive mutex: only the thread that holds it can release it,
// as often as it took it. Threads get it in the order they asked for it, so
// one that releases and retakes it in a loop cannot starve the others (a
// queue thread's Block relies on this).
class VemoMutex : public VemoSyncBase {
public:
    VemoMutex() = default;

    bool Lock(uint32_t timeoutMs = VEMO_INFINITE) override;
    // False when the calling thread does not hold the mutex.
    bool Unlock() override;

private:
    void NextTurn();

    std::mutex m_Mutex;
    std::condition_variable m_Turn;
    std::thread::id m_Owner;
    uint32_t m_Count = 0;
    // Turns: each first Lock draws a ticket; tickets of waits that timed out
    // are skipped.
    uint64_t m_NextTicket = 0;
    uint64_t m_NowServing = 0;
    std::set<uint64_t> m_Abandoned;
};

}  // namespace vemo
