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
#include "FlowCtrlSlots.h"
#include "PeerDatagramSize.h"
#include "ReceivedRanges.h"
#include "VemoCriticalSection.h"
#include "VemoResult.h"

namespace tarn {

// The send side of the flow-control protocol: numbers each outgoing message
// per slot and cuts it into datagrams, keeps the last messages of each slot
// under version 3 and resends what the peer's missing-data requests name,
// and lowers the fragment size when large messages are resent more often.
// Everything here is under the send lock; requests are reassembled under a
// lock of their own.
class FlowCtrlSender {
public:
    class ProcessOutgoingCallback {
    public:
        // One datagram of `length` bytes (fragment length + header); 0 = sent.
        virtual VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) = 0;
        virtual void SetMaxFragmentSize(uint64_t size) = 0;

    protected:
        ~ProcessOutgoingCallback() = default;
    };

    // Time in 100 ns ticks.
    using Clock = std::function<int64_t()>;
    using Section = vemo::VemoCriticalSection;

    static constexpr uint64_t kDefaultMaxFragmentSize = TARN_MAX_DATAGRAM_SIZE;
    static constexpr size_t kSizeClassCount = 8;
    static constexpr size_t kSentHistoryDepth = 10;
    static constexpr uint64_t kMaxControlMessageBytes = 64 * 1024;

    FlowCtrlSender(uint32_t version, Clock clock);

    FlowCtrlSender(const FlowCtrlSender&) = delete;
    FlowCtrlSender& operator=(const FlowCtrlSender&) = delete;

    // A new version: the fragment size and a partly received request start
    // again; the ids go on.
    void Reset(uint32_t version);
    // Reset, and under version 2 and 3 no slot sends id 0 first.
    void Upgrade(uint32_t version);

    VEMO_RESULT SendMessage(const uint8_t* data, uint32_t size, uint32_t maxFragmentSize, uint8_t channel,
                            ProcessOutgoingCallback* pOutgoing);
    // A datagram of the control channel: nothing when it is none under this
    // version (it is then data), else the result of taking it.
    std::optional<VEMO_RESULT> ProcessControlMessage(const DatagramHeader& header, const uint8_t* fragment,
                                                     ProcessOutgoingCallback* pOutgoing);

    // Set by every send; missing-data requests are cut to it too.
    uint64_t GetMaxFragmentSize() const { return m_MaxFragmentSize; }

    // Fragment-size tuning: seconds per window, resent ids needed, percentage points.
    void SetDGramInterval(uint16_t seconds);
    void SetDGramLostMsgCountThreshold(uint16_t count);
    void SetDGramDecisionThreshold(uint16_t points);

    static size_t SizeClass(uint64_t messageSize);

    // Held by the protocol across a change of both sides.
    Section& Lock() { return m_SendLock; }

private:
    struct SentCopy {
        std::unique_ptr<uint8_t[]> data;
        uint64_t capacity = 0;  // of data; a kept copy may reuse a larger one
        uint64_t size = 0;
        int64_t time = 0;
        uint8_t channel = 0;
    };
    using History = std::map<uint16_t, std::shared_ptr<SentCopy>>;

    uint32_t EffectiveVersion() const { return FlowCtrlSlots::Effective(m_Version); }

    void KeepSentCopy(int slot, uint16_t id, const uint8_t* data, uint32_t size);
    VEMO_RESULT SendFragments(const uint8_t* data, uint16_t id, uint64_t messageSize, uint64_t offset,
                              uint64_t length, uint64_t maxFragmentSize, uint8_t channel,
                              ProcessOutgoingCallback* pOutgoing);
    void UpdateStatisticsAndTune(uint32_t size, ProcessOutgoingCallback* pOutgoing);
    void ResetStatistics(int64_t now);

    void LetWaitingResendsFirst();
    VEMO_RESULT ResendMissingFragments(const uint8_t* body, uint64_t length, ProcessOutgoingCallback* pOutgoing);

    int64_t Now() const { return m_Clock(); }

    Clock m_Clock;

    // Guarded by the send lock (the version by both locks here).
    uint32_t m_Version = 1;
    std::array<uint16_t, FlowCtrlSlots::kSlotCount> m_NextSendId{};
    std::array<History, FlowCtrlSlots::kSlotCount> m_SentHistory;
    std::array<std::deque<uint16_t>, FlowCtrlSlots::kSlotCount> m_SentOrder;
    std::array<uint64_t, kSizeClassCount> m_ResentCount{};
    std::array<uint64_t, kSizeClassCount> m_SentCount{};
    std::set<uint16_t> m_ResentIds;
    int64_t m_LastTuningTime = 0;
    uint16_t m_TuningInterval = 10;
    uint16_t m_TuningMinCount = 10;
    uint16_t m_TuningThreshold = 20;
    std::atomic<uint64_t> m_MaxFragmentSize{kDefaultMaxFragmentSize};

    // Recursive: a delivery callback of the receive side may send.
    Section m_SendLock;

    // A request that came in several datagrams, under the control lock.
    std::mutex m_ControlLock;
    std::unique_ptr<uint8_t[]> m_ControlData;
    uint64_t m_ControlSize = 0;
    uint16_t m_ControlId = 0;
    ReceivedRanges m_ControlRanges;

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
