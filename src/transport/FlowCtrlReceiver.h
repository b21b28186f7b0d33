#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "DatagramHeader.h"
#include "FlowCtrlSlots.h"
#include "MissingDataRequest.h"
#include "ReceivedRanges.h"
#include "SocketAddress.h"
#include "VemoCriticalSection.h"
#include "VemoResult.h"

namespace tarn {

// The receive side of the flow-control protocol: reassembles datagrams into
// messages within bounds, hands them upwards in id order, skips over what
// never arrives, and under version 3 asks the peer for what is missing.
// Everything here is under the receive lock, which deliveries hold.
class FlowCtrlReceiver {
public:
    class ProcessIncomingCallback {
    public:
        // Runs with the receive lock held; it may send, reset or upgrade.
        virtual VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                              const Comm::Socket::Address& sender, uint8_t channel) = 0;
        // A control-channel datagram of `length` bytes built here.
        virtual VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) = 0;

    protected:
        ~ProcessIncomingCallback() = default;
    };

    // Time in 100 ns ticks.
    using Clock = std::function<int64_t()>;
    using Section = vemo::VemoCriticalSection;

    // Bounds on what a peer can make the receiver hold. The total covers all
    // slots together; video frames are a few MB at most, so it still holds a
    // good many of them waiting behind a loss.
    struct ReceiveLimits {
        uint64_t maxMessageSize = 64ull << 20;
        uint64_t maxSlotBytes = 256ull << 20;
        uint32_t maxSlotEntries = 1024;
        uint64_t maxTotalBytes = 64ull << 20;
    };

    static constexpr int32_t kRequestWindowIds = 10;
    static constexpr int64_t kGapSkipTicks = 1'500'000;  // 150 ms
    // A fragment that would split a message into more pieces is dropped (and
    // asked for again later); a request names at most this many holes each.
    static constexpr size_t kMaxRangesPerMessage = 8192;
    static constexpr size_t kMaxHolesPerRequest = 128;

    FlowCtrlReceiver(uint32_t version, Clock clock);

    FlowCtrlReceiver(const FlowCtrlReceiver&) = delete;
    FlowCtrlReceiver& operator=(const FlowCtrlReceiver&) = delete;

    // A new version: what is held goes, delivery starts again (a callback
    // under way sees the reset and stops); requests go too when asked.
    void Reset(uint32_t version, bool acceptOutOfOrder, bool clearRequests);

    // One data fragment; requests for missing data are cut to maxFragmentSize.
    VEMO_RESULT ReceiveFragment(const DatagramHeader& header, const uint8_t* fragment,
                                const Comm::Socket::Address& sender, ProcessIncomingCallback* pIncoming,
                                uint64_t maxFragmentSize);
    // The idle tick: skips over messages that never arrived; true when any slot had entries.
    bool ProcessGaps(ProcessIncomingCallback* pIncoming);

    void SetAcceptOutOfOrder(bool accept) { m_AcceptOutOfOrder = accept; }
    bool GetAcceptOutOfOrder() const { return m_AcceptOutOfOrder; }
    uint32_t GetVersion();

    // Lower limits also apply to what is held already.
    void SetReceiveLimits(const ReceiveLimits& limits);

    // Held by the protocol across a change of both sides.
    Section& Lock() { return m_ReceiveLock; }

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> data;
        uint64_t size = 0;
        uint64_t remaining = 0;
        int64_t time = 0;
        std::shared_ptr<Comm::Socket::Address> sender;
        uint8_t channel = 0;
        ReceivedRanges ranges;
    };
    using BufferMap = std::map<uint16_t, std::shared_ptr<Buffer>>;

    uint32_t EffectiveVersion() const { return FlowCtrlSlots::Effective(m_Version); }

    std::shared_ptr<Buffer> FindOrCreateBuffer(int slot, const DatagramHeader& header,
                                               const Comm::Socket::Address& sender, bool& full);
    bool MakeRoom(int slot, std::optional<uint16_t> id, uint64_t newSize);
    bool DeliverNextMessage(ProcessIncomingCallback* pIncoming, int slot);
    bool ProcessGap(ProcessIncomingCallback* pIncoming, int slot);
    void PurgeOldMessages(int slot);

    // Repair.
    bool HasOutstandingRequests(int slot) const;
    bool RequestMissingMessages(int slot, uint16_t id, bool complete, ProcessIncomingCallback* pIncoming,
                                uint64_t maxFragmentSize);
    void RequestMissingChunks(int slot, uint16_t id, ProcessIncomingCallback* pIncoming, uint64_t maxFragmentSize);
    void SendMissingRequest(const MissingDataRequest& request, ProcessIncomingCallback* pIncoming,
                            uint64_t maxFragmentSize);

    int64_t Now() const { return m_Clock(); }

    Clock m_Clock;

    // Guarded by the receive lock.
    uint32_t m_Version = 1;
    uint8_t m_HighestSlot = 0;
    std::array<BufferMap, FlowCtrlSlots::kSlotCount> m_Reassembly;
    std::array<uint16_t, FlowCtrlSlots::kSlotCount> m_LastDeliveredId{};
    std::array<std::map<uint16_t, bool>, FlowCtrlSlots::kSlotCount> m_Requested;
    bool m_FirstMessage = true;
    int64_t m_LastDeliveryTime = 0;
    uint64_t m_ResetCount = 0;
    ReceiveLimits m_Limits;

    std::atomic<bool> m_AcceptOutOfOrder{false};

    // Recursive: delivery holds it while the session's callback may upgrade.
    Section m_ReceiveLock;
};

}  // namespace tarn
