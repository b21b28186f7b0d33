/*
 * Cuts outgoing messages into datagrams and answers the peer's requests for missing pieces from
 * copies of recent messages. A send takes the next id of its slot, keeps a copy under version 3,
 * passes the fragments to the callback and then updates the loss statistics that may lower the
 * fragment size. A request is put together under the control lock, parsed, matched against the
 * kept copies and sent through the same fragment loop. Where both locks are held, the send lock is
 * taken first. New sends wait while a resend is queued for the send lock.
 */
#include "FlowCtrlSender.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "MissingDataRequest.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"FlowCtrlProtocol";
constexpr int64_t kTicksPerSecond = 10'000'000;

// Upper bounds of the size classes 0 to 6; class 7 is everything larger.
constexpr std::array<uint64_t, 7> kSizeClassLimits = {508, 1024, 4096, 8192, 16384, 32768, 65536};
// The fragment size chosen when a class is lost clearly more often.
constexpr std::array<uint64_t, FlowCtrlSender::kSizeClassCount> kTunedFragmentSize = {
    TARN_MIN_DATAGRAM_SIZE, TARN_MIN_DATAGRAM_SIZE, TARN_MIN_DATAGRAM_SIZE, 1024, 4096, 8192, 16384, 32768};

using SectionLock = vemo::VemoLock;

}  // namespace

FlowCtrlSender::FlowCtrlSender(uint32_t version, Clock clock) : m_Clock(std::move(clock)) {
    // Starts the first tuning window at construction; left at tick 0, the interval would seem to
    // have passed long ago.
    ResetStatistics(Now());
    Reset(version);
}

// Limits are inclusive: 508 bytes give class 0, 509 give class 1, and 65537 fall through to class
// 7.
size_t FlowCtrlSender::SizeClass(uint64_t messageSize) {
    for (size_t c = 0; c < kSizeClassLimits.size(); ++c) {
        if (messageSize <= kSizeClassLimits[c]) {
            return c;
        }
    }
    return kSizeClassCount - 1;
}

// The version is written under both locks, so a reader needs just one of them: sends read it under
// the send lock, ProcessControlMessage under the control lock. Ids, kept copies and statistics are
// left alone.
void FlowCtrlSender::Reset(uint32_t version) {
    SectionLock send(m_SendLock);
    std::lock_guard<std::mutex> control(m_ControlLock);
    m_Version = version;
    m_MaxFragmentSize = kDefaultMaxFragmentSize;
    m_ControlData.reset();
    m_ControlSize = 0;
    m_ControlRanges.Clear();
}

void FlowCtrlSender::Upgrade(uint32_t version) {
    SectionLock send(m_SendLock);
    // Reset takes the send lock again, which works because it is recursive. Holding it here as
    // well keeps a send from slipping in between the new version and the id change below.
    Reset(version);
    if (version > 1) {
        // Messages under version 2 or 3 never carry id 0 first.
        for (uint16_t& id : m_NextSendId) {
            if (id == 0) {
                id = 1;
            }
        }
    }
}

void FlowCtrlSender::SetDGramInterval(uint16_t seconds) {
    SectionLock send(m_SendLock);
    m_TuningInterval = seconds;
}

void FlowCtrlSender::SetDGramLostMsgCountThreshold(uint16_t count) {
    SectionLock send(m_SendLock);
    m_TuningMinCount = count;
}

void FlowCtrlSender::SetDGramDecisionThreshold(uint16_t points) {
    SectionLock send(m_SendLock);
    m_TuningThreshold = points;
}

