/*
 * Binds and listens on one port, builds a session for each connection the accept loop hands over,
 * and picks one to end when a newcomer finds no place. Start stores the connect callback before
 * the loop runs. OnCreateSession asks that callback for a data callback, and without one there is
 * no session. Stop goes the other way: loop, listening socket, sessions, then the callback
 * pointer. m_Lock guards the running flag and the callback, which the caller and the listener
 * thread share.
 */
#include "HTTPServerImpl.h"

#include "TraceAdapter.h"
#include "Url.h"
#include "VemoLock.h"

namespace tarn {

namespace {
constexpr const wchar_t* kScope = L"HTTPServerImpl";
}

HTTPServerImpl::HTTPServerImpl() : HTTPServerImpl(Options{}) {}

HTTPServerImpl::HTTPServerImpl(Options options)
    : Comm::ServiceLoop<Comm::StreamServer, Comm::StreamSocket>(new Comm::StreamSocket(), kReceiveBufferBytes,
                                                                 kMaxSessions),
      m_Options(std::move(options)) {}

// Stopped here, while the members and overrides the listener thread uses still exist. After an
// earlier Stop this only returns kNotRunning.
HTTPServerImpl::~HTTPServerImpl() { Stop(); }

VEMO_RESULT HTTPServerImpl::Start(uint16_t port, OnClientConnectCallback* pCallback) {
    vemo::VemoLock lock(m_Lock);
    if (m_ServiceRunning) {
        return kAlreadyRunning;
    }
    const int32_t on = 1;
    // Must come before Bind: otherwise a restart on the same port can fail while old connections
    // linger in the system.
    m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReuseAddress, &on,
                            sizeof(on));
    Comm::Url url;
    url.Init(m_Options.host, "tcp", port);
    url.port = port;
    if (m_pSocket->Bind(url) != Comm::SOCKET_OK || m_pSocket->Listen(kListenBacklog) != Comm::SOCKET_OK) {
        m_pSocket->Close();
        return kBindFailed;
    }
    Comm::Socket::Address bound;
    // With port 0 the system picks a free one, so the real number is read back from the socket.
    m_Port = m_pSocket->GetLocalAddress(bound) == Comm::SOCKET_OK ? bound.GetPort() : port;
    // Set before the loop starts, since the first connection may come at once and OnCreateSession
    // refuses it without a callback.
    m_pConnectCallback = pCallback;
    if (StartLoop() != VEMO_OK) {
        m_pSocket->Close();
        m_pConnectCallback = nullptr;
        return kBindFailed;
    }
    m_ServiceRunning = true;
    return VEMO_OK;
}

VEMO_RESULT HTTPServerImpl::Stop() {
    {
        vemo::VemoLock lock(m_Lock);
        if (!m_ServiceRunning) {
            return kNotRunning;
        }
        // Cleared under the lock, so of two Stop calls at once only one goes on to end the loop.
        m_ServiceRunning = false;
    }
    // Outside the lock: the listener thread takes it for every connection.
    StopLoop();
    m_pSocket->Close();
    // The accept loop has ended by now, so it adds no session behind this call. Sessions keep
    // their own copy of the callback pointer, so the callback object must live at least until Stop
    // returns.
    EndSessions();
    vemo::VemoLock lock(m_Lock);
    m_pConnectCallback = nullptr;
    return VEMO_OK;
}

void HTTPServerImpl::EndSessions() {
    vemo::VemoLock lock(m_SessionLock);
    for (const Comm::SessionPtr& pSession : m_Sessions) {
        pSession->Terminate();
    }
    CheckSessionTimeouts(kSessionTimeoutSeconds);
}

HTTPServer::OnClientConnectCallback* HTTPServerImpl::GetConnectCallback() {
    vemo::VemoLock lock(m_Lock);
    return m_pConnectCallback;
}

uint32_t HTTPServerImpl::OnCreateSession(Comm::Session** ppSession, const Comm::Socket::Address&,
                                         Comm::Socket* pSocket, const uint8_t*, uint32_t) {
    if (ppSession == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppSession = nullptr;
    auto pStream = vemo::VemoInterfacePtr_T<Comm::StreamSocket>::QueryFrom(pSocket);
    OnClientConnectCallback* pCallback = GetConnectCallback();
    if (!pStream || pCallback == nullptr) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerImpl::OnCreateSession: failed to create HTTP session");
        return Comm::SERVER_SESSION_NOT_CREATED;
    }
    vemo::VemoInterfacePtr_T<HTTPServerSessionImpl> pSession =
        new HTTPServerSessionImpl(pStream, pCallback, GetReadBufferSize(), m_Options.clock);
    HTTPServer::Session::SessionDataCallback* pData = pCallback->OnClientConnected(pSession);
    if (pData == nullptr) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerImpl::OnCreateSession: failed to create HTTP session");
        return Comm::SERVER_SESSION_NOT_CREATED;
    }
    // Set before the session is handed out: OnDataAvailable closes a session that has no data
    // callback. Detach below passes the reference held here to the caller.
    pSession->SetDataCallback(pData);
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu created",
                 static_cast<unsigned long long>(pSession->GetSessionId()));
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerImpl::OnCreateSession: TCP session created");
    *ppSession = static_cast<Comm::StreamServerSession*>(pSession.Detach());
    return VEMO_OK;
}

bool HTTPServerImpl::ReleaseSessionForNewcomer() {
    HTTPServerSessionImpl* pIdlest = nullptr;
    int64_t idleSince = 0;
    for (const Comm::SessionPtr& pSession : m_Sessions) {
        if (pSession->IsTerminated()) {
            return true;  // the sweep that follows frees its place
        }
        auto pHttp = vemo::VemoInterfacePtr_T<HTTPServerSessionImpl>::QueryFrom(pSession.GetPtr());
        int64_t since = 0;
        // Smallest time wins: of 100, 40 and 70 the session at 40 is taken. The null test lets the
        // first candidate in, as idleSince starts at 0.
        if (pHttp && pHttp->IsIdleBetweenRequests(&since) && (pIdlest == nullptr || since < idleSince)) {
            pIdlest = pHttp.GetPtr();
            idleSince = since;
        }
    }
    // Sessions in the middle of a request, or not yet answered once, are never given up for a
    // newcomer.
    if (pIdlest == nullptr) {
        return false;
    }
    VEMO_TRACE_I(kScope, L"tarn::HTTPServerImpl: Session %llu closed for a new connection: all places taken",
                 static_cast<unsigned long long>(pIdlest->GetSessionId()));
    pIdlest->Terminate();
    return true;
}

}  // namespace tarn
