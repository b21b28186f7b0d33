#include "TarnUDPServerSessionImpl.h"

#include <algorithm>
#include <cstdio>

#include "DatagramHeader.h"
#include "PeerDatagramSize.h"
#include "ProbeChecksum.h"
#include "ProfileNetwork.h"
#include "TarnServer.h"
#include "TraceAdapter.h"
#include "WideFormatter.h"

namespace tarn {

namespace {

// Set while the calling thread sends a message that must not wait for room.
// The protocol calls back on the sender's thread; resends of other threads
// keep waiting.
thread_local bool t_bSendWithoutWait = false;

constexpr const wchar_t* kScope = L"TarnUDPServerSessionImpl";
constexpr uint32_t kInitialProtocolVersion = 1;
constexpr const wchar_t* kProfileNetworkOption = L"ProfileNetwork";

// What a peer nobody admitted can make the session hold: a profiling run's
// probes (about 130 KiB together) still fit while one of them is lost.
FlowCtrlProtocol::ReceiveLimits UnadmittedLimits() {
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = TarnServerSessionImpl::kUnadmittedMaxMessageSize;
    limits.maxSlotBytes = 256 * 1024;
    limits.maxSlotEntries = 64;
    limits.maxTotalBytes = 256 * 1024;
    return limits;
}

std::wstring Widen(const std::string& text) {
    std::wstring wide;
    vemo::AppendUtf8AsWide(wide, text.data(), text.size());
    return wide;
}

std::string Hex2(uint8_t high, uint8_t low) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02X%02X", high, low);
    return text;
}

}  // namespace

TarnUDPServerSessionImpl::TarnUDPServerSessionImpl(vemo::VemoInterface* pServer, Comm::DatagramSocket* pSocket,
                                                   const Comm::Socket::Address& peer, uint32_t datagramSize,
                                                   Sleeper sleeper, bool segmentation)
    : TarnServerSessionImpl(pServer, {SERVICE_OP_CODE_HELLO_DIRECT, SERVICE_OP_CODE_PROFILING_DOWNSTREAM,
                                      SERVICE_OP_CODE_PROFILING_ACK, SERVICE_OP_CODE_PROFILING_NACK}),
      Comm::DatagramServerSession(peer),
      m_TransmitDatagramSize(datagramSize),
      m_ReceiveDatagramSize(TARN_MIN_DATAGRAM_SIZE),
      m_pSocket(pSocket),
      m_Segmenter(segmentation) {
    if (datagramSize < TARN_MIN_DATAGRAM_SIZE) {
        VEMO_TRACE_E(kScope,
                     L"Configuration Error: DatagramSize setting smaller than minimum MSS: %u resetting the "
                     L"DatagramSize to max MSS: %u",
                     TARN_MIN_DATAGRAM_SIZE, TARN_MAX_DATAGRAM_SIZE);
        m_TransmitDatagramSize = TARN_MAX_DATAGRAM_SIZE;
    }
    m_pProtocol = std::make_unique<FlowCtrlProtocol>(kInitialProtocolVersion);
    m_pProtocol->SetReceiveLimits(UnadmittedLimits());
    if (m_pSocket) {
        m_pSocket->SetDefaultTimeouts();
    }
    const uint64_t serverDatagramSize = Host() != nullptr ? Host()->GetDatagramSize() : TARN_MAX_DATAGRAM_SIZE;
    m_pProfiler = std::make_unique<DatagramProfiler>(*this, serverDatagramSize, std::move(sleeper));
    m_pProfiler->Start();
}

TarnUDPServerSessionImpl::~TarnUDPServerSessionImpl() {
    if (m_pProfiler) {
        VEMO_TRACE_D(kScope, L"Waiting for the profiling thread to stop...");
        m_pProfiler->Stop();
        m_pProfiler.reset();
    }
    VEMO_TRACE_I(kScope, L"TarnUDPServerSessionImpl destroyed");
    m_pProtocol.reset();
    m_pSocket.Reset();
}

