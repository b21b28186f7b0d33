#include "UdpClientLink.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vector>

namespace tarn::client {

namespace {

constexpr size_t kReceiveBufferBytes = 65536;
constexpr int kDrainBatch = 256;
#ifndef UDP_SEGMENT
constexpr int UDP_SEGMENT = 103;
#endif

}  // namespace

UdpClientLink::UdpClientLink(std::string host, uint16_t port, uint32_t maxDatagramSize, bool segmentationOffload)
    : m_Host(std::move(host)),
      m_Server(m_Host, port),
      m_MaxDatagramSize(maxDatagramSize),
      m_SegmentationOffload(segmentationOffload) {}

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
    return SendDatagram(datagram, length);
}

VEMO_RESULT UdpClientLink::OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) {
    if (!m_SegmentationOffload) {
        return SendDatagram(datagram, length);
    }
    std::lock_guard<std::mutex> lock(m_SendLock);
    return AddSegment(datagram, length, moreFragments);
}

void UdpClientLink::SetMaxFragmentSize(uint64_t size) {
    m_MaxDatagramSize = static_cast<uint32_t>(size);
}

VEMO_RESULT UdpClientLink::SendDatagram(const uint8_t* datagram, uint32_t length) {
    uint32_t result = Comm::SOCKET_NOT_OPEN;
    size_t sent = 0;
    {
        std::lock_guard<std::mutex> lock(m_SendLock);
        if (m_pSocket) {
            result = m_pSocket->SendTo(datagram, length, m_Server, &sent);
        }
    }
    if (result == Comm::SOCKET_OK && sent != length) {
        result = Comm::SOCKET_UNKNOWN_ERROR;
    }
    CountSent(result, 1, length);
    return result;
}

VEMO_RESULT UdpClientLink::AddSegment(const uint8_t* datagram, uint32_t length, bool moreFragments) {
    VEMO_RESULT result = VEMO_OK;
    const bool fits = m_SegmentCount > 0 && !m_SegmentsClosed && length <= m_SegmentSize &&
                      m_SegmentCount < kMaxSegments && m_Segments.size() + length <= kMaxSegmentedBytes;
    if (m_SegmentCount > 0 && !fits) {
        result = FlushSegments();
    }
    if (m_SegmentCount == 0) {
        m_SegmentSize = length;
    }
    m_Segments.insert(m_Segments.end(), datagram, datagram + length);
    m_SegmentCount += 1;
    // Only the last segment of a send may be shorter.
    m_SegmentsClosed = length < m_SegmentSize;
    if (!moreFragments || m_SegmentsClosed) {
        const VEMO_RESULT flushed = FlushSegments();
        result = result != VEMO_OK ? result : flushed;
    }
    return result;
}

VEMO_RESULT UdpClientLink::FlushSegments() {
    if (m_SegmentCount == 0) {
        return VEMO_OK;
    }
    const uint64_t count = m_SegmentCount;
    const uint64_t bytes = m_Segments.size();
    uint32_t result = Comm::SOCKET_NOT_OPEN;
    if (m_pSocket && count > 1) {
        iovec payload{m_Segments.data(), m_Segments.size()};
        msghdr message{};
        message.msg_name = const_cast<uint8_t*>(m_Server.GetData());
        message.msg_namelen = m_Server.GetLength();
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const uint16_t segment = static_cast<uint16_t>(m_SegmentSize);
        std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
        const ssize_t sent = sendmsg(m_pSocket->GetHandle(), &message, 0);
        if (sent == static_cast<ssize_t>(bytes)) {
            result = Comm::SOCKET_OK;
        } else if (sent < 0 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
            // No segmentation here: from now on one send per datagram.
            m_SegmentationOffload = false;
            result = Comm::SOCKET_OK;
            for (uint64_t offset = 0; offset < bytes && result == Comm::SOCKET_OK; offset += m_SegmentSize) {
                const size_t length = static_cast<size_t>(std::min<uint64_t>(m_SegmentSize, bytes - offset));
                size_t one = 0;
                result = m_pSocket->SendTo(m_Segments.data() + offset, length, m_Server, &one);
            }
        } else {
            result = Comm::SOCKET_UNKNOWN_ERROR;
        }
    } else if (m_pSocket) {
        size_t sent = 0;
        result = m_pSocket->SendTo(m_Segments.data(), m_Segments.size(), m_Server, &sent);
        if (result == Comm::SOCKET_OK && sent != bytes) {
            result = Comm::SOCKET_UNKNOWN_ERROR;
        }
    }
    m_Segments.clear();
    m_SegmentCount = 0;
    m_SegmentsClosed = false;
    CountSent(result, count, bytes);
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
