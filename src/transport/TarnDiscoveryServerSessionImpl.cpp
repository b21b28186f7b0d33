/*
 * Handles the one message a discovery session expects, a hello on the service channel, and answers
 * it with the server's description. Requests that fail a check get no reply, yet the method still
 * returns VEMO_OK. The checks run from cheap to costly: channel and opcode, parsing, protocol
 * version, then authorization by device.
 */
#include "TarnDiscoveryServerSessionImpl.h"

#include "PeerDatagramSize.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"TarnDiscoveryServerSessionImpl";

}  // namespace

TarnDiscoveryServerSessionImpl::TarnDiscoveryServerSessionImpl(vemo::VemoInterface* pServer,
                                                               Comm::DatagramSocket* pSocket,
                                                               const Comm::Socket::Address& peer,
                                                               uint64_t firstDatagramSize)
    : TarnUDPServerSessionImpl(pServer, pSocket, peer, kDiscoveryDatagramSize),
      m_FirstDatagramSize(firstDatagramSize) {}

TarnDiscoveryServerSessionImpl::~TarnDiscoveryServerSessionImpl() {
    VEMO_TRACE_I(kScope, L"TarnDiscoveryServerSessionImpl destroyed");
}

VEMO_RESULT TarnDiscoveryServerSessionImpl::OnCompleteMessage(uint16_t, const uint8_t* pData, uint64_t size,
                                                              const Comm::Socket::Address&, uint8_t channel) {
    // An empty message becomes -1, which no byte value from 0 to 255 can equal, so it fails the
    // opcode test without pData being read.
    const int32_t opcode = (pData != nullptr && size > 0) ? pData[0] : -1;
    if (channel != kServiceChannel || opcode != SERVICE_OP_CODE_HELLO) {
        VEMO_TRACE_W(kScope, L"Invalid channel (%d) or opt (%d) code for received message", channel, opcode);
        return VEMO_OK;
    }
    HelloRequest request;
    if (!request.Parse(pData, size)) {
        return VEMO_OK;
    }
    const std::string intro = "(Discovery) HelloRequest command received from " + DescribePeer();
    if (request.ProtocolVersion < kServerProtocolMinVersion) {
        VEMO_TRACE_E(kScope, L"%S with protocol version less then supported : server = %d serverMin = %d client = %d",
                     intro.c_str(), kServerProtocolVersion, kServerProtocolMinVersion, request.ProtocolVersion);
        return VEMO_OK;
    }
    // Runs before Authorize, so the request's values are also copied for a device that is then
    // ignored.
    CopyRequest(request);
    if (!Authorize(request.DeviceID)) {
        VEMO_TRACE_I(kScope, L"Discovery request from a non-paired device %S - ignored", request.DeviceID.c_str());
        return VEMO_OK;
    }
    VEMO_TRACE_I(kScope, L"%S", intro.c_str());
    uint64_t datagramSize = Host()->GetDatagramSize();
    const uint32_t clientMax = ClampPeerDatagramSize(request.MaxDatagramSize);
    // The smaller side wins. With a server size of 1500 and a clamped client limit of 1200, the
    // reply carries 1200 and this session sends with 1200; with a limit of 4000 the reply carries
    // 1500 and m_TransmitDatagramSize stays as it was.
    if (clientMax < datagramSize) {
        datagramSize = clientMax;
        m_TransmitDatagramSize = clientMax;
    }
    SendHelloResponse(static_cast<uint8_t>(kServerProtocolVersion), static_cast<uint32_t>(datagramSize), true);
    VEMO_TRACE_D(kScope, L"Send ===>> SERVICE_OP_CODE_HELLO");
    return VEMO_OK;
}

}  // namespace tarn
