#include "FlowCtrlProtocol.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "HighPrecisionClock.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"FlowCtrlProtocol";
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kMinFragmentSize = 508;

// Upper bounds of the size classes 0 to 6; class 7 is everything larger.
constexpr std::array<uint64_t, 7> kSizeClassLimits = {508, 1024, 4096, 8192, 16384, 32768, 65536};
// The fragment size chosen when a class is lost clearly more often.
constexpr std::array<uint64_t, FlowCtrlProtocol::kSizeClassCount> kTunedFragmentSize = {508,  508,  508,   1024,
                                                                                       4096, 8192, 16384, 32768};

void WriteHeader(uint8_t* p, uint16_t id, uint32_t messageSize, uint32_t offset, uint32_t length, uint8_t channel) {
    DatagramHeader{id, messageSize, offset, length, channel}.Write(p);
}

}  // namespace

FlowCtrlProtocol::FlowCtrlProtocol(uint32_t version, Clock clock)
    : m_Clock(clock ? std::move(clock) : Clock(vemo::HighPrecisionClock)) {
    ResetStatistics(Now());
    SectionLock receive(m_ReceiveLock);
    SectionLock send(m_SendLock);
    ResetState(version, false);
}

FlowCtrlProtocol::~FlowCtrlProtocol() = default;

int32_t FlowCtrlProtocol::Distance(uint16_t from, uint16_t to) {
    int32_t d = static_cast<int32_t>(to) - static_cast<int32_t>(from);
    if (d > 32767) {
        d -= 65536;
    } else if (d < -32767) {
        d += 65536;
    }
    return d;
}

size_t FlowCtrlProtocol::SizeClass(uint64_t messageSize) {
    for (size_t c = 0; c < kSizeClassLimits.size(); ++c) {
        if (messageSize <= kSizeClassLimits[c]) {
            return c;
        }
    }
    return kSizeClassCount - 1;
}

uint32_t FlowCtrlProtocol::EffectiveVersion() const { return (m_Version == 2 || m_Version == 3) ? m_Version : 1; }

int FlowCtrlProtocol::SendSlot(uint8_t channel) const {
    switch (EffectiveVersion()) {
        case 2:
            return (channel == 2 || channel == 3) ? 2 : 0;
        case 3:
            return channel < kSlotCount ? channel : kNoSlot;
        default:
            return 0;
    }
}

int FlowCtrlProtocol::ReceiveSlot(uint8_t channel) const { return SendSlot(channel); }

uint32_t FlowCtrlProtocol::GetVersion() {
    SectionLock receive(m_ReceiveLock);
    return m_Version;
}

void FlowCtrlProtocol::SetDGramInterval(uint16_t seconds) {
    SectionLock send(m_SendLock);
    m_TuningInterval = seconds;
}

void FlowCtrlProtocol::SetDGramLostMsgCountThreshold(uint16_t count) {
    SectionLock send(m_SendLock);
    m_TuningMinCount = count;
}

void FlowCtrlProtocol::SetDGramDecisionThreshold(uint16_t points) {
    SectionLock send(m_SendLock);
    m_TuningThreshold = points;
}

void FlowCtrlProtocol::SetReceiveLimits(const ReceiveLimits& limits) {
    SectionLock receive(m_ReceiveLock);
    m_Limits = limits;
    // A slot, and the whole, must be able to hold at least one message of the largest size.
    m_Limits.maxSlotBytes = std::max(m_Limits.maxSlotBytes, m_Limits.maxMessageSize);
    m_Limits.maxTotalBytes = std::max(m_Limits.maxTotalBytes, m_Limits.maxMessageSize);
    m_Limits.maxSlotEntries = std::max<uint32_t>(m_Limits.maxSlotEntries, 1);
    for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
        MakeRoom(slot, std::nullopt, 0);
    }
}

