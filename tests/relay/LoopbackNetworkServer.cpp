#include "LoopbackNetworkServer.h"

#include "LoopbackUdpSocket.h"
#include "TarnServerImpl.h"
#include "VemoVariant.h"

namespace tarn::test {

namespace {

constexpr uint8_t kChannelCount = 9;
constexpr int kStartAttempts = 8;
constexpr VEMO_RESULT kAlreadyRunning = 8;

}  // namespace

LoopbackNetworkServer::LoopbackNetworkServer(Options options)
    : PeerInbox(options.keepData), m_Options(std::move(options)) {}

LoopbackNetworkServer::~LoopbackNetworkServer() {
    Stop();
}

std::string LoopbackNetworkServer::Url() const {
    return std::string(m_Options.tcp ? "TCP" : "udp") + "://127.0.0.1:" + std::to_string(m_Port);
}

bool LoopbackNetworkServer::Start() {
    if (!m_pServer) {
        if (CreateTarnServer(&m_pServer) != VEMO_OK) {
            return false;
        }
        m_pServer->SetServerName(m_Options.serverName.c_str());
        m_pServer->SetDatagramSize(m_Options.datagramSize);
        m_pServer->SetFillOptionsCallback(this);
        if (m_Options.dgramInterval >= 0) {
            m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(m_Options.dgramInterval));
        }
    }
    if (m_Port != 0) {
        return m_pServer->StartService(Url().c_str(), this) == VEMO_OK;
    }
    // The URL takes no port 0: a port the system just handed out is used,
    // and another is tried when someone took it in between.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        LoopbackUdpSocket probe;
        if (!probe.Open(4)) {
            return false;
        }
        m_Port = probe.Port();
        probe.Close();
        const VEMO_RESULT result = m_pServer->StartService(Url().c_str(), this);
        if (result == VEMO_OK) {
            return true;
        }
        if (result == kAlreadyRunning) {
            break;
        }
    }
    m_Port = 0;
    return false;
}

VEMO_RESULT LoopbackNetworkServer::Stop() {
    if (!m_pServer) {
        return VEMO_OK;
    }
    const VEMO_RESULT result = m_pServer->StopService();
    std::vector<vemo::VemoInterfacePtr_T<TarnSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        sessions.swap(m_Sessions);
    }
    // Released outside the lock: a session's end may call back.
    sessions.clear();
    return result;
}

std::vector<TarnSession*> LoopbackNetworkServer::Sessions() {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<TarnSession*> sessions;
    for (const auto& pSession : m_Sessions) {
        sessions.push_back(pSession.GetPtr());
    }
    return sessions;
}

TarnSession* LoopbackNetworkServer::LatestSession() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sessions.empty() ? nullptr : m_Sessions.back().GetPtr();
}

bool LoopbackNetworkServer::Send(uint8_t channel, const std::vector<uint8_t>& message) {
    TarnSession* pSession = LatestSession();
    // The session reports a failure as true.
    return pSession != nullptr &&
           !pSession->SendMessage(channel, message.data(), static_cast<uint32_t>(message.size()));
}

size_t LoopbackNetworkServer::DiscoveryCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Discoveries;
}

std::vector<LoopbackNetworkServer::Terminated> LoopbackNetworkServer::Terminations() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Terminations;
}

bool LoopbackNetworkServer::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    return m_Waiter.WaitUntil(condition, bound);
}

VEMO_RESULT LoopbackNetworkServer::OnDiscoveryRequest(TarnSession*) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Discoveries += 1;
    m_Waiter.Changed();
    return m_Options.discoveryResult;
}

VEMO_RESULT LoopbackNetworkServer::OnClientConnected(TarnSession* pSession) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Sessions.emplace_back(pSession);
        m_Waiter.Changed();
    }
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
        pSession->SetReceiver(channel, this);
    }
    return VEMO_OK;
}

bool LoopbackNetworkServer::AuthorizeConnecitonFromDevice(TarnSession*, const char* deviceId) {
    return deviceId == nullptr || m_Options.refusedDeviceId != deviceId;
}

VEMO_RESULT LoopbackNetworkServer::OnMessageReceived(TarnSession* pSession, int32_t channel, uint16_t,
                                                     const uint8_t* pData, uint32_t size) {
    Add(static_cast<uint8_t>(channel), pData, size);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Waiter.Changed();
    }
    if (channel == m_Options.echoChannel) {
        pSession->SendMessage(static_cast<uint8_t>(channel), pData, size);
    }
    return VEMO_OK;
}

void LoopbackNetworkServer::OnTerminate(TarnSession* pSession, uint32_t reason) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Terminations.push_back(Terminated{pSession, reason});
    m_Waiter.Changed();
}

void LoopbackNetworkServer::OnFillOptions(bool, TarnSession*,
                                          vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    if (pOptions == nullptr || !*pOptions || vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return;
    }
    for (size_t i = 0; i < m_Options.fillFlags; ++i) {
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pValue;
        if (pParser->CreateValue(&pValue) == VEMO_OK) {
            pValue->SetValueAsBool(true);
            (*pOptions)->AddElement("Flag" + std::to_string(i), pValue);
        }
    }
}

}  // namespace tarn::test
