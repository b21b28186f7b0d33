#include "FlowCtrlReceiver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "TraceAdapter.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"FlowCtrlProtocol";

using SectionLock = vemo::VemoLock;

}  // namespace

FlowCtrlReceiver::FlowCtrlReceiver(uint32_t version, Clock clock) : m_Clock(std::move(clock)) {
    Reset(version, false, false);
}

uint32_t FlowCtrlReceiver::GetVersion() {
    SectionLock receive(m_ReceiveLock);
    return m_Version;
}

void FlowCtrlReceiver::SetReceiveLimits(const ReceiveLimits& limits) {
    SectionLock receive(m_ReceiveLock);
    m_Limits = limits;
    // A slot, and the whole, must be able to hold at least one message of the largest size.
    m_Limits.maxSlotBytes = std::max(m_Limits.maxSlotBytes, m_Limits.maxMessageSize);
    m_Limits.maxTotalBytes = std::max(m_Limits.maxTotalBytes, m_Limits.maxMessageSize);
    m_Limits.maxSlotEntries = std::max<uint32_t>(m_Limits.maxSlotEntries, 1);
    for (int slot = 0; slot < static_cast<int>(FlowCtrlSlots::kSlotCount); ++slot) {
        MakeRoom(slot, std::nullopt, 0);
    }
}

void FlowCtrlReceiver::Reset(uint32_t version, bool acceptOutOfOrder, bool clearRequests) {
    SectionLock receive(m_ReceiveLock);
    m_Version = version;
    m_AcceptOutOfOrder = acceptOutOfOrder;
    m_FirstMessage = true;
    m_LastDeliveryTime = 0;
    for (BufferMap& map : m_Reassembly) {
        map.clear();
    }
    m_HighestSlot = FlowCtrlSlots::HighestSlot(version);
    ++m_ResetCount;
    if (clearRequests) {
        for (auto& requested : m_Requested) {
            requested.clear();
        }
    }
}