// Both locks are held by the callers.
void FlowCtrlProtocol::ResetState(uint32_t version, bool acceptOutOfOrder) {
    m_Version = version;
    m_AcceptOutOfOrder = acceptOutOfOrder;
    m_FirstMessage = true;
    m_LastDeliveryTime = 0;
    m_MaxFragmentSize = kDefaultMaxFragmentSize;
    for (BufferMap& map : m_Reassembly) {
        map.clear();
    }
    m_ControlData.reset();
    m_ControlSize = 0;
    m_ControlRanges.Clear();
    m_HighestSlot = EffectiveVersion() == 3 ? 8 : EffectiveVersion() == 2 ? 2 : 0;
    ++m_ResetCount;
}

void FlowCtrlProtocol::UpgradeProtocol(uint32_t version) {
    VEMO_TRACE_D(kScope, L"UpgradeProtocol(%d)", static_cast<int>(version));
    SectionLock receive(m_ReceiveLock);
    SectionLock send(m_SendLock);
    if (version == m_Version) {
        return;
    }
    ResetState(version, m_AcceptOutOfOrder);
    if (version > 1) {
        // Messages under version 2 or 3 never carry id 0 first.
        for (uint16_t& id : m_NextSendId) {
            if (id == 0) {
                id = 1;
            }
        }
    }
    if (version >= 3) {
        for (auto& requested : m_Requested) {
            requested.clear();
        }
    }
}

// ---------------------------------------------------------------- sending

VEMO_RESULT FlowCtrlProtocol::SendMessage(const uint8_t* data, uint32_t size, uint32_t maxFragmentSize,
                                          uint8_t channel, ProcessOutgoingCallback* pOutgoing) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pOutgoing);
    VEMO_RETURN_IF_FALSE(kScope, data != nullptr || size == 0, VEMO_INVALID_POINTER, L"message data is null");
    VEMO_RETURN_IF_FALSE(kScope, maxFragmentSize > DatagramHeader::kSize, VEMO_INVALID_ARG,
                         L"maximum fragment size %u leaves no room for data", maxFragmentSize);
    LetWaitingResendsFirst();
    SectionLock send(m_SendLock);
    m_MaxFragmentSize = maxFragmentSize;
    VEMO_RESULT result = VEMO_OK;
    // An empty message takes no id: an unused id would stall the peer's slot.
    if (size > 0) {
        const int slot = SendSlot(channel);
        if (slot == kNoSlot) {
            VEMO_TRACE_W(kScope, L"SendMessage: channel %d has no slot under version %d", static_cast<int>(channel),
                         static_cast<int>(m_Version));
            return VEMO_INVALID_ARG;
        }
        const uint16_t id = m_NextSendId[slot]++;
        if (EffectiveVersion() == 3) {
            KeepSentCopy(slot, id, data, size);
        }
        result = SendFragments(data, id, size, 0, size, maxFragmentSize, channel, pOutgoing);
    }
    UpdateStatisticsAndTune(size, pOutgoing);
    return result;
}

void FlowCtrlProtocol::KeepSentCopy(int slot, uint16_t id, const uint8_t* data, uint32_t size) {
    BufferMap& history = m_SentHistory[slot];
    if (history.count(id) != 0) {
        return;
    }
    std::deque<uint16_t>& order = m_SentOrder[slot];
    std::shared_ptr<Buffer> copy;
    if (order.size() >= kSentHistoryDepth) {
        // The oldest copy makes way. Its storage is taken over when it is
        // large enough and no resend is using it: fresh pages for every
        // large message would cost more than the copy itself.
        auto oldest = history.find(order.front());
        if (oldest != history.end() && oldest->second.use_count() == 1 && oldest->second->capacity >= size) {
            copy = std::move(oldest->second);
        }
        history.erase(order.front());
        order.pop_front();
    }
    if (!copy) {
        copy = std::make_shared<Buffer>();
        copy->data.reset(new (std::nothrow) uint8_t[size]);
        if (!copy->data) {
            VEMO_TRACE_W(kScope, L"SendMessage: no memory to keep message %d for resending", static_cast<int>(id));
            return;
        }
        copy->capacity = size;
    }
    std::memcpy(copy->data.get(), data, size);
    copy->size = size;
    copy->time = Now();
    copy->channel = static_cast<uint8_t>(slot);
    history.emplace(id, std::move(copy));
    order.push_back(id);
}

