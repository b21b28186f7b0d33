#pragma once

#include <cstdint>

#include "FlowCtrlReceiver.h"
#include "FlowCtrlSender.h"
#include "SocketAddress.h"
#include "VemoResult.h"

namespace tarn {

// The message layer of a UDP session: numbers each outgoing message per slot,
// cuts it into datagrams, reassembles incoming datagrams into messages and
// hands them upwards in id order, skips what never arrives and, in version 3,
// repairs losses through missing-data requests on the control channel and
// lowers the fragment size when large messages are lost more often.
//
// The face over the two sides, each under a lock of its own: the receive
// side (FlowCtrlReceiver) and the send side (FlowCtrlSender). Each datagram
// starts with a DatagramHeader; a control-channel datagram under version 3
// is a request for the send side, every other one data for the receive side.
class FlowCtrlProtocol {
public:
    using ProcessIncomingCallback = FlowCtrlReceiver::ProcessIncomingCallback;
    using ProcessOutgoingCallback = FlowCtrlSender::ProcessOutgoingCallback;
    using ReceiveLimits = FlowCtrlReceiver::ReceiveLimits;

    // Time in 100 ns ticks; tests pass a fake one.
    using Clock = std::function<int64_t()>;

    static constexpr uint64_t kDefaultMaxFragmentSize = FlowCtrlSender::kDefaultMaxFragmentSize;
    static constexpr uint8_t kControlChannel = FlowCtrlSlots::kControlChannel;
    static constexpr size_t kSlotCount = FlowCtrlSlots::kSlotCount;
    static constexpr size_t kSizeClassCount = FlowCtrlSender::kSizeClassCount;
    static constexpr size_t kSentHistoryDepth = FlowCtrlSender::kSentHistoryDepth;
    static constexpr int32_t kRequestWindowIds = FlowCtrlReceiver::kRequestWindowIds;
    static constexpr int64_t kGapSkipTicks = FlowCtrlReceiver::kGapSkipTicks;
    static constexpr uint64_t kMaxControlMessageBytes = FlowCtrlSender::kMaxControlMessageBytes;
    static constexpr size_t kMaxRangesPerMessage = FlowCtrlReceiver::kMaxRangesPerMessage;
    static constexpr size_t kMaxHolesPerRequest = FlowCtrlReceiver::kMaxHolesPerRequest;

    explicit FlowCtrlProtocol(uint32_t version, Clock clock = {});
    virtual ~FlowCtrlProtocol();

    FlowCtrlProtocol(const FlowCtrlProtocol&) = delete;
    FlowCtrlProtocol& operator=(const FlowCtrlProtocol&) = delete;

    // Both sides change together: no send or receive sees one side changed
    // and the other not.
    void UpgradeProtocol(uint32_t version);
    VEMO_RESULT SendMessage(const uint8_t* data, uint32_t size, uint32_t maxFragmentSize, uint8_t channel,
                            ProcessOutgoingCallback* pOutgoing) {
        return m_Sender.SendMessage(data, size, maxFragmentSize, channel, pOutgoing);
    }
    VEMO_RESULT ProcessReceived(const uint8_t* datagram, uint32_t length, const Comm::Socket::Address& sender,
                                ProcessIncomingCallback* pIncoming, ProcessOutgoingCallback* pOutgoing);
    // The idle tick: skips over messages that never arrived; true when any slot had entries.
    bool ProcessGaps(ProcessIncomingCallback* pIncoming) { return m_Receiver.ProcessGaps(pIncoming); }

    void SetAcceptOutOfOrder(bool accept) { m_Receiver.SetAcceptOutOfOrder(accept); }
    bool GetAcceptOutOfOrder() const { return m_Receiver.GetAcceptOutOfOrder(); }
    uint32_t GetVersion() { return m_Receiver.GetVersion(); }

    // Fragment-size tuning: seconds per window, resent ids needed, percentage points.
    void SetDGramInterval(uint16_t seconds) { m_Sender.SetDGramInterval(seconds); }
    void SetDGramLostMsgCountThreshold(uint16_t count) { m_Sender.SetDGramLostMsgCountThreshold(count); }
    void SetDGramDecisionThreshold(uint16_t points) { m_Sender.SetDGramDecisionThreshold(points); }

    // Lower limits also apply to what is held already.
    void SetReceiveLimits(const ReceiveLimits& limits) { m_Receiver.SetReceiveLimits(limits); }

    // Wrap-around distance from one id to another, in -32768..32768.
    static int32_t Distance(uint16_t from, uint16_t to) { return FlowCtrlSlots::Distance(from, to); }
    static size_t SizeClass(uint64_t messageSize) { return FlowCtrlSender::SizeClass(messageSize); }

private:
    // Declared receive side first: an upgrade takes its lock first.
    FlowCtrlReceiver m_Receiver;
    FlowCtrlSender m_Sender;
};

}  // namespace tarn