VEMO_RESULT TarnUDPServerSessionImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == Comm::DatagramServerSession::IID() || iid == Comm::Session::IID()) {
        *ppInterface = static_cast<Comm::DatagramServerSession*>(this);
    } else if (!FindCommonFace(iid, static_cast<vemo::VemoPropertyStorage*>(this), ppInterface)) {
        return VEMO_NO_INTERFACE;
    }
    Acquire();
    return VEMO_OK;
}

void TarnUDPServerSessionImpl::UpgradeProtocol(uint32_t version) { m_pProtocol->UpgradeProtocol(version); }

void TarnUDPServerSessionImpl::Terminate() {
    NotifyReceivers(TARN_TERMINATE_REASON_ENDED);
    SetTerminated();
    Comm::DatagramServerSession::Terminate();
}

bool TarnUDPServerSessionImpl::SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) {
    const uint32_t maxFragmentSize = static_cast<uint32_t>(m_TransmitDatagramSize.load());
    return m_pProtocol->SendMessage(pData, size, maxFragmentSize, channel, this) != VEMO_OK;
}

bool TarnUDPServerSessionImpl::SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) {
    const bool outer = t_bSendWithoutWait;
    t_bSendWithoutWait = true;
    const bool failed = SendMessage(channel, pData, size);
    t_bSendWithoutWait = outer;
    return failed;
}

void TarnUDPServerSessionImpl::SetAcceptOutOfOrder(bool accept) { m_pProtocol->SetAcceptOutOfOrder(accept); }

Comm::ServerResult TarnUDPServerSessionImpl::OnTimeout() {
    NotifyReceivers(TARN_TERMINATE_REASON_TIMEOUT);
    return Comm::SERVER_OK;
}

Comm::ServerResult TarnUDPServerSessionImpl::OnClosed() { return Comm::SERVER_OK; }

Comm::ServerResult TarnUDPServerSessionImpl::ProcessIdle() {
    m_pProtocol->ProcessGaps(this);
    return Comm::SERVER_OK;
}

uint32_t TarnUDPServerSessionImpl::OnDataAvailable(const uint8_t* pDatagram, uint32_t size,
                                                   const Comm::Socket::Address& sender) {
    const VEMO_RESULT result = m_pProtocol->ProcessReceived(pDatagram, size, sender, this, this);
    if (result != VEMO_OK) {
        VEMO_TRACE_W(kScope, L"Invalid message received");
        return TARN_SESSION_INVALID_MESSAGE;
    }
    return TARN_SESSION_OK;
}

Comm::TransportResult TarnUDPServerSessionImpl::SendTo(const uint8_t* pData, uint32_t size) {
    return SendDatagram(pData, size);
}

Comm::TransportResult TarnUDPServerSessionImpl::WaitForRoom() {
    if (t_bSendWithoutWait) {
        return Comm::SOCKET_WOULD_BLOCK;
    }
    const Comm::TransportResult waited = m_pSocket->WaitWritable(m_pSocket->GetSendTimeout());
    if (waited != Comm::SOCKET_OK) {
        return waited == Comm::SOCKET_CONNECTION_TIMEOUT ? Comm::SOCKET_CONNECTION_TIMEOUT : Comm::SOCKET_INVALID_ARGUMENT;
    }
    return Comm::SOCKET_OK;
}

Comm::TransportResult TarnUDPServerSessionImpl::SendDatagram(const uint8_t* pDatagram, size_t length) {
    if (!m_pSocket) {
        return Comm::SOCKET_NOT_INITIALIZED;
    }
    // A datagram the socket has room for leaves at once; only one that
    // would block waits until the socket is writable. A wait before every
    // datagram cost a system call on each one of the session's sends.
    size_t sent = 0;
    const Comm::TransportResult result =
        m_pSocket->SendTo(pDatagram, length, GetPeerAddress(), &sent, Comm::PosixSocketApi::kFlagDontWait);
    if (result != Comm::SOCKET_WOULD_BLOCK) {
        return result;
    }
    const Comm::TransportResult room = WaitForRoom();
    if (room != Comm::SOCKET_OK) {
        return room;
    }
    return m_pSocket->SendTo(pDatagram, length, GetPeerAddress(), &sent);
}

