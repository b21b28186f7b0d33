#include "DatagramServer.h"

#include "DatagramHeader.h"
#include "SecondsClock.h"
#include "Selector.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace Comm {

namespace {

constexpr const wchar_t* kScope = L"Comm::DatagramServer";
typedef vemo::VemoInterfacePtr_T<DatagramServerSession> DatagramSessionPtr;

}  // namespace

DatagramServer::DatagramServer(DatagramSocket* pSocket, uint32_t receiveBufferBytes, size_t maxSessions,
                               int64_t sessionTimeoutSeconds)
    : m_pSocket(pSocket),
      m_ReceiveBufferBytes(receiveBufferBytes),
      m_MaxSessions(maxSessions),
      m_SessionTimeoutSeconds(sessionTimeoutSeconds) {}

uint32_t DatagramServer::GetSocket(DatagramSocket** ppSocket) {
    return HandOutSocket(m_pSocket, ppSocket);
}

void DatagramServer::ReleaseSocket() { m_pSocket.Reset(); }

ServerResult DatagramServer::AcceptConnections() {
    std::vector<uint8_t> buffer(m_ReceiveBufferBytes);
    // The loop keeps its own references: the owner may release the sockets.
    const vemo::VemoInterfacePtr_T<DatagramSocket> pSocket = m_pSocket;
    const vemo::VemoInterfacePtr_T<DatagramSocket> pBroadcast = m_pBroadcastSocket;
    Selector selector;
    selector.AddReadableSocket(pSocket);
    if (pBroadcast) {
        selector.AddReadableSocket(pBroadcast);
    }
    selector.SetWakeEvent(&m_StopWake);
    SocketSet ready;
    ServerResult last = SERVER_OK;
    for (;;) {
        vemo::VemoLock lock(m_SessionLock);
        if (Stopping()) {
            break;
        }
        const uint32_t selected = selector.Select(kSelectTimeoutMs, &ready);
        if (selected == SELECT_TIMEOUT) {
            ProcessIdleSessions();
        } else if (selected == SELECT_FAILED || selected == SELECT_NONE_MARKED) {
            VEMO_TRACE_I(kScope, L"AcceptConnections err=%d", static_cast<int32_t>(selected));
        } else if (selected == SELECT_READY && !Stopping()) {
            last = SERVER_OK;
            if (ready.count(SocketPtr(pSocket.GetPtr())) != 0) {
                last = ProcessIncomingMessages(*pSocket, buffer.data());
            }
            if (pBroadcast && ready.count(SocketPtr(pBroadcast.GetPtr())) != 0 && !Stopping()) {
                const ServerResult result = ProcessIncomingMessages(*pSocket, buffer.data(), pBroadcast);
                last = last == SERVER_OK ? result : last;
            }
            if (last == SERVER_CLIENT_DISCONNECTED) {
                VEMO_TRACE_D(kScope, L"DatagramServer::AcceptConnections() - client disconnected");
            }
        }
        CheckSessionTimeouts(m_SessionTimeoutSeconds);
        if (last != SERVER_OK && last != SERVER_SESSION_NOT_CREATED && last != SERVER_CLIENT_DISCONNECTED) {
            return last;
        }
    }
    return last;
}

void DatagramServer::ProcessIdleSessions() {
    const int64_t now = SecondsClock::Now();
    for (const SessionPtr& pSession : m_Sessions) {
        const DatagramSessionPtr pDatagramSession = DatagramSessionPtr::QueryFrom(pSession.GetPtr());
        if (pDatagramSession && now - pSession->GetLastActivity() < m_SessionTimeoutSeconds) {
            pDatagramSession->ProcessIdle();
        }
    }
}

DatagramSessionPtr DatagramServer::FindSession(const Socket::Address& peer) {
    for (const SessionPtr& pSession : m_Sessions) {
        if (pSession->GetPeerAddress() == peer) {
            return DatagramSessionPtr::QueryFrom(pSession.GetPtr());
        }
    }
    return DatagramSessionPtr();
}

ServerResult DatagramServer::ProcessIncomingMessages(DatagramSocket& socket, uint8_t* pBuffer,
                                                     DatagramSocket* pReceiving) {
    Socket::Address sender;
    size_t received = 0;
    const uint32_t result = (pReceiving != nullptr ? *pReceiving : socket)
                                .ReceiveFrom(pBuffer, m_ReceiveBufferBytes, &sender, &received);
    VEMO_RETURN_IF_FALSE(kScope, !Stopping(), SERVER_TERMINATED,
                         L"ProcessIncomingMessages(): Server terminated, returning...");

    DatagramSessionPtr pSession = FindSession(sender);
    if (received == 0) {
        // For UDP a reset means the peer's port is closed.
        if ((result == SOCKET_CONNECTION_ABORTED || result == SOCKET_CONNECTION_RESET) && pSession) {
            pSession->Terminate();
            return SERVER_CLIENT_DISCONNECTED;
        }
        return SERVER_OK;
    }

    if (!pSession) {
        if (m_Sessions.size() >= m_MaxSessions) {
            VEMO_TRACE_E(kScope, L"Exceeded maximum number of simultaneous connections");
            return SERVER_OK;
        }
        if (!tarn::DatagramHeader::MayOpenSession(pBuffer, received)) {
            VEMO_TRACE_I(kScope,
                         L"New session is not created for %S. Didn't receive Hello Request from the client yet.",
                         sender.Describe().c_str());
            return SERVER_OK;
        }
        SessionPtr pCreated;
        // The session keeps the address in its own class, which prints as address:port.
        const Socket::IPv4Address peer(sender);
        OnCreateSession(&pCreated, peer, &socket, pBuffer, static_cast<uint32_t>(received));
        pSession = DatagramSessionPtr::QueryFrom(pCreated.GetPtr());
        if (!pSession) {
            VEMO_TRACE_E(kScope, L"Failed to create session");
            return SERVER_SESSION_NOT_CREATED;
        }
        VEMO_TRACE_I(kScope, L"New session created");
        pSession->SetLastActivity(SecondsClock::Now());
        if (RegisterSession(pSession) != SERVER_OK) {
            VEMO_TRACE_E(kScope, L"Failed to register session");
            return SERVER_ALREADY_REGISTERED;
        }
    }

    pSession->SetLastActivity(SecondsClock::Now());
    pSession->OnDataAvailable(pBuffer, static_cast<uint32_t>(received), pSession->GetPeerAddress());
    return SERVER_OK;
}

}  // namespace Comm
