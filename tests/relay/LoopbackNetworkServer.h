#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ChangeWaiter.h"
#include "PeerDatagramSize.h"
#include "PeerInbox.h"
#include "TarnOnClientConnectCallback.h"
#include "TarnOnFillOptionsCallback.h"
#include "TarnReceiverCallback.h"
#include "TarnServer.h"
#include "TarnSession.h"

namespace tarn::test {

// The real network server on a free loopback port, with a stand-in for the
// streaming server above it: it admits every device but one, registers a
// receiver on every channel of each accepted session, keeps or counts what
// arrives, can echo one channel and adds flags to every hello response.
class LoopbackNetworkServer final : public PeerInbox,
                                    private TarnOnClientConnectCallback,
                                    private TarnReceiverCallback,
                                    private TarnOnFillOptionsCallback {
public:
    struct Options {
        bool tcp = false;  // "TCP://": the TCP service beside the UDP one
        uint64_t datagramSize = TARN_MAX_DATAGRAM_SIZE;
        std::string serverName = "Loopback Test Server";
        std::string refusedDeviceId = "stranger";
        VEMO_RESULT discoveryResult = VEMO_OK;
        int32_t echoChannel = -1;
        bool keepData = true;
        // Boolean options "Flag0", "Flag1", ... in every hello response.
        size_t fillFlags = 1;
        // Fragment-size tuning of the sessions; negative keeps the default.
        int64_t dgramInterval = -1;
    };
    struct Terminated {
        TarnSession* pSession;
        uint32_t reason;
    };

    explicit LoopbackNetworkServer(Options options);
    LoopbackNetworkServer() : LoopbackNetworkServer(Options{}) {}
    ~LoopbackNetworkServer();
    LoopbackNetworkServer(const LoopbackNetworkServer&) = delete;
    LoopbackNetworkServer& operator=(const LoopbackNetworkServer&) = delete;

    // Starts on a free port (tried again on another when a bind fails);
    // once started, a restart takes the same port.
    bool Start();
    // StopService's result; the sessions are let go afterwards.
    VEMO_RESULT Stop();
    uint16_t Port() const { return m_Port; }
    std::string Url() const;
    TarnServer* Server() { return m_pServer.GetPtr(); }

    // Accepted sessions in the order they connected.
    std::vector<TarnSession*> Sessions();
    TarnSession* LatestSession();
    // Sends on the latest session as the streaming server would; true when
    // the message went out.
    bool Send(uint8_t channel, const std::vector<uint8_t>& message);
    size_t DiscoveryCount();
    std::vector<Terminated> Terminations();
    // Waits, at most the bound, until the condition holds; it is checked
    // after every change of this server's records.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

private:
    VEMO_RESULT OnDiscoveryRequest(TarnSession* pDiscoverySession) override;
    VEMO_RESULT OnClientConnected(TarnSession* pSession) override;
    bool AuthorizeConnecitonFromDevice(TarnSession* pSession, const char* deviceId) override;
    VEMO_RESULT OnMessageReceived(TarnSession* pSession, int32_t channel, uint16_t messageId, const uint8_t* pData,
                                  uint32_t size) override;
    void OnTerminate(TarnSession* pSession, uint32_t reason) override;
    void OnFillOptions(bool discovery, TarnSession* pSession,
                       vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) override;

    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }

    Options m_Options;
    vemo::VemoInterfacePtr_T<TarnServer> m_pServer;
    uint16_t m_Port = 0;

    std::mutex m_Lock;
    ChangeWaiter m_Waiter{m_Lock};
    std::vector<vemo::VemoInterfacePtr_T<TarnSession>> m_Sessions;
    size_t m_Discoveries = 0;
    std::vector<Terminated> m_Terminations;
};

}  // namespace tarn::test