VEMO_RESULT FlowCtrlSender::SendMessage(const uint8_t* data, uint32_t size, uint32_t maxFragmentSize,
                                        uint8_t channel, ProcessOutgoingCallback* pOutgoing) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pOutgoing);
    VEMO_RETURN_IF_FALSE(kScope, data != nullptr || size == 0, VEMO_INVALID_POINTER, L"message data is null");
    VEMO_RETURN_IF_FALSE(kScope, maxFragmentSize > DatagramHeader::kSize, VEMO_INVALID_ARG,
                         L"maximum fragment size %u leaves no room for data", maxFragmentSize);
    // Must come before the send lock is taken, since waiting with it held would keep out the very
    // resend being waited for.
    LetWaitingResendsFirst();
    SectionLock send(m_SendLock);
    m_MaxFragmentSize = maxFragmentSize;
    VEMO_RESULT result = VEMO_OK;
    // An empty message takes no id: an unused id would stall the peer's slot.
    if (size > 0) {
        const int slot = FlowCtrlSlots::Slot(m_Version, channel);
        if (slot == FlowCtrlSlots::kNoSlot) {
            VEMO_TRACE_W(kScope, L"SendMessage: channel %d has no slot under version %d", static_cast<int>(channel),
                         static_cast<int>(m_Version));
            return VEMO_INVALID_ARG;
        }
        // The id is used up even if sending then fails, and it wraps from 65535 to 0.
        const uint16_t id = m_NextSendId[slot]++;
        if (EffectiveVersion() == 3) {
            // Kept before the first fragment goes out, so a message whose send breaks off partway
            // can still be resent on request.
            KeepSentCopy(slot, id, data, size);
        }
        result = SendFragments(data, id, size, 0, size, maxFragmentSize, channel, pOutgoing);
    }
    UpdateStatisticsAndTune(size, pOutgoing);
    return result;
}

// Ids in the order queue and in the history are added and removed together. Running out of memory
// is not an error for the send: the message still goes out but cannot be resent.
void FlowCtrlSender::KeepSentCopy(int slot, uint16_t id, const uint8_t* data, uint32_t size) {
    History& history = m_SentHistory[slot];
    if (history.count(id) != 0) {
        return;
    }
    std::deque<uint16_t>& order = m_SentOrder[slot];
    std::shared_ptr<SentCopy> copy;
    if (order.size() >= kSentHistoryDepth) {
        // The oldest copy makes way. Its storage is taken over when it is
        // large enough and no resend is using it: fresh pages for every
        // large message would cost more than the copy itself.
        auto oldest = history.find(order.front());
        if (oldest != history.end() && oldest->second.use_count() == 1 && oldest->second->capacity >= size) {
            // Leaves a null pointer in the map entry, which the erase below removes at once.
            copy = std::move(oldest->second);
        }
        history.erase(order.front());
        order.pop_front();
    }
    if (!copy) {
        copy = std::make_shared<SentCopy>();
        copy->data.reset(new (std::nothrow) uint8_t[size]);
        if (!copy->data) {
            VEMO_TRACE_W(kScope, L"SendMessage: no memory to keep message %d for resending", static_cast<int>(id));
            return;
        }
        copy->capacity = size;
    }
    std::memcpy(copy->data.get(), data, size);
    // May be less than the capacity when storage was taken over, so resends go by this size.
    copy->size = size;
    copy->time = Now();
    copy->channel = static_cast<uint8_t>(slot);
    history.emplace(id, std::move(copy));
    order.push_back(id);
}

// Sends the bytes from offset to offset + length; data points to the start of the message, not to
// the offset. With room for 1000 bytes per datagram, a 2500-byte message goes out as 1000, 1000
// and 500 bytes at offsets 0, 1000 and 2000. The header carries the full message size even when a
// resend covers just one range.
VEMO_RESULT FlowCtrlSender::SendFragments(const uint8_t* data, uint16_t id, uint64_t messageSize, uint64_t offset,
                                          uint64_t length, uint64_t maxFragmentSize, uint8_t channel,
                                          ProcessOutgoingCallback* pOutgoing) {
    SectionLock send(m_SendLock);
    // Needs a maximum above the header size, or the subtraction wraps or the loop stands still.
    // SendMessage checks this before storing the value that resends use.
    const uint64_t payload = maxFragmentSize - DatagramHeader::kSize;
    const uint64_t end = offset + length;
    for (uint64_t at = offset; at < end;) {
        const uint64_t fragmentLength = std::min(payload, end - at);
        const uint32_t datagramLength = static_cast<uint32_t>(fragmentLength + DatagramHeader::kSize);
        // Each datagram gets a buffer of its own, freed after the callback.
        std::unique_ptr<uint8_t[]> datagram(new (std::nothrow) uint8_t[datagramLength]);
        if (!datagram) {
            VEMO_TRACE_W(kScope, L"OnFragmentReady() failed with %d", static_cast<int>(VEMO_OUT_OF_MEMORY));
            return VEMO_OUT_OF_MEMORY;
        }
        DatagramHeader{id, static_cast<uint32_t>(messageSize), static_cast<uint32_t>(at),
                       static_cast<uint32_t>(fragmentLength), channel}
            .Write(datagram.get());
        std::memcpy(datagram.get() + DatagramHeader::kSize, data + at, fragmentLength);
        // Advanced before the callback so that at < end says whether more fragments of this range
        // follow.
        at += fragmentLength;
        const VEMO_RESULT result = pOutgoing->OnFragmentReady(datagram.get(), datagramLength, at < end);
        if (result != VEMO_OK) {
            VEMO_TRACE_I(kScope, L"OnFragmentReady() failed with %d", static_cast<int>(result));
            return result;
        }
    }
    return VEMO_OK;
}

