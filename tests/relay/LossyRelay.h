#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "LoopbackUdpSocket.h"

namespace tarn::test {

enum class RelayDirection { ClientToServer = 0, ServerToClient = 1 };

// What one direction of the relay does to the datagrams that cross it.
struct RelayLink {
    double lossRate = 0.0;
    // Loopback never fragments, so a large datagram is lost as if each of its
    // 1472-byte pieces could be: 1 - (1 - p)^ceil(size / 1472).
    bool lossGrowsWithSize = false;
    double duplicationRate = 0.0;
    // A reordered datagram is held back until 1 to reorderWindow - 1 later
    // datagrams have passed it (or a short hold time ends).
    uint32_t reorderWindow = 0;
    double reorderRate = 0.0;
    std::chrono::microseconds delay{0};
    // Drops every datagram it answers true for; runs on the relay thread.
    std::function<bool(const uint8_t* datagram, size_t size)> dropIf;
    // Keeps the size of every datagram that arrives, in arrival order.
    bool recordSizes = false;
};

struct RelayStats {
    uint64_t received = 0;
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    size_t largest = 0;
};

// A UDP relay on loopback between one client and one server. The client
// sends to Port(); the relay forwards to the server from a socket of its own
// and sends the server's answers back to the client's latest address.
class LossyRelay {
public:
    static constexpr size_t kLossPieceBytes = 1472;
    static constexpr std::chrono::milliseconds kMaxHold{10};

    explicit LossyRelay(LoopbackAddress server, uint64_t seed = 1);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // False when the server is not on loopback or the sockets cannot be made.
    bool Start();
    void Stop();
    uint16_t Port() const { return m_Front.Port(); }
    LoopbackAddress Address() const { return m_Front.LocalAddress(); }

    void SetLink(RelayDirection direction, RelayLink link);
    RelayStats Stats(RelayDirection direction) const;
    std::vector<uint32_t> Sizes(RelayDirection direction) const;
    void ClearSizes(RelayDirection direction);
    // Waits until `count` datagrams have arrived in that direction and
    // nothing is still delayed or held back.
    bool WaitForReceived(RelayDirection direction, uint64_t count, std::chrono::milliseconds bound) const;

    static double LossProbability(double lossRate, size_t size, bool growsWithSize);

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        uint64_t releaseAfterPassed = 0;  // reordering: held until this many passed
        std::vector<uint8_t> data;
    };
    struct Direction {
        RelayLink link;
        RelayStats stats;
        std::vector<uint32_t> sizes;
        std::deque<Pending> delayed;
        std::vector<Pending> held;
        uint64_t passed = 0;
    };

    void Run();
    void Admit(int direction, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point now);
    void Release(int direction, std::vector<uint8_t> data, std::chrono::steady_clock::time_point now);
    void Emit(int direction, const uint8_t* data, size_t size);
    void EmitHeld(int direction, const std::function<bool(const Pending&)>& isDue);
    void ReleaseDue(int direction, std::chrono::steady_clock::time_point now);
    std::chrono::microseconds NextWait(std::chrono::steady_clock::time_point now) const;
    bool IsIdle(int direction) const;
    double Draw();

    LoopbackAddress m_Server;
    LoopbackAddress m_Client;
    LoopbackUdpSocket m_Front;  // faces the client
    LoopbackUdpSocket m_Back;   // faces the server
    std::mt19937_64 m_Random;
    std::uniform_real_distribution<double> m_Uniform{0.0, 1.0};

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    Direction m_Directions[2];
    client::LoopThread m_Loop;
};

}  // namespace tarn::test
