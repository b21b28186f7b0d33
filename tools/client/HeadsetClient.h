#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClientCommands.h"
#include "ClientLink.h"

namespace tarn::client {

enum class ClientTransport { Udp, Tcp };

struct ClientConfig {
    std::string host = "127.0.0.1";
    uint16_t port = 1235;
    HelloRequestFields hello;
    // Messages kept per channel for Receive(); later ones are counted and dropped.
    size_t queueLimit = 1 << 16;
    // UDP: a message's fragments leave through the kernel's segmentation.
    bool segmentationOffload = true;
};

struct ReceivedMessage {
    uint8_t channel = 0;
    uint16_t messageId = 0;
    std::vector<uint8_t> data;
};

// Takes the messages of one channel instead of the queue (session control,
// poses, video and audio build on this); runs on the link's thread.
class ChannelHandler {
public:
    virtual void OnChannelMessage(uint8_t channel, uint16_t messageId, const uint8_t* pData, uint64_t size) = 0;

protected:
    ~ChannelHandler() = default;
};

struct HelloOutcome {
    enum class Kind { Accepted, Refused, Silence, SendFailed };
    Kind kind = Kind::Silence;
    std::optional<HelloResponseFields> response;
};

struct ProfilingOutcome {
    uint32_t seqNum = 0;
    // Largest probe of ours the server acknowledged (what we may send).
    uint32_t serverReceiveSize = 0;
    // Largest probe of the server's that arrived intact (what it may send us).
    uint32_t clientReceiveSize = 0;
    uint32_t acksReceived = 0;
    uint32_t probesReceived = 0;
    uint32_t badProbes = 0;
    bool refused = false;  // a NACK: the server runs TCP
};

// The client side of the link protocol: discovery, hello, link profiling,
// and messages on channels 0 to 8, over UDP or TCP.
class HeadsetClient final : private ClientLink::Listener {
public:
    explicit HeadsetClient(ClientConfig config);
    ~HeadsetClient();
    HeadsetClient(const HeadsetClient&) = delete;
    HeadsetClient& operator=(const HeadsetClient&) = delete;

    // A discovery hello from a socket of its own (the server keeps a
    // discovery session for that address); silence gives Silence.
    static HelloOutcome Discover(const ClientConfig& config, std::chrono::milliseconds bound);

    bool Connect(ClientTransport transport);
    void Close();

    // Probes downstream, answers the server's upstream probes, acknowledges
    // the largest that arrived. Done before the hello.
    ProfilingOutcome Profile(std::chrono::milliseconds bound);
    // A direct hello (with "ProfileNetwork" when the profiling ran, announcing
    // the size it found). On acceptance the link takes the response's version
    // and datagram size.
    HelloOutcome Hello(std::chrono::milliseconds bound);

    bool Send(uint8_t channel, const uint8_t* pData, size_t size);
    bool Send(uint8_t channel, const std::vector<uint8_t>& message) {
        return Send(channel, message.data(), message.size());
    }
    std::optional<ReceivedMessage> Receive(uint8_t channel, std::chrono::milliseconds bound);
    size_t Pending(uint8_t channel);
    void SetChannelHandler(uint8_t channel, ChannelHandler* pHandler);

    bool IsClosed();
    uint32_t GetProtocolVersion() const;
    uint32_t GetMaxDatagramSize() const;
    LinkStats GetStats() const;
    uint64_t GetDroppedMessages();
    ClientLink* GetLink() { return m_pLink.get(); }

private:
    void OnLinkMessage(uint8_t channel, uint16_t messageId, const uint8_t* pData, uint64_t size) override;
    void OnLinkClosed() override;
    HelloOutcome SendHello(uint8_t opcode, const HelloRequestFields& fields, std::chrono::milliseconds bound);
    // Service opcodes of channel 0; false for anything else.
    bool HandleService(const uint8_t* pData, uint64_t size);
    void RecordProfiling(const ProfilingFields& fields);

    ClientConfig m_Config;
    std::unique_ptr<ClientLink> m_pLink;

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Closed = false;
    bool m_Refused = false;
    bool m_DirectHello = false;
    std::optional<HelloResponseFields> m_Response;
    uint32_t m_ProfilingSeq = 0;
    ProfilingOutcome m_Profiling;
    bool m_SawSmallestProbe = false;
    std::chrono::steady_clock::time_point m_LastProbe;
    bool m_Profiled = false;
    std::array<std::deque<ReceivedMessage>, 256> m_Queues;
    // Queued messages and closes so far, changed under the lock; Receive()
    // spins on it without the lock.
    std::atomic<uint64_t> m_Arrivals{0};
    std::array<ChannelHandler*, 256> m_Handlers{};
    uint64_t m_Dropped = 0;
};

}  // namespace tarn::client
