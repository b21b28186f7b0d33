#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn::test {

// What a scripted peer received: counts, bytes, the time of the last
// arrival (of all channels together and of each channel) and, when kept,
// the messages, with bounded waits.
class PeerInbox {
public:
    struct Received {
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    explicit PeerInbox(bool keepData) : m_KeepData(keepData) {}

    void Add(uint8_t channel, const uint8_t* pData, uint64_t size);

    bool WaitForMessages(uint64_t count, std::chrono::milliseconds bound);
    bool WaitForBytes(uint64_t bytes, std::chrono::milliseconds bound);
    uint64_t MessageCount();
    uint64_t Bytes();
    std::chrono::steady_clock::time_point LastArrival();
    // The same for one channel: traffic on the others does not count.
    bool WaitForMessages(uint8_t channel, uint64_t count, std::chrono::milliseconds bound);
    bool WaitForBytes(uint8_t channel, uint64_t bytes, std::chrono::milliseconds bound);
    uint64_t MessageCount(uint8_t channel);
    uint64_t Bytes(uint8_t channel);
    std::chrono::steady_clock::time_point LastArrival(uint8_t channel);
    // Keeps the arrival time and size of a channel's next `limit` messages,
    // in arrival order, forgetting those kept before (0 keeps none).
    struct Arrival {
        std::chrono::steady_clock::time_point time;
        uint64_t size;
    };
    void KeepArrivals(uint8_t channel, size_t limit);
    std::vector<Arrival> Arrivals(uint8_t channel);
    std::vector<Received> Messages();
    // The latest kept message, without copying the others.
    std::optional<Received> LatestMessage();
    // Forgets the kept messages; the counts stay.
    void ClearMessages();

private:
    struct Tally {
        uint64_t count = 0;
        uint64_t bytes = 0;
        std::chrono::steady_clock::time_point lastArrival;
    };

    const bool m_KeepData;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Received> m_Received;
    Tally m_All;
    std::array<Tally, 256> m_Channels;
    std::array<size_t, 256> m_ArrivalLimits{};
    std::array<std::vector<Arrival>, 256> m_Arrivals;
};

}  // namespace tarn::test
