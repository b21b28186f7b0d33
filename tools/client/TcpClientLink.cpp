#include "TcpClientLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarn::client {

TcpClientLink::TcpClientLink(std::string host, uint16_t port) : m_Host(std::move(host)), m_Port(port) {}

TcpClientLink::~TcpClientLink() {
    Stop();
}

bool TcpClientLink::Start(Listener* pListener) {
    if (m_Loop.Running() || pListener == nullptr) {
        return false;
    }
    m_pSocket = new Comm::StreamSocket();
    if (!m_pSocket->IsOpen() ||
        m_pSocket->Connect(Comm::Socket::IPv4Address(m_Host, m_Port)) != Comm::SOCKET_OK) {
        m_pSocket.Reset();
        return false;
    }
    const int noDelay = 1;
    m_pSocket->SetSocketOpt(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    m_pSocket->SetDefaultTimeouts();
    m_pListener = pListener;
    return m_Loop.Start([this] { Run(); });
}

void TcpClientLink::Stop() {
    // Wakes a read that waits inside a frame.
    m_Loop.Stop([this] { shutdown(m_pSocket->GetHandle(), SHUT_RDWR); });
    std::lock_guard<std::mutex> lock(m_SendLock);
    if (m_pSocket) {
        m_pSocket->Close();
        m_pSocket.Reset();
    }
    m_pListener = nullptr;
}

bool TcpClientLink::Send(uint8_t channel, const uint8_t* pData, uint32_t size, uint32_t) {
    uint32_t result = StreamFlowCtrlProtocol::SEND_FAILED;  // no socket
    {
        std::lock_guard<std::mutex> lock(m_SendLock);
        if (m_pSocket) {
            result = StreamFlowCtrlProtocol::SendFrame(m_pSocket, m_SendBuffer, channel, pData, size);
        }
    }
    std::lock_guard<std::mutex> lock(m_StatsLock);
    if (result != StreamFlowCtrlProtocol::SEND_OK) {
        m_Stats.sendFailures += 1;
        return false;
    }
    m_Stats.datagramsSent += 1;
    m_Stats.bytesSent += StreamFlowCtrlProtocol::kHeaderSize + size;
    return true;
}

LinkStats TcpClientLink::GetStats() const {
    std::lock_guard<std::mutex> lock(m_StatsLock);
    return m_Stats;
}

void TcpClientLink::Run() {
    while (!m_Loop.Stopping()) {
        pollfd entry{m_pSocket->GetHandle(), POLLIN, 0};
        if (poll(&entry, 1, kPollWaitMs) <= 0) {
            continue;
        }
        bool complete = false;
        const uint32_t result = m_Reader.ReadAndProcess(m_pSocket, &complete);
        if (result == 0 && complete) {
            {
                std::lock_guard<std::mutex> lock(m_StatsLock);
                m_Stats.datagramsReceived += 1;
                m_Stats.bytesReceived += StreamFlowCtrlProtocol::kHeaderSize + m_Reader.GetLength();
            }
            m_pListener->OnLinkMessage(m_Reader.GetChannel(), m_Reader.GetCounter(), m_Reader.GetBody(),
                                       m_Reader.GetLength());
        } else if (result == StreamFlowCtrlProtocol::READ_FAILED || result == StreamFlowCtrlProtocol::READ_RETRY) {
            m_pListener->OnLinkClosed();
            return;
        }
    }
}

}  // namespace tarn::client
