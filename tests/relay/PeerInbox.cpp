#include "PeerInbox.h"

namespace tarn::test {

void PeerInbox::Add(uint8_t channel, const uint8_t* pData, uint64_t size) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_Lock);
    for (Tally* tally : {&m_All, &m_Channels[channel]}) {
        tally->count += 1;
        tally->bytes += size;
        tally->lastArrival = now;
    }
    if (m_Arrivals[channel].size() < m_ArrivalLimits[channel]) {
        m_Arrivals[channel].push_back(Arrival{now, size});
    }
    if (m_KeepData) {
        m_Received.push_back(Received{channel, std::vector<uint8_t>(pData, pData + size)});
    }
    m_Changed.notify_all();
}

void PeerInbox::KeepArrivals(uint8_t channel, size_t limit) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ArrivalLimits[channel] = limit;
    m_Arrivals[channel].clear();
    m_Arrivals[channel].reserve(limit);
}

std::vector<PeerInbox::Arrival> PeerInbox::Arrivals(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Arrivals[channel];
}

bool PeerInbox::WaitForMessages(uint64_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_All.count >= count; });
}

bool PeerInbox::WaitForBytes(uint64_t bytes, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_All.bytes >= bytes; });
}

uint64_t PeerInbox::MessageCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_All.count;
}

uint64_t PeerInbox::Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_All.bytes;
}

std::chrono::steady_clock::time_point PeerInbox::LastArrival() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_All.lastArrival;
}

bool PeerInbox::WaitForMessages(uint8_t channel, uint64_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_Channels[channel].count >= count; });
}

bool PeerInbox::WaitForBytes(uint8_t channel, uint64_t bytes, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_Channels[channel].bytes >= bytes; });
}

uint64_t PeerInbox::MessageCount(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Channels[channel].count;
}

uint64_t PeerInbox::Bytes(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Channels[channel].bytes;
}

std::chrono::steady_clock::time_point PeerInbox::LastArrival(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Channels[channel].lastArrival;
}

std::vector<PeerInbox::Received> PeerInbox::Messages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Received;
}

std::optional<PeerInbox::Received> PeerInbox::LatestMessage() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Received.empty()) {
        return std::nullopt;
    }
    return m_Received.back();
}

void PeerInbox::ClearMessages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Received.clear();
}

}  // namespace tarn::test
