#include "TcpTestClient.h"

#include <thread>

namespace tarn::test {

bool TcpTestClient::Connect(uint16_t port, std::chrono::milliseconds receiveTimeout) {
    m_pSocket = new Comm::StreamSocket();
    m_Connected = m_pSocket->IsOpen() &&
                  m_pSocket->Connect(Comm::Socket::IPv4Address(std::string("127.0.0.1"), port)) == Comm::SOCKET_OK;
    if (!m_Connected) {
        return false;
    }
    const int noDelay = 1;
    m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelTcp, Comm::PosixSocketApi::kOptionTcpNoDelay, &noDelay,
                            sizeof(noDelay));
    m_pSocket->SetDefaultTimeouts();
    const auto timeout = Comm::PosixSocketApi::MakeTimeout(static_cast<uint32_t>(receiveTimeout.count()));
    m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReceiveTimeout, &timeout,
                            sizeof(timeout));
    return true;
}

void TcpTestClient::Close() {
    if (m_pSocket) {
        m_pSocket->Close();
    }
}

std::vector<uint8_t> TcpTestClient::MakeFrame(uint8_t channel, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame(7 + body.size());
    const uint32_t length = static_cast<uint32_t>(body.size());
    frame[0] = static_cast<uint8_t>(length >> 24);
    frame[1] = static_cast<uint8_t>(length >> 16);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = channel;
    std::copy(body.begin(), body.end(), frame.begin() + 7);
    return frame;
}

bool TcpTestClient::Send(uint8_t channel, const std::string& message) {
    return Write(MakeFrame(channel, std::vector<uint8_t>(message.begin(), message.end())));
}

bool TcpTestClient::Write(const std::vector<uint8_t>& bytes, std::vector<size_t> cuts) {
    if (!m_pSocket) {
        return false;
    }
    cuts.push_back(bytes.size());
    size_t begin = 0;
    for (size_t cut : cuts) {
        size_t sent = 0;
        if (m_pSocket->SendAll(bytes.data() + begin, cut - begin, &sent) != Comm::SOCKET_OK) {
            return false;
        }
        begin = cut;
        if (begin < bytes.size()) {
            // Lets the piece leave alone, so the server reads it alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    return true;
}

std::optional<TcpTestClient::Frame> TcpTestClient::Receive() {
    if (!m_pSocket) {
        return std::nullopt;
    }
    uint8_t header[7];
    size_t received = 0;
    if (m_pSocket->ReceiveAll(header, sizeof(header), &received) != Comm::SOCKET_OK || received != sizeof(header)) {
        return std::nullopt;
    }
    const uint32_t length =
        (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    std::vector<uint8_t> body(length);
    if (length > 0 &&
        (m_pSocket->ReceiveAll(body.data(), length, &received) != Comm::SOCKET_OK || received != length)) {
        return std::nullopt;
    }
    return Frame(header[4], std::move(body));
}

}  // namespace tarn::test