void FlowCtrlSender::ResetStatistics(int64_t now) {
    m_ResentCount.fill(0);
    m_SentCount.fill(0);
    m_ResentIds.clear();
    m_LastTuningTime = now;
}

// Runs after every send that got a slot, including empty and failed ones; an empty message counts
// in class 0.
void FlowCtrlSender::UpdateStatisticsAndTune(uint32_t size, ProcessOutgoingCallback* pOutgoing) {
    ++m_SentCount[SizeClass(size)];
    const uint64_t current = m_MaxFragmentSize;
    const int64_t now = Now();
    // Whole seconds are compared with the interval plus one: an interval of 10 lets tuning run
    // once 11 seconds have passed.
    if ((now - m_LastTuningTime) / kTicksPerSecond < static_cast<int64_t>(m_TuningInterval) + 1) {
        return;
    }
    if (m_ResentIds.size() <= m_TuningMinCount) {
        return;
    }
    uint64_t tuned = current;
    if (current > TARN_MIN_DATAGRAM_SIZE) {
        uint64_t runningMinimum = 100;
        for (size_t c = 0; c < kSizeClassCount; ++c) {
            const uint64_t percentage = m_SentCount[c] == 0 ? 0 : m_ResentCount[c] * 100 / m_SentCount[c];
            // Compares each class with the lowest loss among the smaller ones. With a threshold of
            // 20, class 0 at 0% and class 5 at 25%, 25 > 20 + 0 picks 8192. A class without sends
            // counts as 0% and so lowers the minimum too.
            if (percentage > m_TuningThreshold + runningMinimum) {
                tuned = kTunedFragmentSize[c];
                break;
            }
            runningMinimum = std::min(runningMinimum, percentage);
        }
    }
    // A new window starts even when the size stays as it is.
    ResetStatistics(now);
    if (tuned < current) {
        pOutgoing->SetMaxFragmentSize(tuned);
        VEMO_TRACE_I(kScope, L"=== Max Fragment Size changed: PrevMaxFragmentSize=%d NewMaxFragmentSize=%d",
                     static_cast<int>(current), static_cast<int>(tuned));
    }
}

// ------------------------------------------------------------- resends

void FlowCtrlSender::LetWaitingResendsFirst() {
    // The holder of the send lock (a send from a callback) is never held
    // back: the resend waits for that very lock.
    if (!m_ResendWaiting.load(std::memory_order_acquire) || m_SendLock.IsHeldByCurrentThread()) {
        return;
    }
    std::unique_lock<std::mutex> gate(m_ResendGateLock);
    // The count is checked under the gate lock, so a resend that gets through between the flag
    // test and this wait is not missed.
    m_ResendGate.wait(gate, [this] { return m_ResendsWaiting == 0; });
}

std::optional<VEMO_RESULT> FlowCtrlSender::ProcessControlMessage(const DatagramHeader& header,
                                                                 const uint8_t* fragment,
                                                                 ProcessOutgoingCallback* pOutgoing) {
    std::unique_lock<std::mutex> control(m_ControlLock);
    if (EffectiveVersion() != 3) {
        return std::nullopt;
    }
    // Bounds the allocation below, whose size comes from the peer.
    if (header.messageSize > kMaxControlMessageBytes) {
        return VEMO_INVALID_ARG;
    }
    if (pOutgoing == nullptr) {
        return VEMO_OK;
    }
    // Just one partial request is held; a datagram with another id or size discards it.
    if (m_ControlData && (header.messageId != m_ControlId || header.messageSize != m_ControlSize)) {
        m_ControlData.reset();
        m_ControlRanges.Clear();
    }
    if (header.fragmentLength == header.messageSize) {
        // The resend takes the send lock. Reset takes that lock before the control lock, so
        // keeping the control lock here could deadlock.
        control.unlock();
        return ResendMissingFragments(fragment, header.fragmentLength, pOutgoing) != VEMO_OK ? VEMO_FAIL : VEMO_OK;
    }
    if (!m_ControlData) {
        m_ControlData.reset(new (std::nothrow) uint8_t[header.messageSize]);
        if (!m_ControlData) {
            return VEMO_OK;
        }
        m_ControlSize = header.messageSize;
        m_ControlId = header.messageId;
        m_ControlRanges.Clear();
    }
    if (m_ControlRanges.Add(header.fragmentOffset, header.fragmentLength) > 0) {
        std::memcpy(m_ControlData.get() + header.fragmentOffset, fragment, header.fragmentLength);
    }
    if (m_ControlRanges.Covered() != m_ControlSize) {
        return VEMO_OK;
    }
    // Moving the buffer out lets the next request start afresh while this one is answered without
    // the control lock.
    const std::unique_ptr<uint8_t[]> body = std::move(m_ControlData);
    const uint64_t size = m_ControlSize;
    m_ControlRanges.Clear();
    control.unlock();
    return ResendMissingFragments(body.get(), size, pOutgoing) != VEMO_OK ? VEMO_FAIL : VEMO_OK;
}

