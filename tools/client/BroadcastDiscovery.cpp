/*
 * Finds a server by broadcasting a discovery hello and listening for whoever answers. Run sends
 * the hello through m_Protocol, which hands its datagrams to OnFragmentReady, and then polls with
 * Receive. Received datagrams go back through m_Protocol and arrive as whole messages in
 * OnCompleteMessage, which fills m_Outcome. The loops in Run watch m_Outcome.hello.response, so
 * setting it ends the search before the time is up.
 */
#include "BroadcastDiscovery.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace tarn::client {

namespace {

// What the server takes until its hello response names a size.
constexpr uint32_t kDiscoveryDatagramSize = 508;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
constexpr size_t kReceiveBufferBytes = 65536;
constexpr std::chrono::milliseconds kPollWait{20};

}  // namespace

BroadcastDiscovery::Outcome BroadcastDiscovery::Find(const HelloRequestFields& hello, uint16_t port,
                                                     std::chrono::milliseconds bound) {
    BroadcastDiscovery discovery(port);
    return discovery.Run(hello, bound);
}

BroadcastDiscovery::Outcome BroadcastDiscovery::Run(const HelloRequestFields& hello,
                                                    std::chrono::milliseconds bound) {
    // Set before the socket work so that the early return below reports SendFailed.
    m_Outcome.hello.kind = HelloOutcome::Kind::SendFailed;
    m_pSocket = new Comm::DatagramSocket();
    const int on = 1;
    if (!m_pSocket->IsOpen() ||
        m_pSocket->SetSocketOpt(SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != Comm::SOCKET_OK ||
        m_pSocket->Bind(Comm::Socket::IPv4Address(std::string("*"), 0)) != Comm::SOCKET_OK) {
        return m_Outcome;
    }
    m_Outcome.hello.kind = HelloOutcome::Kind::Silence;
    const std::vector<uint8_t> request = ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO, hello);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool sentOnce = false;
    // A lost hello or a lost fragment of the answer costs one repeat: the
    // server answers every hello of its discovery session.
    while (!m_Outcome.hello.response && std::chrono::steady_clock::now() < deadline) {
        m_SendFailed = false;
        m_Protocol.SendMessage(request.data(), static_cast<uint32_t>(request.size()), kDiscoveryDatagramSize,
                               CHANNEL_SERVICE, this);
        sentOnce = sentOnce || !m_SendFailed;
        // With a bound of 600 ms the hellos go out near 0, 250 and 500 ms, and the last wait is
        // cut to about 100 ms.
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + kRepeat);
        while (!m_Outcome.hello.response && std::chrono::steady_clock::now() < next) {
            Receive();
        }
        m_Protocol.ProcessGaps(this);
    }
    // Silence would say that a hello went out and nobody answered.
    if (!sentOnce) {
        m_Outcome.hello.kind = HelloOutcome::Kind::SendFailed;
    }
    m_pSocket->Close();
    return m_Outcome;
}

void BroadcastDiscovery::Receive() {
    pollfd entry{m_pSocket->GetHandle(), POLLIN, 0};
    // A timeout (0) and an error (-1) both go back to Run, whose loops check the time again.
    if (poll(&entry, 1, static_cast<int>(kPollWait.count())) <= 0) {
        return;
    }
    m_Buffer.resize(kReceiveBufferBytes);
    Comm::Socket::Address from;
    size_t received = 0;
    // The port is tested before the server is chosen, so a sender on another port cannot become
    // m_Server.
    if (m_pSocket->ReceiveFrom(m_Buffer.data(), m_Buffer.size(), &from, &received) != Comm::SOCKET_OK ||
        from.GetPort() != m_Port) {
        return;
    }
    // The first server to speak is the one listened to.
    if (!m_HasServer) {
        m_Server = from;
        m_HasServer = true;
    } else if (!(from == m_Server)) {
        return;
    }
    m_Protocol.ProcessReceived(m_Buffer.data(), static_cast<uint32_t>(received), from, this, this);
}

VEMO_RESULT BroadcastDiscovery::OnCompleteMessage(uint16_t, const uint8_t* data, uint64_t size,
                                                  const Comm::Socket::Address& sender, uint8_t channel) {
    if (channel != CHANNEL_SERVICE || size == 0) {
        return VEMO_OK;
    }
    if (data[0] == SERVICE_OP_CODE_HELLO) {
        if (std::optional<HelloResponseFields> response = ClientCommands::ReadHelloResponse(data, size)) {
            m_Outcome.hello = HelloOutcome{HelloOutcome::Kind::Accepted, std::move(response)};
            const std::string address = Comm::Socket::IPv4Address(sender).ToString();
            m_Outcome.host = address.substr(0, address.rfind(':'));
        }
    } else if (data[0] == SERVICE_OP_CODE_CONNECTION_REFUSED) {
        // The response stays empty here, so Run goes on until its bound, and a readable hello
        // response from the same server still turns the outcome into Accepted.
        m_Outcome.hello.kind = HelloOutcome::Kind::Refused;
    }
    return VEMO_OK;
}

VEMO_RESULT BroadcastDiscovery::OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) {
    size_t sent = 0;
    if (m_pSocket->SendToBroadcast(datagram, length, m_Port, &sent) != Comm::SOCKET_OK || sent != length) {
        // One failed or short datagram marks the whole round; the flag carries this to Run because
        // VEMO_OK is returned either way.
        m_SendFailed = true;
    }
    return VEMO_OK;
}

}  // namespace tarn::client