Comm::TransportResult TarnUDPServerSessionImpl::SendSegments(const uint8_t* pData, size_t length,
                                                             uint16_t segmentSize) {
    if (!m_pSocket) {
        return Comm::SOCKET_NOT_INITIALIZED;
    }
    size_t sent = 0;
    const Comm::TransportResult result = m_pSocket->SendSegmentedTo(pData, length, segmentSize, GetPeerAddress(),
                                                                    &sent, Comm::PosixSocketApi::kFlagDontWait);
    if (result != Comm::SOCKET_WOULD_BLOCK) {
        return result;
    }
    const Comm::TransportResult room = WaitForRoom();
    if (room != Comm::SOCKET_OK) {
        return room;
    }
    return m_pSocket->SendSegmentedTo(pData, length, segmentSize, GetPeerAddress(), &sent);
}

VEMO_RESULT TarnUDPServerSessionImpl::SendControlMessage(const uint8_t* pDatagram, uint32_t length) {
    return SendDatagram(pDatagram, length);
}

VEMO_RESULT TarnUDPServerSessionImpl::OnFragmentReady(const uint8_t* pDatagram, uint32_t length, bool moreFragments) {
    std::lock_guard<std::mutex> lock(m_SegmentLock);
    return m_Segmenter.Add(pDatagram, length, moreFragments, *this);
}

void TarnUDPServerSessionImpl::SetMaxFragmentSize(uint64_t size) { m_TransmitDatagramSize = size; }

VEMO_RESULT TarnUDPServerSessionImpl::SetSessionProperty(const wchar_t* name, const vemo::VemoVariant& value) {
    return SetProperty(name, value);
}

VEMO_RESULT TarnUDPServerSessionImpl::GetSessionProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    return GetProperty(name, pValue);
}

std::string TarnUDPServerSessionImpl::DescribePeer() { return Comm::Socket::IPv4Address(GetPeerAddress()).ToString(); }

void TarnUDPServerSessionImpl::OnPropertyChanged(const wchar_t* name) {
    if (name == nullptr || !m_pProtocol) {
        return;
    }
    const std::wstring changed = name;
    void (FlowCtrlProtocol::*setter)(uint16_t) = nullptr;
    if (changed == TARN_DGRAM_INTERVAL) {
        setter = &FlowCtrlProtocol::SetDGramInterval;
    } else if (changed == TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD) {
        setter = &FlowCtrlProtocol::SetDGramLostMsgCountThreshold;
    } else if (changed == TARN_DGRAM_DECISION_THRESHOLD) {
        setter = &FlowCtrlProtocol::SetDGramDecisionThreshold;
    } else {
        return;
    }
    vemo::VemoScopedVariant value;
    if (GetProperty(name, &value) == VEMO_OK) {
        (m_pProtocol.get()->*setter)(static_cast<uint16_t>(vemo::VariantToInt64(&value) & 0xFFFF));
    }
}

VEMO_RESULT TarnUDPServerSessionImpl::OnCompleteMessage(uint16_t messageId, const uint8_t* pData, uint64_t size,
                                                        const Comm::Socket::Address&, uint8_t channel) {
    switch (m_Gate.Route(channel, pData, size)) {
    case ServiceRoute::Drop:
        VEMO_TRACE_D(kScope, L"Message on channel %d dropped before an accepted hello", channel);
        return VEMO_OK;
    case ServiceRoute::Deliver:
        DeliverToReceiver(channel, messageId, pData, static_cast<uint32_t>(size));
        return VEMO_OK;
    case ServiceRoute::Handle:
        break;
    }
    switch (pData[0]) {
    case SERVICE_OP_CODE_HELLO_DIRECT:
        OnHelloDirect(pData, size);
        break;
    case SERVICE_OP_CODE_PROFILING_DOWNSTREAM:
        OnProfilingRequest(pData, size);
        break;
    case SERVICE_OP_CODE_PROFILING_ACK:
        OnProfilingAck(pData, size);
        break;
    case SERVICE_OP_CODE_PROFILING_NACK:
        VEMO_TRACE_D(kScope, L"Received <<=== SERVICE_OP_CODE_PROFILING_NACK");
        VEMO_TRACE_E(kScope, L"Server received Profiling NACK");
        break;
    default:
        break;
    }
    return VEMO_OK;
}