VEMO_RESULT FlowCtrlSender::ResendMissingFragments(const uint8_t* body, uint64_t length,
                                                   ProcessOutgoingCallback* pOutgoing) {
    MissingDataRequest request;
    // A request that does not parse is ignored, before it can hold back any sends.
    if (!MissingDataRequest::Parse(body, length, request)) {
        return VEMO_OK;
    }
    {
        std::lock_guard<std::mutex> gate(m_ResendGateLock);
        // Announced before asking for the send lock, and withdrawn as soon as it is held.
        ++m_ResendsWaiting;
        m_ResendWaiting = true;
    }
    SectionLock send(m_SendLock);
    {
        std::lock_guard<std::mutex> gate(m_ResendGateLock);
        if (--m_ResendsWaiting == 0) {
            m_ResendWaiting = false;
        }
    }
    m_ResendGate.notify_all();
    // Ranges per kept message, clipped to it; a message named twice is still
    // sent once per byte.
    std::map<std::pair<uint8_t, uint16_t>, ReceivedRanges> wanted;
    for (const MissingDataRequest::Channel& channel : request.channels) {
        // The channel comes from the peer and indexes the history array.
        if (channel.channel >= FlowCtrlSlots::kSlotCount) {
            continue;
        }
        const History& history = m_SentHistory[channel.channel];
        for (const MissingDataRequest::Message& message : channel.messages) {
            auto kept = history.find(message.id);
            if (kept == history.end()) {
                continue;
            }
            const uint64_t size = kept->second->size;
            ReceivedRanges& ranges = wanted[{channel.channel, message.id}];
            for (const MissingDataRequest::Range& range : message.ranges) {
                // Length 0 asks for the whole message. Otherwise, for a kept size of 5000, offset
                // 4000 with length 3000 is cut to 1000, and offset 5000 or more adds nothing.
                if (range.length == 0) {
                    ranges.Add(0, size);
                } else if (range.offset < size) {
                    ranges.Add(range.offset, std::min(range.length, size - range.offset));
                }
            }
        }
    }
    VEMO_RESULT result = VEMO_OK;
    for (const auto& [key, ranges] : wanted) {
        const auto& [channel, id] = key;
        const std::shared_ptr<SentCopy> kept = m_SentHistory[channel].find(id)->second;
        for (const ReceivedRanges::Range& range : ranges.Ranges()) {
            // Uses the current fragment size, so the pieces may be split differently from the
            // first send.
            result = SendFragments(kept->data.get(), id, kept->size, range.offset, range.length, m_MaxFragmentSize,
                                   channel, pOutgoing);
            // A failed range is neither traced nor counted, and the remaining ranges are still
            // tried.
            if (result != VEMO_OK) {
                continue;
            }
            VEMO_TRACE_I(kScope,
                         L"===> Missing Fragment(s) sent version %d channelID %d messageId=%d missingMessageSize=%d "
                         L"missingFragmentOffset=%d missingFragmentSize=%d",
                         static_cast<int>(m_Version), static_cast<int>(channel), static_cast<int>(id),
                         static_cast<int>(kept->size), static_cast<int>(range.offset),
                         static_cast<int>(range.length));
            // An id counts once per tuning window, however many of its ranges are resent.
            if (m_ResentIds.insert(id).second) {
                ++m_ResentCount[SizeClass(kept->size)];
            }
        }
    }
    return result;
}

}  // namespace tarn
