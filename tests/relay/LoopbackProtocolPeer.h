#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "FlowCtrlProtocol.h"
#include "LoopbackUdpSocket.h"
#include "PeerInbox.h"
#include "SocketAddress.h"

namespace tarn::test {

// A scripted server end for the headset client: the project's flow-control
// protocol on a loopback socket. It answers a direct hello (refuses one
// device id), keeps or counts what arrives and can echo one channel.
class LoopbackProtocolPeer final : public PeerInbox,
                                   private FlowCtrlProtocol::ProcessIncomingCallback,
                                   private FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    struct Options {
        uint32_t helloDatagramSize = TARN_MAX_DATAGRAM_SIZE;
        std::string refusedDeviceId = "stranger";
        int32_t echoChannel = -1;
        bool keepData = true;
    };

    explicit LoopbackProtocolPeer(Options options);
    LoopbackProtocolPeer() : LoopbackProtocolPeer(Options{}) {}
    ~LoopbackProtocolPeer();

    bool Start();
    void Stop();
    uint16_t Port() const { return m_Socket.Port(); }

    void Send(uint8_t channel, const uint8_t* pData, size_t size);
    void Send(uint8_t channel, const std::vector<uint8_t>& message) { Send(channel, message.data(), message.size()); }
    // Bytes to the client from a socket it does not talk to.
    bool SendForeign(const std::vector<uint8_t>& datagram);

    std::vector<size_t> DatagramSizes();

private:
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override;
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t) override {}
    void AnswerHello(const uint8_t* data, uint64_t size);
    void Run();

    Options m_Options;
    LoopbackUdpSocket m_Socket;
    LoopbackAddress m_Client;
    FlowCtrlProtocol m_Protocol{1};
    std::mutex m_Lock;
    std::vector<size_t> m_Sizes;
    client::LoopThread m_Loop;
};

}  // namespace tarn::test
