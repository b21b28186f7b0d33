#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace tarn::client {

// A thread running a loop until it is asked to stop: the loop checks
// Stopping() between bounded waits. Stop sets the flag, lets the owner wake a
// call the flag cannot reach, and joins.
class LoopThread {
public:
    LoopThread() = default;
    ~LoopThread() { Stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // False while a loop runs already.
    bool Start(std::function<void()> loop) {
        if (m_Thread.joinable()) {
            return false;
        }
        m_Stop = false;
        m_Thread = std::thread(std::move(loop));
        return true;
    }

    // Returns once the loop has ended; wake runs only while one runs.
    void Stop(const std::function<void()>& wake = {}) {
        m_Stop = true;
        if (m_Thread.joinable()) {
            if (wake) {
                wake();
            }
            m_Thread.join();
        }
    }

    bool Running() const { return m_Thread.joinable(); }
    bool Stopping() const { return m_Stop; }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace tarn::client
