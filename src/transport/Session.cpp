#include "Session.h"

#include "SecondsClock.h"
#include "TraceAdapter.h"

namespace Comm {

namespace {

std::shared_ptr<Socket::Address> PeerOf(StreamSocket* pSocket) {
    if (pSocket != nullptr && pSocket->GetPeerAddress() != nullptr) {
        return pSocket->GetPeerAddress();
    }
    return std::make_shared<Socket::Address>();
}

}  // namespace

Session::Session(const Socket::Address& peer) : m_pPeerAddress(peer.Clone()), m_LastActivity(SecondsClock::Now()) {}

Session::~Session() { VEMO_TRACE_D(L"Comm::Session", L"Session destroyed"); }

void Session::Terminate() { m_Terminated.store(true); }

bool Session::IsTerminated() { return m_Terminated.load(); }

StreamServerSession::StreamServerSession(StreamSocket* pSocket) : Session(*PeerOf(pSocket)), m_pSocket(pSocket) {}

uint32_t StreamServerSession::GetSocket(StreamSocket** ppSocket) {
    return HandOutSocket(m_pSocket, ppSocket);
}

}  // namespace Comm
