#include "ChangeWaiter.h"

namespace tarn::test {

void ChangeWaiter::Changed() {
    ++m_ChangeCount;
    m_Changed.notify_all();
}

bool ChangeWaiter::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(m_Lock);
    while (true) {
        const uint64_t seen = m_ChangeCount;
        lock.unlock();
        const bool met = condition();
        lock.lock();
        if (met) {
            return true;
        }
        if (!m_Changed.wait_until(lock, deadline, [&] { return m_ChangeCount != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

}  // namespace tarn::test
