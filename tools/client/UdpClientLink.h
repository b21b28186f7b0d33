#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ClientLink.h"
#include "DatagramSocket.h"
#include "FlowCtrlProtocol.h"

namespace tarn::client {

// The headset's datagram link: the project's flow-controlled protocol over
// one UDP socket that talks to the server's address only.
class UdpClientLink final : public ClientLink,
                            private FlowCtrlProtocol::ProcessIncomingCallback,
                            private FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    // Same idle tick as the server's datagram loop.
    static constexpr std::chrono::milliseconds kIdleTick{120};
    static constexpr std::chrono::milliseconds kPollWait{20};
    static constexpr int kSocketBufferBytes = 5 * 1024 * 1024;

    // Until the hello response names a size, the server takes datagrams of
    // at most 508 bytes.
    UdpClientLink(std::string host, uint16_t port, uint32_t maxDatagramSize = 508);
    ~UdpClientLink() override;

    bool Start(Listener* pListener) override;
    void Stop() override;
    bool Send(uint8_t channel, const uint8_t* pData, uint32_t size, uint32_t datagramSize = 0) override;
    void UpgradeProtocol(uint32_t version) override;
    uint32_t GetProtocolVersion() const override { return m_Version; }
    void SetMaxDatagramSize(uint32_t size) override { m_MaxDatagramSize = size; }
    uint32_t GetMaxDatagramSize() const override { return m_MaxDatagramSize; }
    LinkStats GetStats() const override;
    bool IsStream() const override { return false; }

private:
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override;
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t size) override;

    VEMO_RESULT SendDatagram(const uint8_t* datagram, uint32_t length);
    void Run();

    std::string m_Host;
    Comm::Socket::IPv4Address m_Server;
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> m_pSocket;
    FlowCtrlProtocol m_Protocol{1};
    Listener* m_pListener = nullptr;
    std::atomic<uint32_t> m_MaxDatagramSize;
    std::atomic<uint32_t> m_Version{1};

    std::mutex m_SendLock;  // one writer on the socket at a time
    mutable std::mutex m_StatsLock;
    LinkStats m_Stats;

    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace tarn::client