void TarnUDPServerSessionImpl::SetAdmitted(bool admitted) {
    m_pProtocol->SetReceiveLimits(admitted ? FlowCtrlProtocol::ReceiveLimits{} : UnadmittedLimits());
    m_Gate.SetAdmitted(admitted);
}

void TarnUDPServerSessionImpl::OnHelloDirect(const uint8_t* pData, uint64_t size) {
    VEMO_TRACE_D(kScope, L"Received <<=== SERVICE_OP_CODE_HELLO_DIRECT");
    HelloRequest request;
    if (!request.Parse(pData, size)) {
        return;
    }
    SetSessionProperty(TARN_CLIENT_OS, vemo::VemoScopedVariant(request.PlatformInfo.c_str()));
    const std::wstring intro = L"HelloRequest command received from " + Widen(DescribePeer());
    const int32_t version = request.ProtocolVersion;
    if (version < kServerProtocolMinVersion || request.ProtocolMinVersion > kServerProtocolVersion) {
        VEMO_TRACE_E(kScope, L"%s with protocol version less then supported : server =%d serverMin = %d client = %d",
                     intro.c_str(), kServerProtocolVersion, kServerProtocolMinVersion, version);
        return;
    }
    const uint32_t negotiated = static_cast<uint32_t>(std::min(version, kServerProtocolVersion));
    UpgradeProtocol(negotiated);
    CopyRequest(request);

    if (!Authorize(request.DeviceID)) {
        SetAdmitted(false);
        UpgradeProtocol(negotiated);
        const HelloRefused refused;
        SendMessage(kServiceChannel, refused.GetData(), static_cast<uint32_t>(refused.GetSize()));
        VEMO_TRACE_I(kScope, L"%s TarnUDPServerSessionImpl::OnCompleteMessage: connection refused as unauthorized",
                     intro.c_str());
        VEMO_TRACE_D(kScope, L"Send ===>> SERVICE_OP_CODE_CONNECTION_REFUSED");
        return;
    }

    const uint32_t clientMax = ClampPeerDatagramSize(request.MaxDatagramSize);
    vemo::VemoScopedVariant profiled;
    const wchar_t* text;
    if (GetSessionProperty(kProfileNetworkOption, &profiled) == VEMO_OK && profiled.type == vemo::VEMO_VARIANT_BOOL &&
        profiled.boolValue) {
        m_TransmitDatagramSize = clientMax;
        text = L" - datagram profiling completed - using maximum fragment size of Tx: ";
    } else {
        m_ReceiveDatagramSize = TARN_MAX_DATAGRAM_SIZE;
        const uint64_t serverSize = Host() != nullptr ? Host()->GetDatagramSize() : TARN_MAX_DATAGRAM_SIZE;
        if (clientMax < serverSize) {
            m_TransmitDatagramSize = clientMax;
        }
        text = L" - no datagram profiling - using fragment size of Tx: ";
    }
    VEMO_TRACE_I(kScope, L"%s%s%llu", intro.c_str(), text,
                 static_cast<unsigned long long>(m_TransmitDatagramSize.load()));

    SetAdmitted(true);
    const uint32_t receiveSize = static_cast<uint32_t>(m_ReceiveDatagramSize.load());
    SendHelloResponse(static_cast<uint8_t>(negotiated), receiveSize, false);
    VEMO_TRACE_D(kScope, L"Send ===>> SERVICE_OP_CODE_HELLO (max rx datagram size: %d)", receiveSize);
}

