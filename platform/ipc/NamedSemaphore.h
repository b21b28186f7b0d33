#pragma once

#include <cstdint>
#include <string>

namespace vemo {

// A named semaphore used as a lock between processes (count 1 when free).
// It is only ever opened: whoever provides it creates it. Waits are bounded,
// since a holder that dies without releasing it never gives it back.
class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // 0, or the errno (ENOENT when no semaphore has that name).
    int Open(const std::string& name);
    bool IsOpen() const { return m_pSemaphore != nullptr; }
    void Close();

    // True when taken within the time-out; false at once when not open.
    bool Lock(uint32_t timeoutMs);
    void Unlock();

private:
    void* m_pSemaphore = nullptr;
};

}  // namespace vemo
