#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackUdpSocket.h"

// The client side of the datagram framing, enough to say hello, probe and
// read the server's answers in transport tests. Messages go out as single
// datagrams; answers are reassembled by message id.
class UdpTestClient {
public:
    struct Message {
        uint16_t id;
        uint8_t channel;
        std::vector<uint8_t> data;
        std::string Text() const { return std::string(data.begin(), data.end()); }
    };

    explicit UdpTestClient(uint16_t serverPort);
    // Sends to loopback's broadcast address on the server's port from now on
    // (a headset that does not know the server yet).
    bool SendToBroadcast();

    // One message of one datagram; ids count from 1 per channel, as the
    // server numbers them once the hello raised the protocol to version 3.
    bool Send(uint8_t channel, const std::string& message);
    bool Send(uint8_t channel, const std::vector<uint8_t>& message);
    bool SendWithId(uint16_t id, uint8_t channel, const std::vector<uint8_t>& message);
    // One datagram carrying bytes offset.. of a message of messageSize bytes.
    bool SendFragment(uint16_t id, uint8_t channel, uint32_t messageSize, uint32_t offset,
                      const std::vector<uint8_t>& bytes);
    // A message cut into datagrams of at most fragmentBytes each.
    bool SendInFragments(uint16_t id, uint8_t channel, const std::vector<uint8_t>& message,
                         size_t fragmentBytes = 60000);
    // Any bytes, framed or not.
    bool SendRaw(const std::vector<uint8_t>& datagram);

    // The next complete message, waiting at most the bound.
    std::optional<Message> Receive(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // The next complete message on channel 0 with the opcode, skipping others.
    std::optional<Message> ReceiveOpcode(uint8_t opcode, std::chrono::milliseconds bound = std::chrono::seconds(5));
    // True when nothing arrives within the bound.
    bool Silent(std::chrono::milliseconds bound = std::chrono::milliseconds(300));

    uint16_t Port() const { return m_Socket.Port(); }
    // Who sent the last datagram received.
    const tarn::test::LoopbackAddress& LastSender() const { return m_LastSender; }

private:
    struct Partial {
        uint32_t size = 0;
        uint8_t channel = 0;
        uint64_t received = 0;
        std::vector<uint8_t> data;
    };

    tarn::test::LoopbackUdpSocket m_Socket;
    tarn::test::LoopbackAddress m_Server;
    tarn::test::LoopbackAddress m_LastSender;
    std::map<uint8_t, uint16_t> m_NextId;
    std::map<uint16_t, Partial> m_Partial;
};

// A probe as a client sends it: the command padded with "A" to size - 15
// bytes and its checksum in the last two.
std::vector<uint8_t> MakeClientProbe(uint32_t seqNum, uint32_t size);