void TarnUDPServerSessionImpl::OnProfilingRequest(const uint8_t* pData, uint64_t size) {
    VEMO_TRACE_D(kScope, L"Received <<=== SERVICE_OP_CODE_PROFILING_DOWNSTREAM");
    ProfileNetworkDownStream probe;
    if (!probe.Parse(pData, size)) {
        return;
    }
    const std::string intro = "ProfileNetwork request command received from " + DescribePeer();
    if (probe.ProtocolVersion < kServerProtocolMinVersion) {
        VEMO_TRACE_E(kScope, L"%S with protocol version less then supported : server = %d serverMin = %d client = %d",
                     intro.c_str(), kServerProtocolVersion, kServerProtocolMinVersion, probe.ProtocolVersion);
        return;
    }
    if (Host() == nullptr) {
        return;
    }
    if (Host()->HasTcpServer()) {
        m_ReceiveDatagramSize = TARN_MAX_DATAGRAM_SIZE;
        const ProfileNetworkNack nack(probe.SeqNum, TARN_MAX_DATAGRAM_SIZE);
        SendMessage(kServiceChannel, nack.GetData(), static_cast<uint32_t>(nack.GetSize()));
        return;
    }
    if (!Host()->HasUdpServer()) {
        return;
    }

    // The probe's length comes from its own field; only bytes received are read.
    const int64_t length = static_cast<int64_t>(probe.MaxDatagramSize) - int64_t{DatagramHeader::kSize};
    if (length < static_cast<int64_t>(kProbeChecksumBytes) || static_cast<uint64_t>(length) > size) {
        VEMO_TRACE_E(kScope, L"Profiling request checksum failed - payload size: %u- received: %llu bytes",
                     probe.MaxDatagramSize, static_cast<unsigned long long>(size));
        return;
    }
    if (!probe.VerifyChecksum(pData, static_cast<size_t>(length))) {
        const uint16_t expected = probe.ComputeChecksum(pData, static_cast<size_t>(length) - kProbeChecksumBytes);
        VEMO_TRACE_E(kScope, L"Profiling request checksum failed - payload size: %u- received: 0x%S expected: 0x%S",
                     probe.MaxDatagramSize, Hex2(pData[length - 2], pData[length - 1]).c_str(),
                     Hex2(static_cast<uint8_t>(expected >> 8), static_cast<uint8_t>(expected & 0xFF)).c_str());
        return;
    }

    const uint32_t seqNum = probe.SeqNum;
    const uint32_t maxSize = ClampPeerDatagramSize(probe.MaxDatagramSize);
    std::wstring text = Widen(intro);
    bool newRun = false;
    if (seqNum != m_LastProfilingSeqNum) {
        m_TransmitDatagramSize = TARN_MAX_DATAGRAM_SIZE;
        m_ReceiveDatagramSize = maxSize;
        m_LastProfilingSeqNum = seqNum;
        text += vemo::FormatWide(L" Profiling Seq#: %u max rx fragment size: %u", seqNum, maxSize);
        newRun = true;
    } else if (maxSize > m_ReceiveDatagramSize) {
        const uint64_t old = m_ReceiveDatagramSize;
        text += vemo::FormatWide(L" Profiling Seq#: %uChange max rx fragment size to: %u was: %llu", seqNum, maxSize,
                                 static_cast<unsigned long long>(old));
        m_ReceiveDatagramSize = maxSize;
    }
    VEMO_TRACE_D(kScope, L"%s", text.c_str());
    const ProfileNetworkAck ack(seqNum, static_cast<uint32_t>(m_ReceiveDatagramSize.load()));
    SendMessage(kServiceChannel, ack.GetData(), static_cast<uint32_t>(ack.GetSize()));
    VEMO_TRACE_D(kScope, L"Send ===>> SERVICE_OP_CODE_PROFILING_ACK");
    if (newRun) {
        m_pProfiler->Request(seqNum);
    }
}

void TarnUDPServerSessionImpl::OnProfilingAck(const uint8_t* pData, uint64_t size) {
    VEMO_TRACE_D(kScope, L"Received <<=== SERVICE_OP_CODE_PROFILING_ACK");
    ProfileNetworkAck ack;
    if (!ack.Parse(pData, size)) {
        return;
    }
    const uint32_t received = ClampPeerDatagramSize(ack.MaxRecDatagramSize);
    if (received > m_TransmitDatagramSize) {
        m_TransmitDatagramSize = received;
    }
    m_pProfiler->Acknowledge(ack.SeqNum);
}

}  // namespace tarn
