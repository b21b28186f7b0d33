/*
 * Plays the server side of one TCP connection on a loop thread: it listens on a free loopback
 * port, accepts a single client, then reads frames and hands each complete one to Dispatch, which
 * answers a hello, echoes one channel or stores the message. Senders and the loop thread share the
 * connection and the frame buffer under m_SendLock, while Run reads without that lock.
 */
#include "LoopbackStreamPeer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "StreamFlowCtrlProtocol.h"

namespace tarn::test {

namespace {

constexpr uint8_t kHelloDirect = 7;
constexpr uint8_t kHelloResponse = 0;
// Upper bound on how long a quiet poll keeps Run from looking at Stopping() again.
constexpr int kPollWaitMs = 20;

}  // namespace

LoopbackStreamPeer::LoopbackStreamPeer(Options options) : PeerInbox(options.keepData), m_Options(options) {}

LoopbackStreamPeer::~LoopbackStreamPeer() {
    Stop();
}

bool LoopbackStreamPeer::Start() {
    if (m_Loop.Running()) {
        return false;
    }
    m_pListener = new Comm::StreamSocket();
    if (m_pListener->Bind(Comm::Socket::IPv4Address(std::string("127.0.0.1"), 0)) != Comm::SOCKET_OK ||
        m_pListener->Listen(1) != Comm::SOCKET_OK) {
        m_pListener.Reset();
        return false;
    }
    // The bind asked for port 0, so the port the kernel picked has to be read back.
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(m_pListener->GetHandle(), reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    return m_Loop.Start([this] { Run(); });
}

void LoopbackStreamPeer::Stop() {
    m_Loop.Stop();
    Close();
    m_pListener.Reset();
}

void LoopbackStreamPeer::Send(uint8_t channel, const uint8_t* pData, size_t size) {
    // Keeps frames from different threads from mixing in m_Frame or on the wire. Before a client
    // is accepted the message is dropped silently.
    std::lock_guard<std::mutex> lock(m_SendLock);
    if (m_pConnection) {
        StreamFlowCtrlProtocol::SendFrame(m_pConnection, m_Frame, channel, pData, static_cast<uint32_t>(size));
    }
}

void LoopbackStreamPeer::Close() {
    // Only shuts down and keeps the pointer, because Run goes on using the raw pAccepted.
    std::lock_guard<std::mutex> lock(m_SendLock);
    if (m_pConnection) {
        // The reading thread sees the end; the socket goes with the peer.
        shutdown(m_pConnection->GetHandle(), SHUT_RDWR);
    }
}

void LoopbackStreamPeer::Dispatch(uint8_t channel, const uint8_t* pData, uint64_t size) {
    // Tested before the echo, so a hello is answered even when channel 0 is the echo channel.
    if (channel == 0 && size > 0 && pData[0] == kHelloDirect) {
        const std::string response = std::string(1, static_cast<char>(kHelloResponse)) +
                                     R"({"DatagramSize":65507,"ProtocolVersion":3,"Transports":["TCP"]})";
        Send(0, reinterpret_cast<const uint8_t*>(response.data()), response.size());
        return;
    }
    // The default of -1 matches no channel, as a widened uint8_t is 0 to 255.
    if (static_cast<int32_t>(channel) == m_Options.echoChannel) {
        Send(channel, pData, size);
        return;
    }
    Add(channel, pData, size);
}

void LoopbackStreamPeer::Run() {
    pollfd listening{m_pListener->GetHandle(), POLLIN, 0};
    while (!m_Loop.Stopping() && poll(&listening, 1, kPollWaitMs) <= 0) {
    }
    Comm::StreamSocket* pAccepted = nullptr;
    if (m_Loop.Stopping() || m_pListener->Accept(&pAccepted) != Comm::SOCKET_OK) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_SendLock);
        m_pConnection.Attach(pAccepted);
    }
    // Lives outside the loop because one read may bring only part of a frame.
    StreamFlowCtrlProtocol reader;
    pollfd readable{pAccepted->GetHandle(), POLLIN, 0};
    while (!m_Loop.Stopping()) {
        if (poll(&readable, 1, kPollWaitMs) <= 0) {
            continue;
        }
        bool complete = false;
        if (reader.ReadAndProcess(pAccepted, &complete) >= StreamFlowCtrlProtocol::READ_RETRY) {
            return;
        }
        if (complete) {
            Dispatch(reader.GetChannel(), reader.GetBody(), reader.GetLength());
        }
    }
}

}  // namespace tarn::test