VEMO_RESULT FlowCtrlProtocol::SendFragments(const uint8_t* data, uint16_t id, uint64_t messageSize, uint64_t offset,
                                            uint64_t length, uint64_t maxFragmentSize, uint8_t channel,
                                            ProcessOutgoingCallback* pOutgoing) {
    SectionLock send(m_SendLock);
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
        WriteHeader(datagram.get(), id, static_cast<uint32_t>(messageSize), static_cast<uint32_t>(at),
                    static_cast<uint32_t>(fragmentLength), channel);
        std::memcpy(datagram.get() + DatagramHeader::kSize, data + at, fragmentLength);
        at += fragmentLength;
        const VEMO_RESULT result = pOutgoing->OnFragmentReady(datagram.get(), datagramLength, at < end);
        if (result != VEMO_OK) {
            VEMO_TRACE_I(kScope, L"OnFragmentReady() failed with %d", static_cast<int>(result));
            return result;
        }
    }
    return VEMO_OK;
}

void FlowCtrlProtocol::ResetStatistics(int64_t now) {
    m_ResentCount.fill(0);
    m_SentCount.fill(0);
    m_ResentIds.clear();
    m_LastTuningTime = now;
}

void FlowCtrlProtocol::UpdateStatisticsAndTune(uint32_t size, ProcessOutgoingCallback* pOutgoing) {
    ++m_SentCount[SizeClass(size)];
    const uint64_t current = m_MaxFragmentSize;
    const int64_t now = Now();
    if ((now - m_LastTuningTime) / kTicksPerSecond < static_cast<int64_t>(m_TuningInterval) + 1) {
        return;
    }
    if (m_ResentIds.size() <= m_TuningMinCount) {
        return;
    }
    uint64_t tuned = current;
    if (current > kMinFragmentSize) {
        uint64_t runningMinimum = 100;
        for (size_t c = 0; c < kSizeClassCount; ++c) {
            const uint64_t percentage = m_SentCount[c] == 0 ? 0 : m_ResentCount[c] * 100 / m_SentCount[c];
            if (percentage > m_TuningThreshold + runningMinimum) {
                tuned = kTunedFragmentSize[c];
                break;
            }
            runningMinimum = std::min(runningMinimum, percentage);
        }
    }
    ResetStatistics(now);
    if (tuned < current) {
        pOutgoing->SetMaxFragmentSize(tuned);
        VEMO_TRACE_I(kScope, L"=== Max Fragment Size changed: PrevMaxFragmentSize=%d NewMaxFragmentSize=%d",
                     static_cast<int>(current), static_cast<int>(tuned));
    }
}

// -------------------------------------------------------------- receiving

VEMO_RESULT FlowCtrlProtocol::ProcessReceived(const uint8_t* datagram, uint32_t length,
                                              const Comm::Socket::Address& sender,
                                              ProcessIncomingCallback* pIncoming,
                                              ProcessOutgoingCallback* pOutgoing) {
    const std::optional<Header> read = Header::Read(datagram, length);
    // Every fragment lies inside its message.
    if (!read || !read->FragmentInsideMessage()) {
        return VEMO_INVALID_ARG;
    }
    const Header& header = *read;
    const uint8_t* fragment = datagram + DatagramHeader::kSize;

    SectionLock receive(m_ReceiveLock);
    if (header.channel == kControlChannel && EffectiveVersion() == 3) {
        if (header.messageSize > kMaxControlMessageBytes) {
            return VEMO_INVALID_ARG;
        }
        return ProcessControlMessage(header, fragment, pOutgoing) ? VEMO_FAIL : VEMO_OK;
    }
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pIncoming);
    return ReceiveFragment(header, fragment, sender, pIncoming);
}

