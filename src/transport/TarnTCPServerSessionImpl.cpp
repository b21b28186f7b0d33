#include "TarnTCPServerSessionImpl.h"

#include <cstring>

#include "TarnServer.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"TarnTCPServerSessionImpl";

static_assert(uint32_t{TARN_SESSION_ENDED} == uint32_t{Comm::StreamServerSession::kConnectionEnded});

// What the stream server is told when a frame cannot be read.
TarnSessionResult ReadFailureResult(uint32_t readResult) {
    switch (readResult) {
    case StreamFlowCtrlProtocol::READ_EMPTY:
        return TARN_SESSION_INVALID_MESSAGE;
    case StreamFlowCtrlProtocol::READ_RETRY:
        return TARN_SESSION_RETRY;
    case StreamFlowCtrlProtocol::READ_FAILED:
        return TARN_SESSION_ENDED;
    default:
        return TARN_SESSION_INVALID_MESSAGE;
    }
}

}  // namespace

TarnTCPServerSessionImpl::TarnTCPServerSessionImpl(vemo::VemoInterface* pServer, Comm::StreamSocket* pSocket,
                                                   const Comm::Socket::Address& peer)
    : TarnServerSessionImpl(pServer, {SERVICE_OP_CODE_HELLO_DIRECT}),
      Comm::StreamServerSession(pSocket),
      m_pPeer(peer.Clone()),
      m_Protocol(kUnadmittedMaxMessageSize) {
    if (pSocket != nullptr) {
        SetServiceSocketOptions(*pSocket, Comm::PosixSocketApi::kLevelTcp, Comm::PosixSocketApi::kOptionTcpNoDelay);
        pSocket->SetDefaultTimeouts();
    }
}

TarnTCPServerSessionImpl::~TarnTCPServerSessionImpl() { VEMO_TRACE_I(kScope, L"TarnTCPServerSessionImpl destroyed"); }

VEMO_RESULT TarnTCPServerSessionImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == Comm::StreamServerSession::IID() || iid == Comm::Session::IID()) {
        *ppInterface = static_cast<Comm::StreamServerSession*>(this);
    } else if (!FindCommonFace(iid, static_cast<vemo::VemoPropertyStorage*>(this), ppInterface)) {
        return VEMO_NO_INTERFACE;
    }
    Acquire();
    return VEMO_OK;
}

void TarnTCPServerSessionImpl::Terminate() {
    NotifyReceivers(TARN_TERMINATE_REASON_ENDED);
    SetTerminated();
    Comm::StreamServerSession::Terminate();
}

bool TarnTCPServerSessionImpl::SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) {
    vemo::VemoLock lock(&m_SendLock);
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pSocket;
    if (GetSocket(&pSocket) != Comm::SOCKET_OK || !pSocket) {
        return true;
    }
    return StreamFlowCtrlProtocol::SendFrame(pSocket, m_SendBuffer, channel, pData, size) !=
           StreamFlowCtrlProtocol::SEND_OK;
}

bool TarnTCPServerSessionImpl::SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) {
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pSocket;
    if (GetSocket(&pSocket) != Comm::SOCKET_OK || !pSocket || pSocket->WaitWritable(0) != Comm::SOCKET_OK) {
        return true;
    }
    return SendMessage(channel, pData, size);
}

Comm::ServerResult TarnTCPServerSessionImpl::OnTimeout() {
    NotifyReceivers(TARN_TERMINATE_REASON_TIMEOUT);
    return Comm::SERVER_OK;
}

Comm::ServerResult TarnTCPServerSessionImpl::OnClosed() {
    NotifyReceivers(TARN_TERMINATE_REASON_ENDED);
    return Comm::SERVER_OK;
}

uint32_t TarnTCPServerSessionImpl::OnDataAvailable() {
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pSocket;
    GetSocket(&pSocket);
    bool complete = false;
    const uint32_t result = m_Protocol.ReadAndProcess(pSocket, &complete);
    if (result != StreamFlowCtrlProtocol::READ_OK) {
        VEMO_TRACE_W(kScope, L"OnDataAvailable(): Failed to read message. ReadAndProcess() returned %d",
                     static_cast<int>(result));
        return ReadFailureResult(result);
    }
    if (!complete) {
        return TARN_SESSION_OK;
    }
    const uint8_t channel = m_Protocol.GetChannel();
    const uint8_t* pData = m_Protocol.GetBody();
    const uint64_t size = m_Protocol.GetLength();
    switch (m_Gate.Route(channel, pData, size)) {
    case ServiceRoute::Drop:
        VEMO_TRACE_D(kScope, L"Message on channel %d dropped before an accepted hello", channel);
        break;
    case ServiceRoute::Deliver:
        DeliverToReceiver(channel, m_Protocol.GetCounter(), pData, static_cast<uint32_t>(size));
        break;
    case ServiceRoute::Handle:
        OnHelloDirect(pData, size);
        break;
    }
    return TARN_SESSION_OK;
}

void TarnTCPServerSessionImpl::SetAdmitted(bool admitted) {
    // A frame is allocated whole from its header: a peer nobody admitted
    // must not get that for 64 MiB.
    m_Protocol.SetMaxMessageSize(admitted ? StreamFlowCtrlProtocol::kDefaultMaxMessageSize
                                          : kUnadmittedMaxMessageSize);
    m_Gate.SetAdmitted(admitted);
}

void TarnTCPServerSessionImpl::OnHelloDirect(const uint8_t* pData, uint64_t size) {
    HelloRequest request;
    if (!request.Parse(pData, size)) {
        return;
    }
    const std::string intro = "HelloRequest command received from " + DescribePeer();
    if (request.ProtocolVersion < kServerProtocolMinVersion) {
        VEMO_TRACE_E(kScope, L"%S with protocol version less then supported : server = %d serverMin = %d client = %d",
                     intro.c_str(), kServerProtocolVersion, kServerProtocolMinVersion, request.ProtocolVersion);
        return;
    }
    VEMO_TRACE_I(kScope, L"%S", intro.c_str());
    SetSessionProperty(TARN_CLIENT_OS, vemo::VemoScopedVariant(request.PlatformInfo.c_str()));
    CopyRequest(request);
    if (!Authorize(request.DeviceID)) {
        SetAdmitted(false);
        const HelloRefused refused;
        SendMessage(kServiceChannel, refused.GetData(), static_cast<uint32_t>(refused.GetSize()));
        VEMO_TRACE_I(kScope, L"TarnUDPServerSessionImpl::OnCompleteMessage: connection refused as unauthorized");
        return;
    }
    SetAdmitted(true);
    SendHelloResponse(static_cast<uint8_t>(kServerProtocolVersion), 0, false);
}

VEMO_RESULT TarnTCPServerSessionImpl::SetSessionProperty(const wchar_t* name, const vemo::VemoVariant& value) {
    return SetProperty(name, value);
}

VEMO_RESULT TarnTCPServerSessionImpl::GetSessionProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    return GetProperty(name, pValue);
}

std::string TarnTCPServerSessionImpl::DescribePeer() { return m_pPeer ? Comm::Socket::IPv4Address(*m_pPeer).ToString() : std::string(); }

}  // namespace tarn
