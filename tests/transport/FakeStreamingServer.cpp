#include "FakeStreamingServer.h"

FakeStreamingServer::~FakeStreamingServer() { ReleaseSessions(); }

VEMO_RESULT FakeStreamingServer::OnDiscoveryRequest(tarn::TarnSession* pDiscoverySession) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Discoveries.push_back(pDiscoverySession);
    m_Waiter.Changed();
    return discoveryResult;
}

VEMO_RESULT FakeStreamingServer::OnClientConnected(tarn::TarnSession* pSession) {
    const VEMO_RESULT result = connectResult;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Connections.push_back(pSession);
        if (result == VEMO_OK && keepSessions) {
            m_Kept.emplace_back(pSession);
        }
        m_Waiter.Changed();
    }
    if (result == VEMO_OK) {
        for (int32_t channel : receiverChannels) {
            pSession->SetReceiver(channel, this);
        }
    }
    return result;
}

bool FakeStreamingServer::AuthorizeConnecitonFromDevice(tarn::TarnSession* pSession, const char* deviceId) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Authorizations.push_back({pSession, deviceId != nullptr, deviceId != nullptr ? deviceId : ""});
    m_Waiter.Changed();
    return authorize;
}

VEMO_RESULT FakeStreamingServer::OnMessageReceived(tarn::TarnSession* pSession, int32_t channel,
                                                   uint16_t messageId, const uint8_t* pData, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Messages.push_back({pSession, channel, messageId, std::vector<uint8_t>(pData, pData + size)});
    m_Waiter.Changed();
    return VEMO_OK;
}

void FakeStreamingServer::OnTerminate(tarn::TarnSession* pSession, uint32_t reason) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Terminations.push_back({pSession, reason});
    m_Waiter.Changed();
}

void FakeStreamingServer::OnFillOptions(bool discovery, tarn::TarnSession* pSession,
                                        vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_FillRequests.push_back({pSession, discovery});
        m_Waiter.Changed();
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    if (pOptions == nullptr || !*pOptions || vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return;
    }
    for (const std::string& name : fillFlags) {
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pValue;
        if (pParser->CreateValue(&pValue) == VEMO_OK) {
            pValue->SetValueAsBool(true);
            (*pOptions)->AddElement(name, pValue);
        }
    }
}

bool FakeStreamingServer::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    return m_Waiter.WaitUntil(condition, bound);
}

std::vector<tarn::TarnSession*> FakeStreamingServer::Discoveries() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Discoveries;
}

std::vector<tarn::TarnSession*> FakeStreamingServer::Connections() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Connections;
}

std::vector<FakeStreamingServer::Authorization> FakeStreamingServer::Authorizations() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Authorizations;
}

std::vector<FakeStreamingServer::Received> FakeStreamingServer::Messages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Messages;
}

std::vector<FakeStreamingServer::Terminated> FakeStreamingServer::Terminations() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Terminations;
}

std::vector<FakeStreamingServer::FillRequest> FakeStreamingServer::FillRequests() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FillRequests;
}

void FakeStreamingServer::ReleaseSessions() {
    std::vector<vemo::VemoInterfacePtr_T<tarn::TarnSession>> kept;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        kept.swap(m_Kept);
    }
}

