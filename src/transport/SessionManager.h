#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>

#include "Selector.h"
#include "ServerResult.h"
#include "Session.h"
#include "VemoCriticalSection.h"

namespace Comm {

typedef std::set<SessionPtr, ByObject<Session>> SessionSet;

// A server's live sessions under one recursive lock, and the sweep that
// drops ended and idle ones.
class SessionManager {
public:
    SessionManager() = default;
    // Terminates every session still held.
    virtual ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // SERVER_OK, SERVER_ALREADY_REGISTERED when the session is held
    // already, VEMO_INVALID_POINTER for none.
    uint32_t RegisterSession(Session* pSession);
    // Drops terminated sessions (OnClosed) and those idle for more than the
    // time-out (OnTimeout); the callbacks run under the lock.
    void CheckSessionTimeouts(int64_t timeoutSeconds);

    // Readable from any thread without the session lock: the datagram loop
    // holds that lock across its waits and takes it again at once, so a
    // thread waiting for it could wait for a long time.
    size_t GetSessionCount() const { return m_SessionCount.load(); }

protected:
    vemo::VemoCriticalSection m_SessionLock;
    SessionSet m_Sessions;
    uint8_t m_TimeoutsEnabled = 1;

private:
    std::atomic<size_t> m_SessionCount{0};
};

}  // namespace Comm
