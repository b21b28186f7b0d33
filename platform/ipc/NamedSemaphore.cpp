/*
 * Opens an existing POSIX semaphore and uses it as a lock with a time-out. Open must succeed
 * before Lock can, and Unlock gives back what Lock took.
 */
#include "NamedSemaphore.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <ctime>

namespace vemo {

namespace {

sem_t* AsSemaphore(void* pSemaphore) { return static_cast<sem_t*>(pSemaphore); }

}  // namespace

NamedSemaphore::~NamedSemaphore() { Close(); }

// The former semaphore is closed first, so a failed Open leaves the object closed.
int NamedSemaphore::Open(const std::string& name) {
    Close();
    if (name.empty()) {
        return EINVAL;
    }
    sem_t* pSemaphore = ::sem_open(name.c_str(), 0);
    if (pSemaphore == SEM_FAILED) {
        return errno;
    }
    m_pSemaphore = pSemaphore;
    return 0;
}

void NamedSemaphore::Close() {
    if (m_pSemaphore != nullptr) {
        ::sem_close(AsSemaphore(m_pSemaphore));
        m_pSemaphore = nullptr;
    }
}

bool NamedSemaphore::Lock(uint32_t timeoutMs) {
    if (m_pSemaphore == nullptr) {
        return false;
    }
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the wait fails. 1500 ms added to 0.7 s gives 1 s
    // and 1200000000 ns, carried to 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_clockwait(AsSemaphore(m_pSemaphore), CLOCK_MONOTONIC, &deadline) == 0) {
            return true;
        }
        // A signal only restarts the wait; the deadline is absolute, so the time-out doesn't grow.
        if (errno != EINTR) {
            return false;
        }
    }
}

// Call it only after a Lock that returned true: each post raises the count.
void NamedSemaphore::Unlock() {
    if (m_pSemaphore != nullptr) {
        ::sem_post(AsSemaphore(m_pSemaphore));
    }
}

}  // namespace vemo
