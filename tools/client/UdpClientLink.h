#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "ClientLink.h"
#include "DatagramSegmenter.h"
#include "DatagramSocket.h"
#include "FlowCtrlProtocol.h"

namespace tarn::client {

// The headset's datagram link: the project's flow-controlled protocol over
// one UDP socket that talks to the server's address only.
class UdpClientLink final : public ClientLink,
                            private FlowCtrlProtocol::ProcessIncomingCallback,
                            private FlowCtrlProtocol::ProcessOutgoingCallback,
                            private Comm::DatagramSegmenter::Sink {
public:
    // Same idle tick as the server's datagram loop.
    static constexpr std::chrono::milliseconds kIdleTick{120};
    static constexpr std::chrono::milliseconds kPollWait{20};
    static constexpr int kSocketBufferBytes = 5 * 1024 * 1024;

    // Until the hello response names a size, the server takes datagrams of
    // at most 508 bytes. With segmentation offload the fragments of one
    // message leave in few sends, as a Linux headset would send them; the
    // datagrams on the wire are the same.
    UdpClientLink(std::string host, uint16_t port, uint32_t maxDatagramSize = 508, bool segmentationOffload = true);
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
    // False once switched off or refused by the kernel (which lasts).
    bool UsesSegmentationOffload() const { return m_Segmenter.IsEnabled(); }
    // The socket, for options of the caller's own; invalid before Start.
    Comm::Socket::Handle GetSocketHandle() const;

private:
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override;
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t size) override;

    // Comm::DatagramSegmenter::Sink, under the send lock.
    Comm::TransportResult SendDatagram(const uint8_t* datagram, size_t length) override;
    Comm::TransportResult SendSegments(const uint8_t* data, size_t length, uint16_t segmentSize) override;
    void CountSent(uint32_t result, uint64_t datagrams, uint64_t bytes);
    void Run();

    std::string m_Host;
    Comm::Socket::IPv4Address m_Server;
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> m_pSocket;
    FlowCtrlProtocol m_Protocol{1};
    Listener* m_pListener = nullptr;
    std::atomic<uint32_t> m_MaxDatagramSize;
    std::atomic<uint32_t> m_Version{1};

    std::mutex m_SendLock;  // one writer on the socket at a time
    Comm::DatagramSegmenter m_Segmenter;
    mutable std::mutex m_StatsLock;
    LinkStats m_Stats;

    LoopThread m_Loop;
};

}  // namespace tarn::client
