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
#include "PeerInbox.h"
#include "StreamSocket.h"

namespace tarn::test {

// A scripted server end for the headset client over TCP: the project's
// stream framing both ways on one accepted loopback connection. It answers a
// direct hello, keeps or counts what arrives and can echo one channel.
class LoopbackStreamPeer : public PeerInbox {
public:
    struct Options {
        int32_t echoChannel = -1;
        bool keepData = true;
    };

    explicit LoopbackStreamPeer(Options options);
    LoopbackStreamPeer() : LoopbackStreamPeer(Options{}) {}
    ~LoopbackStreamPeer();

    bool Start();
    void Stop();
    uint16_t Port() const { return m_Port; }

    void Send(uint8_t channel, const uint8_t* pData, size_t size);
    void Send(uint8_t channel, const std::vector<uint8_t>& message) { Send(channel, message.data(), message.size()); }
    // Closes the accepted connection.
    void Close();


private:
    void Run();
    void Dispatch(uint8_t channel, const uint8_t* pData, uint64_t size);

    Options m_Options;
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pListener;
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pConnection;
    uint16_t m_Port = 0;
    std::mutex m_SendLock;
    std::vector<uint8_t> m_Frame;
    client::LoopThread m_Loop;
};

}  // namespace tarn::test
