#include "UdpClientLink.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <vector>

namespace tarn::client {

namespace {

constexpr size_t kReceiveBufferBytes = 65536;
constexpr int kDrainBatch = 256;

}  // namespace

UdpClientLink::UdpClientLink(std::string host, uint16_t port, uint32_t maxDatagramSize, bool segmentationOffload)
    : m_Host(std::move(host)),
      m_Server(m_Host, port),
      m_MaxDatagramSize(maxDatagramSize),
      m_Segmenter(segmentationOffload) {}

UdpClientLink::~UdpClientLink() {
    Stop();
}

bool UdpClientLink::Start(Listener* pListener) {
    if (m_Loop.Running() || pListener == nullptr) {
        return false;
    }
    m_pSocket = new Comm::DatagramSocket();
    if (!m_pSocket->IsOpen()) {
        m_pSocket.Reset();
        return false;
    }
    m_pSocket->SetSocketOpt(SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    m_pSocket->SetSocketOpt(SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    // A server on loopback is talked to from loopback only.
    const bool loopback = m_Host.rfind("127.", 0) == 0 || m_Host == "localhost";
    if (m_pSocket->Bind(Comm::Socket::IPv4Address(std::string(loopback ? "127.0.0.1" : "*"), 0)) !=
        Comm::SOCKET_OK) {
        m_pSocket.Reset();
        return false;
    }
    m_pListener = pListener;
    return m_Loop.Start([this] { Run(); });
}

void UdpClientLink::Stop() {
    m_Loop.Stop();
    if (m_pSocket) {
        m_pSocket->Close();
        m_pSocket.Reset();
    }
    m_pListener = nullptr;
}

bool UdpClientLink::Send(uint8_t channel, const uint8_t* pData, uint32_t size, uint32_t datagramSize) {
    if (!m_pSocket) {
        return false;
    }
    const uint32_t maxFragment = datagramSize != 0 ? datagramSize : m_MaxDatagramSize.load();
    return m_Protocol.SendMessage(pData, size, maxFragment, channel, this) == VEMO_OK;
}

void UdpClientLink::UpgradeProtocol(uint32_t version) {
    m_Protocol.UpgradeProtocol(version);
    m_Version = version;
}

Comm::Socket::Handle UdpClientLink::GetSocketHandle() const {
    return m_pSocket ? m_pSocket->GetHandle() : Comm::PosixSocketApi::kInvalidHandle;
}

LinkStats UdpClientLink::GetStats() const {
    std::lock_guard<std::mutex> lock(m_StatsLock);
    return m_Stats;
}

VEMO_RESULT UdpClientLink::OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                             const Comm::Socket::Address&, uint8_t channel) {
    if (m_pListener != nullptr) {
        m_pListener->OnLinkMessage(channel, messageId, data, size);
    }
    return VEMO_OK;
}

VEMO_RESULT UdpClientLink::SendControlMessage(const uint8_t* datagram, uint32_t length) {
    {
        std::lock_guard<std::mutex> lock(m_StatsLock);
        m_Stats.controlDatagramsSent += 1;
    }
    std::lock_guard<std::mutex> lock(m_SendLock);
    return SendDatagram(datagram, length);
}

VEMO_RESULT UdpClientLink::OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) {
    std::lock_guard<std::mutex> lock(m_SendLock);
    return m_Segmenter.Add(datagram, length, moreFragments, *this);
}

void UdpClientLink::SetMaxFragmentSize(uint64_t size) {
    m_MaxDatagramSize = static_cast<uint32_t>(size);
}

Comm::TransportResult UdpClientLink::SendDatagram(const uint8_t* datagram, size_t length) {
    Comm::TransportResult result = Comm::SOCKET_NOT_OPEN;
    size_t sent = 0;
    if (m_pSocket) {
        result = m_pSocket->SendTo(datagram, length, m_Server, &sent);
    }
    if (result == Comm::SOCKET_OK && sent != length) {
        result = Comm::SOCKET_UNKNOWN_ERROR;
    }
    CountSent(result, 1, length);
    return result;
}

Comm::TransportResult UdpClientLink::SendSegments(const uint8_t* data, size_t length, uint16_t segmentSize) {
    if (!m_pSocket) {
        CountSent(Comm::SOCKET_NOT_OPEN, 0, 0);
        return Comm::SOCKET_NOT_OPEN;
    }
    size_t sent = 0;
    const Comm::TransportResult result = m_pSocket->SendSegmentedTo(data, length, segmentSize, m_Server, &sent);
    if (result != Comm::SOCKET_OPERATION_NOT_SUPPORTED) {
        CountSent(result, (length + segmentSize - 1) / segmentSize, length);
    }
    return result;
}

void UdpClientLink::CountSent(uint32_t result, uint64_t datagrams, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_StatsLock);
    if (result != Comm::SOCKET_OK) {
        m_Stats.sendFailures += 1;
        return;
    }
    m_Stats.datagramsSent += datagrams;
    m_Stats.bytesSent += bytes;
}

void UdpClientLink::Run() {
    std::vector<uint8_t> buffer(kReceiveBufferBytes);
    auto lastTick = std::chrono::steady_clock::now();
    pollfd entry{m_pSocket->GetHandle(), POLLIN, 0};
    while (!m_Loop.Stopping()) {
        int wait = static_cast<int>(kPollWait.count());
        // Drain what waits, then wait again; a wait is asked for only when
        // the socket is readable, so a receive never blocks.
        for (int n = 0; n < kDrainBatch && !m_Loop.Stopping() && poll(&entry, 1, wait) > 0; ++n) {
            wait = 0;
            Comm::Socket::Address from;
            size_t received = 0;
            if (m_pSocket->ReceiveFrom(buffer.data(), buffer.size(), &from, &received) != Comm::SOCKET_OK) {
                continue;
            }
            const bool fromServer = from == m_Server;
            {
                std::lock_guard<std::mutex> lock(m_StatsLock);
                m_Stats.datagramsReceived += 1;
                m_Stats.bytesReceived += received;
                m_Stats.foreignDatagrams += fromServer ? 0 : 1;
            }
            if (!fromServer) {
                continue;
            }
            if (m_Protocol.ProcessReceived(buffer.data(), static_cast<uint32_t>(received), from, this, this) !=
                VEMO_OK) {
                std::lock_guard<std::mutex> lock(m_StatsLock);
                m_Stats.invalidDatagrams += 1;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTick >= kIdleTick) {
            m_Protocol.ProcessGaps(this);
            lastTick = now;
        }
    }
}

}  // namespace tarn::client