VEMO_RESULT FlowCtrlProtocol::ReceiveFragment(const Header& header, const uint8_t* fragment,
                                              const Comm::Socket::Address& sender,
                                              ProcessIncomingCallback* pIncoming) {
    const int slot = ReceiveSlot(header.channel);
    if (slot == kNoSlot || header.messageSize > m_Limits.maxMessageSize) {
        return VEMO_INVALID_ARG;
    }
    const uint16_t id = header.messageId;
    if (EffectiveVersion() == 1 && m_FirstMessage) {
        // Any starting id is accepted.
        m_LastDeliveredId[slot] = static_cast<uint16_t>(id - 1);
        m_FirstMessage = false;
    }
    const int32_t d = Distance(m_LastDeliveredId[slot], id);
    if (d <= 0 && !m_AcceptOutOfOrder) {
        VEMO_TRACE_I(kScope, L"Old message received. newID=%d LastMessageID=%d dist=%d size=%d", static_cast<int>(id),
                     static_cast<int>(m_LastDeliveredId[slot]), static_cast<int>(d),
                     static_cast<int>(header.messageSize));
        return VEMO_OK;
    }

    bool full = false;
    std::shared_ptr<Buffer> buffer = FindOrCreateBuffer(slot, header, sender, full);
    if (!buffer) {
        // A full slot drops the datagram like a lost one; repair or the gap step follow.
        return full ? VEMO_OK : VEMO_OUT_OF_MEMORY;
    }
    bool complete = buffer->remaining == 0;
    if (!complete) {
        // A repeated or overlapping fragment adds only the bytes not yet present.
        if (buffer->ranges.Add(header.fragmentOffset, header.fragmentLength, kMaxRangesPerMessage) > 0) {
            std::memcpy(buffer->data.get() + header.fragmentOffset, fragment, header.fragmentLength);
            buffer->remaining = buffer->size - buffer->ranges.Covered();
        }
        complete = buffer->remaining == 0;
        if (complete) {
            // Only a complete message's age is ever looked at (the gap step),
            // so the clock is read once per message, not per fragment.
            buffer->time = Now();
            buffer->ranges.Clear();
        }
    }
    buffer.reset();

    if (EffectiveVersion() == 3 && ((d >= 2 && d <= 32766) || HasOutstandingRequests(slot))) {
        // Delivery hands over only the expected id (unless out-of-order
        // acceptance is on), so a complete message may always try it: the
        // message due next is not held back by requests for later ones.
        complete = RequestMissingMessages(slot, id, complete, pIncoming) || complete;
    }
    if (!complete) {
        return VEMO_OK;
    }
    const uint64_t resetCount = m_ResetCount;
    if (!DeliverNextMessage(pIncoming, slot)) {
        if (resetCount == m_ResetCount) {
            ProcessGap(pIncoming, slot);
        }
        return VEMO_OK;
    }
    while (resetCount == m_ResetCount && DeliverNextMessage(pIncoming, slot)) {
    }
    return VEMO_OK;
}

std::shared_ptr<FlowCtrlProtocol::Buffer> FlowCtrlProtocol::FindOrCreateBuffer(int slot, const Header& header,
                                                                              const Comm::Socket::Address& sender,
                                                                              bool& full) {
    full = false;
    BufferMap& map = m_Reassembly[slot];
    auto it = map.find(header.messageId);
    if (it != map.end()) {
        if (it->second->size == header.messageSize) {
            return it->second;
        }
        // Another size under the same id starts the message again.
        map.erase(it);
    }
    if (!MakeRoom(slot, header.messageId, header.messageSize)) {
        full = true;
        return nullptr;
    }
    auto buffer = std::make_shared<Buffer>();
    buffer->data.reset(new (std::nothrow) uint8_t[header.messageSize]);
    buffer->capacity = header.messageSize;
    if (!buffer->data) {
        VEMO_TRACE_W(kScope, L"ProcessReceived: no memory for a message of %u bytes", header.messageSize);
        return nullptr;
    }
    buffer->size = header.messageSize;
    buffer->remaining = header.messageSize;
    buffer->sender = sender.Clone();
    buffer->channel = header.channel;
    map.emplace(header.messageId, buffer);
    return buffer;
}

