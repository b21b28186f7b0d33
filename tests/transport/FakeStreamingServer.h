#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ChangeWaiter.h"
#include "TarnOnClientConnectCallback.h"
#include "TarnOnFillOptionsCallback.h"
#include "TarnReceiverCallback.h"
#include "TarnSession.h"

// Stands in for the streaming server in transport tests: its answers are set
// by the test, and every call is recorded for bounded waits.
class FakeStreamingServer final : public tarn::TarnOnClientConnectCallback,
                                  public tarn::TarnReceiverCallback,
                                  public tarn::TarnOnFillOptionsCallback {
public:
    struct Received {
        tarn::TarnSession* pSession;
        int32_t channel;
        uint16_t messageId;
        std::vector<uint8_t> data;
    };
    struct Terminated {
        tarn::TarnSession* pSession;
        uint32_t reason;
    };
    struct FillRequest {
        tarn::TarnSession* pSession;
        bool discovery;
    };
    struct Authorization {
        tarn::TarnSession* pSession;
        bool hadDeviceId;
        std::string deviceId;
    };

    // Answers; a test may change them while the network threads run.
    std::atomic<VEMO_RESULT> discoveryResult{VEMO_OK};
    std::atomic<VEMO_RESULT> connectResult{VEMO_OK};
    std::atomic<bool> authorize{true};
    // Like the real server, keeps a reference to every accepted session.
    std::atomic<bool> keepSessions{true};
    // Channels this server registers itself on for each accepted session;
    // set before the traffic starts.
    std::vector<int32_t> receiverChannels = {1, 4};
    // Boolean options this server adds to every hello response; set before
    // the traffic starts.
    std::vector<std::string> fillFlags = {"Microphone"};

    ~FakeStreamingServer();

    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }

    VEMO_RESULT OnDiscoveryRequest(tarn::TarnSession* pDiscoverySession) override;
    VEMO_RESULT OnClientConnected(tarn::TarnSession* pSession) override;
    bool AuthorizeConnecitonFromDevice(tarn::TarnSession* pSession, const char* deviceId) override;

    VEMO_RESULT OnMessageReceived(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                  const uint8_t* pData, uint32_t size) override;
    void OnTerminate(tarn::TarnSession* pSession, uint32_t reason) override;

    void OnFillOptions(bool discovery, tarn::TarnSession* pSession,
                       vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) override;

    // Waits, at most the bound, until the condition over the records holds.
    bool WaitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds bound = std::chrono::seconds(5));

    // Copies of the records, taken under the lock.
    std::vector<tarn::TarnSession*> Discoveries();
    std::vector<tarn::TarnSession*> Connections();
    std::vector<Authorization> Authorizations();
    std::vector<Received> Messages();
    std::vector<Terminated> Terminations();
    std::vector<FillRequest> FillRequests();

    // Drops the kept sessions (they are released outside the lock).
    void ReleaseSessions();

private:
    std::mutex m_Lock;
    tarn::test::ChangeWaiter m_Waiter{m_Lock};  // told after every new record
    std::vector<tarn::TarnSession*> m_Discoveries;
    std::vector<tarn::TarnSession*> m_Connections;
    std::vector<vemo::VemoInterfacePtr_T<tarn::TarnSession>> m_Kept;
    std::vector<Authorization> m_Authorizations;
    std::vector<Received> m_Messages;
    std::vector<Terminated> m_Terminations;
    std::vector<FillRequest> m_FillRequests;
};
