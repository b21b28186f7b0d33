#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "VemoSyncBase.h"

namespace vemo {

// A recursive lock. A timed lock polls in 1 ms steps and needs no wait object.
class VemoCriticalSection : public VemoSyncBase {
public:
    VemoCriticalSection();
    ~VemoCriticalSection() override;

    // Infinite: blocks. Otherwise one try, then up to timeoutMs more tries
    // each after a sleep of 1 ms; the time-out counts tries, not clock time.
    bool Lock(uint32_t timeoutMs = VEMO_INFINITE) override;
    // False when the calling thread does not hold the section.
    bool Unlock() override;
    bool IsHeldByCurrentThread() const { return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    bool Acquired();

    pthread_mutex_t m_Section;
    // Written only by the holder, so a thread that reads itself here holds it.
    std::atomic<std::thread::id> m_Owner{};
    uint32_t m_Depth = 0;
};

}  // namespace vemo