// Makes room for one more message of newSize by dropping the entries
// furthest ahead of their slot's last delivered id: the ones nearest to
// delivery are worth the most. While the slot is over its own bounds only its
// entries go; while the whole is over its total, those of any slot. False,
// and nothing more dropped, when the new message is itself the furthest
// ahead. Without an id it only brings what is held within the limits.
bool FlowCtrlProtocol::MakeRoom(int slot, std::optional<uint16_t> id, uint64_t newSize) {
    auto traceDrop = [this](bool slotFull, int of, uint16_t dropped) {
        if (slotFull) {
            VEMO_TRACE_I(kScope, L"Reassembly of slot %d full: message %d dropped", of, static_cast<int>(dropped));
        } else {
            VEMO_TRACE_I(kScope, L"Reassembly budget of %llu bytes full: message %d of slot %d dropped",
                         static_cast<unsigned long long>(m_Limits.maxTotalBytes), static_cast<int>(dropped), of);
        }
    };
    if (newSize > m_Limits.maxSlotBytes || newSize > m_Limits.maxTotalBytes) {
        traceDrop(true, slot, id.value_or(0));
        return false;
    }
    auto ahead = [this](int of, uint16_t entry) { return static_cast<uint16_t>(entry - m_LastDeliveredId[of]); };
    std::array<uint64_t, kSlotCount> held{};
    uint64_t total = 0;
    for (size_t s = 0; s < kSlotCount; ++s) {
        for (const auto& entry : m_Reassembly[s]) {
            held[s] += entry.second->size;
        }
        total += held[s];
    }
    BufferMap& map = m_Reassembly[slot];
    const size_t newEntries = id ? 1 : 0;
    while (true) {
        const bool slotFull =
            map.size() + newEntries > m_Limits.maxSlotEntries || held[slot] + newSize > m_Limits.maxSlotBytes;
        if (!slotFull && total + newSize <= m_Limits.maxTotalBytes) {
            return true;
        }
        const int first = slotFull ? slot : 0;
        const int last = slotFull ? slot : static_cast<int>(kSlotCount) - 1;
        int furthestSlot = kNoSlot;
        BufferMap::iterator furthest;
        for (int s = first; s <= last; ++s) {
            for (auto it = m_Reassembly[s].begin(); it != m_Reassembly[s].end(); ++it) {
                if (furthestSlot == kNoSlot || ahead(s, it->first) > ahead(furthestSlot, furthest->first)) {
                    furthestSlot = s;
                    furthest = it;
                }
            }
        }
        // Between slots an equal distance keeps what is held.
        if (furthestSlot == kNoSlot || (id && ahead(slot, *id) >= ahead(furthestSlot, furthest->first))) {
            if (id) {
                traceDrop(slotFull, slot, *id);
            }
            return false;
        }
        traceDrop(slotFull, furthestSlot, furthest->first);
        held[furthestSlot] -= furthest->second->size;
        total -= furthest->second->size;
        m_Reassembly[furthestSlot].erase(furthest);
    }
}

bool FlowCtrlProtocol::DeliverNextMessage(ProcessIncomingCallback* pIncoming, int slot) {
    SectionLock receive(m_ReceiveLock);
    const uint64_t resetCount = m_ResetCount;
    BufferMap& map = m_Reassembly[slot];
    uint16_t expected = static_cast<uint16_t>(m_LastDeliveredId[slot] + 1);
    bool delivered = false;
    auto it = map.begin();
    while (it != map.end()) {
        const uint16_t id = it->first;
        const bool deliverable = it->second->remaining == 0 && (id == expected || m_AcceptOutOfOrder);
        if (!deliverable) {
            if (delivered) {
                break;
            }
            ++it;
            continue;
        }
        std::shared_ptr<Buffer> buffer = std::move(it->second);
        m_LastDeliveredId[slot] = id;
        map.erase(it);
        pIncoming->OnCompleteMessage(id, buffer->data.get(), buffer->size, *buffer->sender, buffer->channel);
        delivered = true;
        // The callback may have reset or upgraded the protocol.
        if (resetCount != m_ResetCount) {
            break;
        }
        m_LastDeliveryTime = Now();
        expected = static_cast<uint16_t>(id + 1);
        it = map.upper_bound(id);
    }
    return delivered;
}