VEMO_RESULT FlowCtrlReceiver::ReceiveFragment(const DatagramHeader& header, const uint8_t* fragment,
                                              const Comm::Socket::Address& sender, ProcessIncomingCallback* pIncoming,
                                              uint64_t maxFragmentSize) {
    SectionLock receive(m_ReceiveLock);
    const int slot = FlowCtrlSlots::Slot(m_Version, header.channel);
    if (slot == FlowCtrlSlots::kNoSlot || header.messageSize > m_Limits.maxMessageSize) {
        return VEMO_INVALID_ARG;
    }
    const uint16_t id = header.messageId;
    if (EffectiveVersion() == 1 && m_FirstMessage) {
        // Any starting id is accepted.
        m_LastDeliveredId[slot] = static_cast<uint16_t>(id - 1);
        m_FirstMessage = false;
    }
    const int32_t d = FlowCtrlSlots::Distance(m_LastDeliveredId[slot], id);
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
        complete = RequestMissingMessages(slot, id, complete, pIncoming, maxFragmentSize) || complete;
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

std::shared_ptr<FlowCtrlReceiver::Buffer> FlowCtrlReceiver::FindOrCreateBuffer(int slot, const DatagramHeader& header,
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
bool FlowCtrlReceiver::MakeRoom(int slot, std::optional<uint16_t> id, uint64_t newSize) {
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
    std::array<uint64_t, FlowCtrlSlots::kSlotCount> held{};
    uint64_t total = 0;
    for (size_t s = 0; s < FlowCtrlSlots::kSlotCount; ++s) {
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
        const int last = slotFull ? slot : static_cast<int>(FlowCtrlSlots::kSlotCount) - 1;
        int furthestSlot = FlowCtrlSlots::kNoSlot;
        BufferMap::iterator furthest;
        for (int s = first; s <= last; ++s) {
            for (auto it = m_Reassembly[s].begin(); it != m_Reassembly[s].end(); ++it) {
                if (furthestSlot == FlowCtrlSlots::kNoSlot ||
                    ahead(s, it->first) > ahead(furthestSlot, furthest->first)) {
                    furthestSlot = s;
                    furthest = it;
                }
            }
        }
        // Between slots an equal distance keeps what is held.
        if (furthestSlot == FlowCtrlSlots::kNoSlot ||
            (id && ahead(slot, *id) >= ahead(furthestSlot, furthest->first))) {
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

bool FlowCtrlReceiver::DeliverNextMessage(ProcessIncomingCallback* pIncoming, int slot) {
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

bool FlowCtrlReceiver::ProcessGaps(ProcessIncomingCallback* pIncoming) {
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

bool FlowCtrlReceiver::ProcessGap(ProcessIncomingCallback* pIncoming, int slot) {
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
        const int32_t d = FlowCtrlSlots::Distance(last, it->first);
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

void FlowCtrlReceiver::PurgeOldMessages(int slot) {
    SectionLock receive(m_ReceiveLock);
    const uint16_t last = m_LastDeliveredId[slot];
    std::erase_if(m_Reassembly[slot],
                  [last](const auto& entry) { return FlowCtrlSlots::Distance(last, entry.first) < 0; });
    // Requests for what fell behind can never be answered usefully any more;
    // left in place they would hold back every later message.
    std::erase_if(m_Requested[slot],
                  [last](const auto& entry) { return FlowCtrlSlots::Distance(last, entry.first) <= 0; });
}

bool FlowCtrlReceiver::HasOutstandingRequests(int slot) const {
    const auto& requested = m_Requested[slot];
    return std::any_of(requested.begin(), requested.end(), [](const auto& entry) { return !entry.second; });
}

bool FlowCtrlReceiver::RequestMissingMessages(int slot, uint16_t id, bool complete, ProcessIncomingCallback* pIncoming,
                                              uint64_t maxFragmentSize) {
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
    const int32_t gap = FlowCtrlSlots::Distance(last, id);
    if (gap > kRequestWindowIds) {
        // Too far behind to repair; the gap step skips what is missing.
        requested.clear();
        return true;
    }
    RequestMissingChunks(slot, id, pIncoming, maxFragmentSize);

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
        SendMissingRequest(request, pIncoming, maxFragmentSize);
        VEMO_TRACE_I(kScope,
                     L"===> Request Missing Messages version %d channelID %d missingMessageIDs %sRequestedMissingCount "
                     L"%d queue size = %d",
                     static_cast<int>(m_Version), slot, idList.c_str(), static_cast<int>(requested.size()),
                     static_cast<int>(map.size()));
    }
    return false;
}

void FlowCtrlReceiver::RequestMissingChunks(int slot, uint16_t id, ProcessIncomingCallback* pIncoming,
                                            uint64_t maxFragmentSize) {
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
            FlowCtrlSlots::Distance(last, candidate) <= 0) {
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
                     static_cast<int>(m_Version), slot, static_cast<int>(candidate), static_cast<int>(requested.size()),
                     static_cast<int>(map.size()));
    }
    if (!channel.messages.empty() && !channel.messages.front().ranges.empty()) {
        request.channels.push_back(std::move(channel));
        SendMissingRequest(request, pIncoming, maxFragmentSize);
    }
}

void FlowCtrlReceiver::SendMissingRequest(const MissingDataRequest& request, ProcessIncomingCallback* pIncoming,
                                          uint64_t maxFragmentSize) {
    const std::vector<uint8_t> body = request.Serialize();
    const uint16_t id = static_cast<uint16_t>(static_cast<uint64_t>(Now()) % 65535);
    const uint64_t payload = maxFragmentSize - DatagramHeader::kSize;
    std::vector<uint8_t> datagram;
    for (uint64_t at = 0; at < body.size();) {
        const uint64_t fragmentLength = std::min<uint64_t>(payload, body.size() - at);
        datagram.resize(DatagramHeader::kSize + fragmentLength);
        DatagramHeader{id, static_cast<uint32_t>(body.size()), static_cast<uint32_t>(at),
                       static_cast<uint32_t>(fragmentLength), FlowCtrlSlots::kControlChannel}
            .Write(datagram.data());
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

}  // namespace tarn
