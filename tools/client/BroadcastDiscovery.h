#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "DatagramSocket.h"
#include "FlowCtrlProtocol.h"
#include "HeadsetClient.h"

namespace tarn::client {

// What a headset does before it knows the server: a discovery hello to the
// broadcast address of every local IPv4 interface, repeated until a server
// answers, and the answering address taken for the direct hello.
class BroadcastDiscovery final : private FlowCtrlProtocol::ProcessIncomingCallback,
                                 private FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    struct Outcome {
        // Accepted with the response, Refused (the server is full), Silence
        // or SendFailed (no socket, or no interface to broadcast on).
        HelloOutcome hello;
        std::string host;  // the answering server's address
    };

    static constexpr std::chrono::milliseconds kRepeat{250};

    // Hellos to `port` until a server answers or `bound` has passed.
    static Outcome Find(const HelloRequestFields& hello, uint16_t port, std::chrono::milliseconds bound);

private:
    explicit BroadcastDiscovery(uint16_t port) : m_Port(port) {}
    Outcome Run(const HelloRequestFields& hello, std::chrono::milliseconds bound);
    void Receive();

    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;
    // Discovery runs version 1: no repair requests, so none are sent.
    VEMO_RESULT SendControlMessage(const uint8_t*, uint32_t) override { return VEMO_OK; }
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t) override {}

    uint16_t m_Port;
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> m_pSocket;
    FlowCtrlProtocol m_Protocol{1};
    bool m_SendFailed = false;
    bool m_HasServer = false;
    Comm::Socket::Address m_Server;
    std::vector<uint8_t> m_Buffer;
    Outcome m_Outcome;
};

}  // namespace tarn::client