bool FlowCtrlProtocol::ProcessGaps(ProcessIncomingCallback* pIncoming) {
    if (pIncoming == nullptr) {
        return false;
    }
    SectionLock receive(m_ReceiveLock);
    bool any = false;
    for (int slot = 0; slot <= m_HighestSlot; ++slot) {
        any = ProcessGap(pIncoming, slot) || any;
    }
    return any;
}

bool FlowCtrlProtocol::ProcessGap(ProcessIncomingCallback* pIncoming, int slot) {
    const int64_t now = Now();
    SectionLock receive(m_ReceiveLock);
    BufferMap& map = m_Reassembly[slot];
    if (map.empty()) {
        return false;
    }
    const uint16_t last = m_LastDeliveredId[slot];
    auto next = map.end();
    int32_t nextDistance = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const int32_t d = Distance(last, it->first);
        if (it->second->remaining == 0 && d >= 0 && (next == map.end() || d < nextDistance)) {
            next = it;
            nextDistance = d;
        }
    }
    if (next != map.end()) {
        const int64_t age = now - next->second->time;
        if (age >= kGapSkipTicks) {
            VEMO_TRACE_I(kScope,
                         L"Message sent from gap (channelID=%d). lastMsgId=%d newID=%d timediff=%5.2fms idDiff=%d "
                         L"queue=%d",
                         slot, static_cast<int>(last), static_cast<int>(next->first),
                         static_cast<double>(age) / 10000.0, static_cast<int>(nextDistance),
                         static_cast<int>(map.size()));
            m_LastDeliveredId[slot] = static_cast<uint16_t>(next->first - 1);
        }
    }
    const uint64_t resetCount = m_ResetCount;
    while (resetCount == m_ResetCount && DeliverNextMessage(pIncoming, slot)) {
    }
    if (resetCount == m_ResetCount) {
        PurgeOldMessages(slot);
    }
    return true;
}

void FlowCtrlProtocol::PurgeOldMessages(int slot) {
    SectionLock receive(m_ReceiveLock);
    const uint16_t last = m_LastDeliveredId[slot];
    std::erase_if(m_Reassembly[slot], [last](const auto& entry) { return Distance(last, entry.first) < 0; });
    // Requests for what fell behind can never be answered usefully any more;
    // left in place they would hold back every later message.
    std::erase_if(m_Requested[slot], [last](const auto& entry) { return Distance(last, entry.first) <= 0; });
}

// ------------------------------------------------------ repair, receiver

bool FlowCtrlProtocol::HasOutstandingRequests(int slot) const {
    const auto& requested = m_Requested[slot];
    return std::any_of(requested.begin(), requested.end(), [](const auto& entry) { return !entry.second; });
}

bool FlowCtrlProtocol::RequestMissingMessages(int slot, uint16_t id, bool complete,
                                              ProcessIncomingCallback* pIncoming) {
    auto& requested = m_Requested[slot];
    if (auto it = requested.find(id); it != requested.end()) {
        it->second = true;
        if (!HasOutstandingRequests(slot)) {
            requested.clear();
            return true;
        }
        return false;
    }
    const uint16_t last = m_LastDeliveredId[slot];
    const int32_t gap = Distance(last, id);
    if (gap > kRequestWindowIds) {
        // Too far behind to repair; the gap step skips what is missing.
        requested.clear();
        return true;
    }
    RequestMissingChunks(slot, id, pIncoming);

    MissingDataRequest request;
    MissingDataRequest::Channel channel;
    channel.channel = static_cast<uint8_t>(slot);
    std::wstring idList;
    const BufferMap& map = m_Reassembly[slot];
    // Only the ids between the last delivered one and this one; an older id
    // (out-of-order acceptance) has nothing before it to ask for.
    for (int32_t step = 1; step < gap; ++step) {
        const uint16_t missing = static_cast<uint16_t>(last + step);
        if (requested.count(missing) != 0 || map.count(missing) != 0) {
            continue;
        }
        channel.messages.push_back(MissingDataRequest::Message{missing, {MissingDataRequest::Range{0, 0}}});
        requested[missing] = false;
        idList += std::to_wstring(missing);
        idList += L' ';
    }
    if (complete) {
        requested[id] = true;
    }
    if (!channel.messages.empty()) {
        request.channels.push_back(std::move(channel));
        SendMissingRequest(request, pIncoming);
        VEMO_TRACE_I(kScope,
                     L"===> Request Missing Messages version %d channelID %d missingMessageIDs %sRequestedMissingCount "
                     L"%d queue size = %d",
                     static_cast<int>(m_Version), slot, idList.c_str(), static_cast<int>(requested.size()),
                     static_cast<int>(map.size()));
    }
    return false;
}

