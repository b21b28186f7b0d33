#include "SessionManager.h"

#include "SecondsClock.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace Comm {

namespace {
constexpr const wchar_t* kScope = L"SessionManager";
}

SessionManager::~SessionManager() {
    vemo::VemoLock lock(m_SessionLock);
    for (const SessionPtr& pSession : m_Sessions) {
        pSession->Terminate();
    }
    m_Sessions.clear();
    m_SessionCount = 0;
}

uint32_t SessionManager::RegisterSession(Session* pSession) {
    if (pSession == nullptr) {
        VEMO_TRACE_E(kScope, L"invalid pointer : pSession");
        return VEMO_INVALID_POINTER;
    }
    vemo::VemoLock lock(m_SessionLock);
    if (!m_Sessions.insert(SessionPtr(pSession)).second) {
        VEMO_TRACE_E(kScope, L"RegisterSession - Session already registered");
        return SERVER_ALREADY_REGISTERED;
    }
    m_SessionCount = m_Sessions.size();
    return SERVER_OK;
}

void SessionManager::CheckSessionTimeouts(int64_t timeoutSeconds) {
    vemo::VemoLock lock(m_SessionLock);
    if (m_Sessions.empty()) {
        return;
    }
    const int64_t now = SecondsClock::Now();
    // In place: a callback may register a session, and most passes drop none.
    for (auto it = m_Sessions.begin(); it != m_Sessions.end();) {
        Session* pSession = it->GetPtr();
        if (pSession->IsTerminated()) {
            pSession->OnClosed();
        } else if (now - pSession->GetLastActivity() > timeoutSeconds && m_TimeoutsEnabled != 0) {
            VEMO_TRACE_I(kScope, L"Session timed out");
            pSession->OnTimeout();
        } else {
            ++it;
            continue;
        }
        // Releases the set's reference, still under the lock.
        it = m_Sessions.erase(it);
    }
    m_SessionCount = m_Sessions.size();
}

}  // namespace Comm
