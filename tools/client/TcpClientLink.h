#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopThread.h"
#include "ClientLink.h"
#include "PeerDatagramSize.h"
#include "StreamFlowCtrlProtocol.h"
#include "StreamSocket.h"

namespace tarn::client {

// The headset's stream link: the project's TCP framing over one connection.
class TcpClientLink final : public ClientLink {
public:
    static constexpr int kPollWaitMs = 20;

    TcpClientLink(std::string host, uint16_t port);
    ~TcpClientLink() override;

    bool Start(Listener* pListener) override;
    void Stop() override;
    bool Send(uint8_t channel, const uint8_t* pData, uint32_t size, uint32_t datagramSize = 0) override;
    // The stream needs no version change; the version is kept for the caller.
    void UpgradeProtocol(uint32_t version) override { m_Version = version; }
    uint32_t GetProtocolVersion() const override { return m_Version; }
    void SetMaxDatagramSize(uint32_t size) override { m_MaxDatagramSize = size; }
    uint32_t GetMaxDatagramSize() const override { return m_MaxDatagramSize; }
    LinkStats GetStats() const override;
    bool IsStream() const override { return true; }

private:
    void Run();

    std::string m_Host;
    uint16_t m_Port;
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pSocket;
    StreamFlowCtrlProtocol m_Reader;
    Listener* m_pListener = nullptr;
    std::atomic<uint32_t> m_Version{1};
    std::atomic<uint32_t> m_MaxDatagramSize{TARN_MAX_DATAGRAM_SIZE};

    std::mutex m_SendLock;
    std::vector<uint8_t> m_SendBuffer;
    mutable std::mutex m_StatsLock;
    LinkStats m_Stats;

    LoopThread m_Loop;
};

}  // namespace tarn::client