void FlowCtrlProtocol::RequestMissingChunks(int slot, uint16_t id, ProcessIncomingCallback* pIncoming) {
    auto& requested = m_Requested[slot];
    const BufferMap& map = m_Reassembly[slot];
    const uint16_t last = m_LastDeliveredId[slot];
    MissingDataRequest request;
    MissingDataRequest::Channel channel;
    channel.channel = static_cast<uint8_t>(slot);
    for (int32_t back = kRequestWindowIds; back >= 1; --back) {
        const uint16_t candidate = static_cast<uint16_t>(id - back);
        auto it = map.find(candidate);
        if (it == map.end() || it->second->remaining == 0 || requested.count(candidate) != 0 ||
            Distance(last, candidate) <= 0) {
            continue;
        }
        MissingDataRequest::Message message{candidate, {}};
        // The hole after the last received range counts too: a lost last
        // fragment is the commonest loss.
        const uint64_t size = it->second->size;
        for (const ReceivedRanges::Range& hole : it->second->ranges.Holes(size)) {
            if (message.ranges.size() + 1 == kMaxHolesPerRequest) {
                // Beyond this many holes the rest of the message is asked for
                // as one range, so the request stays within a control message.
                message.ranges.push_back(MissingDataRequest::Range{hole.offset, size - hole.offset});
                break;
            }
            message.ranges.push_back(MissingDataRequest::Range{hole.offset, hole.length});
        }
        channel.messages.push_back(std::move(message));
        requested[candidate] = false;
        VEMO_TRACE_I(kScope,
                     L"===> Request Missing Chunks ver %d channelID %d missingMessageID %d RequestedMissingCount %d "
                     L"queue size = %d",
                     static_cast<int>(m_Version), slot, static_cast<int>(candidate),
                     static_cast<int>(requested.size()), static_cast<int>(map.size()));
    }
    if (!channel.messages.empty() && !channel.messages.front().ranges.empty()) {
        request.channels.push_back(std::move(channel));
        SendMissingRequest(request, pIncoming);
    }
}

void FlowCtrlProtocol::SendMissingRequest(const MissingDataRequest& request, ProcessIncomingCallback* pIncoming) {
    const std::vector<uint8_t> body = request.Serialize();
    const uint16_t id = static_cast<uint16_t>(static_cast<uint64_t>(Now()) % 65535);
    const uint64_t payload = m_MaxFragmentSize - DatagramHeader::kSize;
    std::vector<uint8_t> datagram;
    for (uint64_t at = 0; at < body.size();) {
        const uint64_t fragmentLength = std::min<uint64_t>(payload, body.size() - at);
        datagram.resize(DatagramHeader::kSize + fragmentLength);
        WriteHeader(datagram.data(), id, static_cast<uint32_t>(body.size()), static_cast<uint32_t>(at),
                    static_cast<uint32_t>(fragmentLength), kControlChannel);
        std::memcpy(datagram.data() + DatagramHeader::kSize, body.data() + at, fragmentLength);
        at += fragmentLength;
        const VEMO_RESULT result =
            pIncoming->SendControlMessage(datagram.data(), static_cast<uint32_t>(datagram.size()));
        if (result != VEMO_OK) {
            VEMO_TRACE_I(kScope, L"Request Missing Fragments failed with %d", static_cast<int>(result));
            return;
        }
    }
}

