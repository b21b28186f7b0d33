#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StreamSocket.h"

namespace tarn::test {

// A loopback TCP client of the stream framing (u32 length, u8 channel, u16
// counter, then the bytes) that writes frames whole or in pieces of its
// choosing.
class TcpTestClient {
public:
    using Frame = std::pair<uint8_t, std::vector<uint8_t>>;

    TcpTestClient() = default;
    explicit TcpTestClient(uint16_t port, std::chrono::milliseconds receiveTimeout = std::chrono::seconds(1)) {
        Connect(port, receiveTimeout);
    }

    // Reads give up after the time-out, sends after five seconds.
    bool Connect(uint16_t port, std::chrono::milliseconds receiveTimeout = std::chrono::seconds(1));
    bool Connected() const { return m_Connected; }
    void Close();

    static std::vector<uint8_t> MakeFrame(uint8_t channel, const std::vector<uint8_t>& body);
    bool Send(uint8_t channel, const std::string& message);
    // Writes the bytes cut at the given offsets, each piece its own segment.
    bool Write(const std::vector<uint8_t>& bytes, std::vector<size_t> cuts = {});
    // The next frame's channel and body, or nothing within the time-out.
    std::optional<Frame> Receive();

private:
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pSocket;
    bool m_Connected = false;
};

}  // namespace tarn::test
