#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "DatagramHeader.h"
#include "MissingDataRequest.h"
#include "PeerDatagramSize.h"
#include "ReceivedRanges.h"
#include "SocketAddress.h"
#include "VemoCriticalSection.h"
#include "VemoLock.h"
#include "VemoResult.h"

namespace tarn {

// The message layer of a UDP session: numbers each outgoing message per slot,
// cuts it into datagrams, reassembles incoming datagrams into messages and
// hands them upwards in id order, skips what never arrives and, in version 3,
// repairs losses through missing-data requests on the control channel and
// lowers the fragment size when large messages are lost more often.
// Each datagram starts with a DatagramHeader.
class FlowCtrlProtocol {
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

    class ProcessOutgoingCallback {
    public:
        // One datagram of `length` bytes (fragment length + header); 0 = sent.
        virtual VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) = 0;
        virtual void SetMaxFragmentSize(uint64_t size) = 0;

    protected:
        ~ProcessOutgoingCallback() = default;
    };

    // Time in 100 ns ticks; tests pass a fake one.
    using Clock = std::function<int64_t()>;

    // Bounds on what a peer can make the receiver hold. The total covers all
    // slots together; video frames are a few MB at most, so it still holds a
    // good many of them waiting behind a loss.
    struct ReceiveLimits {
        uint64_t maxMessageSize = 64ull << 20;
        uint64_t maxSlotBytes = 256ull << 20;
        uint32_t maxSlotEntries = 1024;
        uint64_t maxTotalBytes = 64ull << 20;
    };

    static constexpr uint64_t kDefaultMaxFragmentSize = TARN_MAX_DATAGRAM_SIZE;
    static constexpr uint8_t kControlChannel = 255;
    static constexpr size_t kSlotCount = 9;
    static constexpr size_t kSizeClassCount = 8;
    static constexpr size_t kSentHistoryDepth = 10;
    static constexpr int32_t kRequestWindowIds = 10;
    static constexpr int64_t kGapSkipTicks = 1'500'000;  // 150 ms
    static constexpr uint64_t kMaxControlMessageBytes = 64 * 1024;
    // A fragment that would split a message into more pieces is dropped (and
    // asked for again later); a request names at most this many holes each.
    static constexpr size_t kMaxRangesPerMessage = 8192;
    static constexpr size_t kMaxHolesPerRequest = 128;

    explicit FlowCtrlProtocol(uint32_t version, Clock clock = {});
    virtual ~FlowCtrlProtocol();

    FlowCtrlProtocol(const FlowCtrlProtocol&) = delete;
    FlowCtrlProtocol& operator=(const FlowCtrlProtocol&) = delete;

    void UpgradeProtocol(uint32_t version);
    VEMO_RESULT SendMessage(const uint8_t* data, uint32_t size, uint32_t maxFragmentSize, uint8_t channel,
                            ProcessOutgoingCallback* pOutgoing);
    VEMO_RESULT ProcessReceived(const uint8_t* datagram, uint32_t length, const Comm::Socket::Address& sender,
                                ProcessIncomingCallback* pIncoming, ProcessOutgoingCallback* pOutgoing);
    // The idle tick: skips over messages that never arrived; true when any slot had entries.
    bool ProcessGaps(ProcessIncomingCallback* pIncoming);

    void SetAcceptOutOfOrder(bool accept) { m_AcceptOutOfOrder = accept; }
    bool GetAcceptOutOfOrder() const { return m_AcceptOutOfOrder; }
    uint32_t GetVersion();

    // Fragment-size tuning: seconds per window, resent ids needed, percentage points.
    void SetDGramInterval(uint16_t seconds);
    void SetDGramLostMsgCountThreshold(uint16_t count);
    void SetDGramDecisionThreshold(uint16_t points);

    // Lower limits also apply to what is held already.
    void SetReceiveLimits(const ReceiveLimits& limits);

    // Wrap-around distance from one id to another, in -32768..32768.
    static int32_t Distance(uint16_t from, uint16_t to);
    static size_t SizeClass(uint64_t messageSize);

private:
    using Section = vemo::VemoCriticalSection;
    using SectionLock = vemo::VemoLock;

    struct Buffer {
        std::unique_ptr<uint8_t[]> data;
        uint64_t capacity = 0;  // of data; a kept copy may reuse a larger one
        uint64_t size = 0;
        uint64_t remaining = 0;
        int64_t time = 0;
        std::shared_ptr<Comm::Socket::Address> sender;
        uint8_t channel = 0;
        ReceivedRanges ranges;
    };
    using BufferMap = std::map<uint16_t, std::shared_ptr<Buffer>>;

