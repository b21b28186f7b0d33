#include "FlowCtrlProtocol.h"

#include <optional>

#include "HighPrecisionClock.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"FlowCtrlProtocol";

FlowCtrlProtocol::Clock OrSystemClock(FlowCtrlProtocol::Clock clock) {
    return clock ? std::move(clock) : FlowCtrlProtocol::Clock(vemo::HighPrecisionClock);
}

}  // namespace

FlowCtrlProtocol::FlowCtrlProtocol(uint32_t version, Clock clock)
    : m_Receiver(version, OrSystemClock(clock)), m_Sender(version, OrSystemClock(clock)) {}

FlowCtrlProtocol::~FlowCtrlProtocol() = default;

void FlowCtrlProtocol::UpgradeProtocol(uint32_t version) {
    VEMO_TRACE_D(kScope, L"UpgradeProtocol(%d)", static_cast<int>(version));
    vemo::VemoLock receive(m_Receiver.Lock());
    vemo::VemoLock send(m_Sender.Lock());
    if (version == m_Receiver.GetVersion()) {
        return;
    }
    m_Receiver.Reset(version, m_Receiver.GetAcceptOutOfOrder(), version >= 3);
    m_Sender.Upgrade(version);
}

VEMO_RESULT FlowCtrlProtocol::ProcessReceived(const uint8_t* datagram, uint32_t length,
                                              const Comm::Socket::Address& sender,
                                              ProcessIncomingCallback* pIncoming,
                                              ProcessOutgoingCallback* pOutgoing) {
    const std::optional<DatagramHeader> header = DatagramHeader::Read(datagram, length);
    // Every fragment lies inside its message.
    if (!header || !header->FragmentInsideMessage()) {
        return VEMO_INVALID_ARG;
    }
    const uint8_t* fragment = datagram + DatagramHeader::kSize;
    if (header->channel == kControlChannel) {
        if (const std::optional<VEMO_RESULT> taken = m_Sender.ProcessControlMessage(*header, fragment, pOutgoing)) {
            return *taken;
        }
    }
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pIncoming);
    return m_Receiver.ReceiveFragment(*header, fragment, sender, pIncoming, m_Sender.GetMaxFragmentSize());
}

}  // namespace tarn
