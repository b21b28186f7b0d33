#include "StreamServer.h"

#include <vector>

#include "SecondsClock.h"
#include "Selector.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace Comm {

namespace {

constexpr const wchar_t* kScope = L"StreamServer";
typedef vemo::VemoInterfacePtr_T<StreamServerSession> StreamSessionPtr;

}  // namespace

StreamServer::StreamServer(StreamSocket* pSocket, uint32_t readBufferBytes, size_t maxSessions)
    : m_pSocket(pSocket), m_ReadBufferBytes(readBufferBytes), m_MaxSessions(maxSessions) {}

StreamServer::~StreamServer() { StopReadingThread(); }

uint32_t StreamServer::GetSocket(StreamSocket** ppSocket) {
    return HandOutSocket(m_pSocket, ppSocket);
}

void StreamServer::ReleaseSocket() { m_pSocket.Reset(); }

void StreamServer::StopReadingThread() {
    m_ReadingThread.RequestStop();
    m_ReaderWake.Signal();
    m_ReadingThread.WaitForStop();
}

ServerResult StreamServer::AcceptConnections() {
    const vemo::VemoInterfacePtr_T<StreamSocket> pListener = m_pSocket;
    if (pListener) {
        // Readiness can be stale by the time of the accept; it must not block the loop.
        pListener->SetNonBlocking(true);
    }
    Selector selector;
    selector.AddReadableSocket(pListener);
    selector.SetWakeEvent(&m_StopWake);
    while (!Stopping()) {
        SocketSet ready;
        if (selector.Select(m_SelectTimeoutMs, &ready) != SELECT_READY || ready.empty()) {
            continue;
        }
        vemo::VemoLock lock(m_SessionLock);
        if (!Stopping()) {
            AcceptOne(*pListener);
        }
    }
    StopReadingThread();
    {
        vemo::VemoLock lock(m_SessionLock);
        m_ReaderActive = false;
    }
    VEMO_TRACE_D(kScope, L"Exit from StreamServer::AcceptConnections()");
    return SERVER_OK;
}

void StreamServer::AcceptOne(StreamSocket& listener) {
    vemo::VemoInterfacePtr_T<StreamSocket> pAccepted;
    const uint32_t accepted = listener.Accept(&pAccepted);
    if (accepted == SOCKET_WOULD_BLOCK) {
        return;  // the peer gave up before we got to it
    }
    if (accepted != SOCKET_OK) {
        VEMO_TRACE_E(kScope, L"Failed to accept a connection");
        return;
    }
    if (m_Sessions.size() >= m_MaxSessions && ReleaseSessionForNewcomer()) {
        CheckSessionTimeouts(kSessionTimeoutSeconds);
    }
    if (m_Sessions.size() >= m_MaxSessions) {
        VEMO_TRACE_E(kScope, L"Exceeded maximum number of simultaneous connections");
        pAccepted->Close();
        return;
    }
    SessionPtr pSession;
    OnCreateSession(&pSession, *pAccepted->GetPeerAddress(), pAccepted, nullptr, 0);
    if (!pSession || RegisterSession(pSession) != 0) {
        return;
    }
    if (!m_ReaderActive) {
        // A reader that has decided to end may still be on its way out.
        m_ReadingThread.RequestStop();
        m_ReadingThread.WaitForStop();
        m_ReaderActive = m_ReadingThread.Start();
        if (!m_ReaderActive) {
            // The next accepted connection tries again.
            VEMO_TRACE_E(kScope, L"Failed to start the reading thread");
        }
    } else {
        m_ReaderWake.Signal();
    }
}

void StreamServer::ReadingThread::Run() {
    while (!StopRequested()) {
        if (m_Server.ProcessIncomingMessages() == 0) {
            break;
        }
    }
    VEMO_TRACE_D(kScope, L"Exit from StreamServer::ReadingThread::Run()");
}

uint32_t StreamServer::ProcessIncomingMessages() {
    std::vector<StreamSessionPtr> sessions;
    Selector selector;
    {
        vemo::VemoLock lock(m_SessionLock);
        // Before the stop check: a stop signalled after it still ends the wait.
        m_ReaderWake.Reset();
        if (Stopping() || m_ReadingThread.StopRequested()) {
            VEMO_TRACE_I(kScope, L"ProcessIncomingMessages(): Server terminated, returning...");
            m_ReaderActive = false;
            return 0;
        }
        for (const SessionPtr& pSession : m_Sessions) {
            StreamSessionPtr pStreamSession = StreamSessionPtr::QueryFrom(pSession.GetPtr());
            if (!pStreamSession) {
                continue;
            }
            vemo::VemoInterfacePtr_T<StreamSocket> pSocket;
            pStreamSession->GetSocket(&pSocket);
            selector.AddReadableSocket(pSocket);
            if (pSocket) {
                sessions.push_back(pStreamSession);
            }
        }
        if (sessions.empty()) {
            m_ReaderActive = false;
            return 0;
        }
    }

    selector.SetWakeEvent(&m_ReaderWake);
    SocketSet ready;
    const uint32_t selected = selector.Select(m_SelectTimeoutMs, &ready);
    vemo::VemoLock lock(m_SessionLock);
    if (selected == SELECT_TIMEOUT) {
        CheckSessionTimeouts(kSessionTimeoutSeconds);
        VEMO_TRACE_I(kScope, L"Stream Session selector timeout, retrying");
        return 1;
    }
    if (selected != SELECT_READY) {
        return 1;
    }
    for (const StreamSessionPtr& pSession : sessions) {
        if (Stopping()) {
            break;
        }
        vemo::VemoInterfacePtr_T<StreamSocket> pSocket;
        pSession->GetSocket(&pSocket);
        if (ready.count(SocketPtr(pSocket.GetPtr())) == 0) {
            continue;
        }
        const uint32_t result = pSession->OnDataAvailable();
        if (result == SOCKET_OK) {
            pSession->SetLastActivity(SecondsClock::Now());
        } else if (result == StreamServerSession::kConnectionEnded) {
            VEMO_TRACE_D(kScope, L"Stream Session connection terminated");
            pSession->Terminate();
        } else {
            VEMO_TRACE_E(kScope, L"Session error: %d", static_cast<int32_t>(result));
        }
    }
    CheckSessionTimeouts(kSessionTimeoutSeconds);
    return 1;
}

}  // namespace Comm