// -------------------------------------------------------- repair, sender

void FlowCtrlProtocol::LetWaitingResendsFirst() {
    // The holder of the send lock (a send from a callback) is never held
    // back: the resend waits for that very lock.
    if (!m_ResendWaiting.load(std::memory_order_acquire) || m_SendLock.IsHeldByCurrentThread()) {
        return;
    }
    std::unique_lock<std::mutex> gate(m_ResendGateLock);
    m_ResendGate.wait(gate, [this] { return m_ResendsWaiting == 0; });
}

bool FlowCtrlProtocol::ProcessControlMessage(const Header& header, const uint8_t* fragment,
                                             ProcessOutgoingCallback* pOutgoing) {
    if (EffectiveVersion() != 3 || pOutgoing == nullptr) {
        return false;
    }
    if (m_ControlData && (header.messageId != m_ControlId || header.messageSize != m_ControlSize)) {
        m_ControlData.reset();
        m_ControlRanges.Clear();
    }
    if (header.fragmentLength == header.messageSize) {
        return ResendMissingFragments(fragment, header.fragmentLength, pOutgoing) != VEMO_OK;
    }
    if (!m_ControlData) {
        m_ControlData.reset(new (std::nothrow) uint8_t[header.messageSize]);
        if (!m_ControlData) {
            return false;
        }
        m_ControlSize = header.messageSize;
        m_ControlId = header.messageId;
        m_ControlRanges.Clear();
    }
    if (m_ControlRanges.Add(header.fragmentOffset, header.fragmentLength) > 0) {
        std::memcpy(m_ControlData.get() + header.fragmentOffset, fragment, header.fragmentLength);
    }
    if (m_ControlRanges.Covered() != m_ControlSize) {
        return false;
    }
    std::unique_ptr<uint8_t[]> body = std::move(m_ControlData);
    m_ControlRanges.Clear();
    return ResendMissingFragments(body.get(), m_ControlSize, pOutgoing) != VEMO_OK;
}

VEMO_RESULT FlowCtrlProtocol::ResendMissingFragments(const uint8_t* body, uint64_t length,
                                                     ProcessOutgoingCallback* pOutgoing) {
    MissingDataRequest request;
    if (!MissingDataRequest::Parse(body, length, request)) {
        return VEMO_OK;
    }
    {
        std::lock_guard<std::mutex> gate(m_ResendGateLock);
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
        if (channel.channel >= kSlotCount) {
            continue;
        }
        const BufferMap& history = m_SentHistory[channel.channel];
        for (const MissingDataRequest::Message& message : channel.messages) {
            auto kept = history.find(message.id);
            if (kept == history.end()) {
                continue;
            }
            const uint64_t size = kept->second->size;
            ReceivedRanges& ranges = wanted[{channel.channel, message.id}];
            for (const MissingDataRequest::Range& range : message.ranges) {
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
        const std::shared_ptr<Buffer> kept = m_SentHistory[channel].find(id)->second;
        for (const ReceivedRanges::Range& range : ranges.Ranges()) {
            result = SendFragments(kept->data.get(), id, kept->size, range.offset, range.length, m_MaxFragmentSize,
                                   channel, pOutgoing);
            if (result != VEMO_OK) {
                continue;
            }
            VEMO_TRACE_I(kScope,
                         L"===> Missing Fragment(s) sent version %d channelID %d messageId=%d missingMessageSize=%d "
                         L"missingFragmentOffset=%d missingFragmentSize=%d",
                         static_cast<int>(m_Version), static_cast<int>(channel), static_cast<int>(id),
                         static_cast<int>(kept->size), static_cast<int>(range.offset),
                         static_cast<int>(range.length));
            if (m_ResentIds.insert(id).second) {
                ++m_ResentCount[SizeClass(kept->size)];
            }
        }
    }
    return result;
}

}  // namespace tarn
