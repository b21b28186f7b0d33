#include "PeerInbox.h"

namespace tarn::test {

void PeerInbox::Add(uint8_t channel, const uint8_t* pData, uint64_t size) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Count += 1;
    m_Bytes += size;
    m_LastArrival = std::chrono::steady_clock::now();
    if (m_KeepData) {
        m_Received.push_back(Received{channel, std::vector<uint8_t>(pData, pData + size)});
    }
    m_Changed.notify_all();
}

bool PeerInbox::WaitForMessages(uint64_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_Count >= count; });
}

bool PeerInbox::WaitForBytes(uint64_t bytes, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] { return m_Bytes >= bytes; });
}

uint64_t PeerInbox::MessageCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Count;
}

uint64_t PeerInbox::Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes;
}

std::chrono::steady_clock::time_point PeerInbox::LastArrival() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastArrival;
}

std::vector<PeerInbox::Received> PeerInbox::Messages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Received;
}

void PeerInbox::ClearMessages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Received.clear();
}

}  // namespace tarn::test
