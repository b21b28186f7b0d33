#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarn::test {

// Waits on a condition over records that an owner keeps under its own lock.
// The condition reads the records through the owner's copying getters, so it
// is evaluated with the lock released; a change count tells whether a record
// arrived meanwhile, so no notification is missed.
class ChangeWaiter {
public:
    explicit ChangeWaiter(std::mutex& lock) : m_Lock(lock) {}

    // Called with the owner's lock held after every change of its records.
    void Changed();
    // Waits, at most the bound, until the condition holds; called without the lock.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

private:
    std::mutex& m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_ChangeCount = 0;  // under m_Lock
};

}  // namespace tarn::test