    using Header = DatagramHeader;

    static constexpr int kNoSlot = -1;
    int SendSlot(uint8_t channel) const;
    int ReceiveSlot(uint8_t channel) const;
    uint32_t EffectiveVersion() const;

    void ResetState(uint32_t version, bool acceptOutOfOrder);

    // Sending.
    void KeepSentCopy(int slot, uint16_t id, const uint8_t* data, uint32_t size);
    VEMO_RESULT SendFragments(const uint8_t* data, uint16_t id, uint64_t messageSize, uint64_t offset,
                              uint64_t length, uint64_t maxFragmentSize, uint8_t channel,
                              ProcessOutgoingCallback* pOutgoing);
    void UpdateStatisticsAndTune(uint32_t size, ProcessOutgoingCallback* pOutgoing);
    void ResetStatistics(int64_t now);

    // Receiving.
    VEMO_RESULT ReceiveFragment(const Header& header, const uint8_t* fragment, const Comm::Socket::Address& sender,
                                ProcessIncomingCallback* pIncoming);
    std::shared_ptr<Buffer> FindOrCreateBuffer(int slot, const Header& header, const Comm::Socket::Address& sender,
                                               bool& full);
    bool MakeRoom(int slot, std::optional<uint16_t> id, uint64_t newSize);
    bool DeliverNextMessage(ProcessIncomingCallback* pIncoming, int slot);
    bool ProcessGap(ProcessIncomingCallback* pIncoming, int slot);
    void PurgeOldMessages(int slot);

    // Repair, receiver side.
    bool HasOutstandingRequests(int slot) const;
    bool RequestMissingMessages(int slot, uint16_t id, bool complete, ProcessIncomingCallback* pIncoming);
    void RequestMissingChunks(int slot, uint16_t id, ProcessIncomingCallback* pIncoming);
    void SendMissingRequest(const MissingDataRequest& request, ProcessIncomingCallback* pIncoming);

    // Repair, sender side.
    void LetWaitingResendsFirst();
    bool ProcessControlMessage(const Header& header, const uint8_t* fragment, ProcessOutgoingCallback* pOutgoing);
    VEMO_RESULT ResendMissingFragments(const uint8_t* body, uint64_t length, ProcessOutgoingCallback* pOutgoing);

    int64_t Now() const { return m_Clock(); }

    Clock m_Clock;

    // Guarded by the receive lock (upgrades hold both).
    uint8_t m_HighestSlot = 0;
    std::array<BufferMap, kSlotCount> m_Reassembly;
    std::array<uint16_t, kSlotCount> m_LastDeliveredId{};
    std::array<std::map<uint16_t, bool>, kSlotCount> m_Requested;
    bool m_FirstMessage = true;
    int64_t m_LastDeliveryTime = 0;
    uint64_t m_ResetCount = 0;
    ReceiveLimits m_Limits;
    std::unique_ptr<uint8_t[]> m_ControlData;
    uint64_t m_ControlSize = 0;
    uint16_t m_ControlId = 0;
    ReceivedRanges m_ControlRanges;

    // Guarded by the send lock.
    std::array<uint16_t, kSlotCount> m_NextSendId{};
    std::array<BufferMap, kSlotCount> m_SentHistory;
    std::array<std::deque<uint16_t>, kSlotCount> m_SentOrder;
    std::array<uint64_t, kSizeClassCount> m_ResentCount{};
    std::array<uint64_t, kSizeClassCount> m_SentCount{};
    std::set<uint16_t> m_ResentIds;
    int64_t m_LastTuningTime = 0;
    uint16_t m_TuningInterval = 10;
    uint16_t m_TuningMinCount = 10;
    uint16_t m_TuningThreshold = 20;

    // Written under both locks, read under either.
    uint32_t m_Version = 1;

    std::atomic<bool> m_AcceptOutOfOrder{false};
    // Set by every send, read when requests are cut into datagrams.
    std::atomic<uint64_t> m_MaxFragmentSize{kDefaultMaxFragmentSize};

    // Both recursive: delivery holds the receive lock while the session's
    // callback may send or upgrade.
    Section m_SendLock;
    Section m_ReceiveLock;

    // A resend waiting for the send lock holds new messages back until it
    // has it: the lock is not fair, and a thread that sends back to back
    // takes it again before a waiting one wakes, which kept resends out for
    // whole bursts.
    std::mutex m_ResendGateLock;
    std::condition_variable m_ResendGate;
    uint32_t m_ResendsWaiting = 0;  // under m_ResendGateLock
    std::atomic<bool> m_ResendWaiting{false};
};

}  // namespace tarn
