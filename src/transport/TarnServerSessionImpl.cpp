#include "TarnServerSessionImpl.h"

#include <algorithm>
#include <array>
#include <memory>

#include "TraceAdapter.h"
#include "WideFormatter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"TarnServerSessionImpl";
constexpr int32_t kSocketBufferBytes = 5 * 1024 * 1024;
constexpr std::array<int32_t, 3> kSupportedChannels = {0, 1, 4};

bool IsTransportProperty(const std::wstring& name) {
    static const std::array<const wchar_t*, 5> kOwned = {TARN_CLIENT_ADDR, TARN_CLIENT_OS, TARN_DGRAM_INTERVAL,
                                                          TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD,
                                                          TARN_DGRAM_DECISION_THRESHOLD};
    return std::any_of(kOwned.begin(), kOwned.end(), [&](const wchar_t* owned) { return name == owned; });
}

}  // namespace

TarnServerSessionImpl::TarnServerSessionImpl(vemo::VemoInterface* pServer,
                                             std::initializer_list<uint8_t> serviceOpcodes)
    : m_Gate(serviceOpcodes),
      m_pServer(vemo::VemoInterfacePtr_T<TarnServer>::QueryFrom(pServer)),
      m_pHost(dynamic_cast<TarnSessionHost*>(m_pServer.GetPtr())) {}

TarnServerSessionImpl::~TarnServerSessionImpl() { VEMO_TRACE_I(kScope, L"Session destroyed"); }

void TarnServerSessionImpl::SetServiceSocketOptions(Comm::Socket& socket, int flagLevel, int flagOption) {
    const int32_t on = 1;
    const int32_t bufferBytes = kSocketBufferBytes;
    socket.SetSocketOpt(flagLevel, flagOption, &on, sizeof(on));
    socket.SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReceiveBuffer, &bufferBytes,
                        sizeof(bufferBytes));
    socket.SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionSendBuffer, &bufferBytes,
                        sizeof(bufferBytes));
}

bool TarnServerSessionImpl::FindCommonFace(const vemo::VemoGuid& iid, vemo::VemoPropertyStorage* pValues,
                                           void** ppInterface) {
    if (iid == vemo::VemoInterface::IID() || iid == TarnSession::IID()) {
        *ppInterface = static_cast<TarnSession*>(this);
    } else if (iid == vemo::VemoPropertyStorage::IID()) {
        *ppInterface = pValues;
    } else if (iid == kCodecsHolderIID) {
        *ppInterface = static_cast<ClientCodecsHolder*>(this);
    } else {
        return false;
    }
    return true;
}

bool TarnServerSessionImpl::HasReceiver(int32_t channel) {
    std::lock_guard<std::mutex> lock(m_ReceiversLock);
    return m_Receivers.find(channel) != m_Receivers.end();
}

void TarnServerSessionImpl::SetReceiver(int32_t channel, TarnReceiverCallback* pReceiver) {
    std::lock_guard<std::mutex> lock(m_ReceiversLock);
    if (pReceiver == nullptr) {
        m_Receivers.erase(channel);
    } else {
        m_Receivers[channel] = pReceiver;
    }
}

void TarnServerSessionImpl::DeliverToReceiver(int32_t channel, uint16_t messageId, const uint8_t* pData,
                                              uint32_t size) {
    TarnReceiverCallback* pReceiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_ReceiversLock);
        const auto found = m_Receivers.find(channel);
        if (found != m_Receivers.end()) {
            pReceiver = found->second;
        }
    }
    if (pReceiver != nullptr) {
        pReceiver->OnMessageReceived(this, channel, messageId, pData, size);
    }
}

void TarnServerSessionImpl::NotifyReceivers(uint32_t reason) {
    if (m_Terminated || m_ReceiversTold.exchange(true)) {
        return;
    }
    std::vector<TarnReceiverCallback*> distinct;
    {
        std::lock_guard<std::mutex> lock(m_ReceiversLock);
        for (const auto& [channel, pReceiver] : m_Receivers) {
            if (std::find(distinct.begin(), distinct.end(), pReceiver) == distinct.end()) {
                distinct.push_back(pReceiver);
            }
        }
    }
    for (TarnReceiverCallback* pReceiver : distinct) {
        pReceiver->OnTerminate(this, reason);
    }
}

VEMO_RESULT TarnServerSessionImpl::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) {
    vemo::VemoInterfacePtr_T<ClientCodecsHolder> pHolder;
    VEMO_RETURN_IF_FAILED(kScope, CreateClientCodecsHolder(&pHolder), L"CreateClientCodecsHolder(&pHolder)");
    pHolder->m_videoCodecs = m_videoCodecs;
    pHolder->m_audioCodecs = m_audioCodecs;
    return pHolder->ToJson(pParser, pNode);
}

VEMO_RESULT TarnServerSessionImpl::FromJson(vemo::JSONParser::Node* pNode) {
    vemo::VemoInterfacePtr_T<ClientCodecsHolder> pHolder;
    VEMO_RETURN_IF_FAILED(kScope, CreateClientCodecsHolder(&pHolder), L"CreateClientCodecsHolder(&pHolder)");
    const VEMO_RESULT result = pHolder->FromJson(pNode);
    m_videoCodecs = pHolder->m_videoCodecs;
    m_audioCodecs = pHolder->m_audioCodecs;
    return result;
}

void TarnServerSessionImpl::CopyRequest(const HelloRequest& request) {
    vemo::VemoInterfacePtr_T<ClientCodecsHolder> pCodecs;
    request.GetCodecs(&pCodecs);
    if (pCodecs) {
        m_videoCodecs = pCodecs->m_videoCodecs;
        m_audioCodecs = pCodecs->m_audioCodecs;
    }
    for (const auto& [name, value] : request.Options) {
        std::wstring wideName;
        vemo::AppendUtf8AsWide(wideName, name.data(), name.size());
        if (IsTransportProperty(wideName)) {
            VEMO_TRACE_W(kScope, L"Hello option %s ignored: set by the transport", wideName.c_str());
            continue;
        }
        SetSessionProperty(wideName.c_str(), value);
    }
}

bool TarnServerSessionImpl::Authorize(const std::string& deviceId) {
    return m_pHost != nullptr && m_pHost->Authorize(this, deviceId);
}

bool TarnServerSessionImpl::SendHelloResponse(uint8_t protocolVersion, uint32_t datagramSize, bool discovery) {
    if (m_pHost == nullptr) {
        return false;
    }
    std::array<bool, kChannelCount> channels{};
    for (int32_t channel : kSupportedChannels) {
        channels[channel] = true;
    }
    std::vector<std::string> transports;
    if (m_pHost->HasTcpServer()) {
        transports.push_back("TCP");
    } else if (m_pHost->HasUdpServer()) {
        transports.push_back("UDP");
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pOptions;
    if (vemo::CreateJSONParser(&pParser) == VEMO_OK) {
        pParser->CreateNode(&pOptions);
    }
    if (pOptions) {
        m_pHost->FillOptions(discovery, this, std::addressof(pOptions));
    }
    const HelloResponse response(m_pHost->GetServerName(), protocolVersion, channels, m_pHost->GetPort(),
                                 datagramSize, transports, pOptions);
    return !SendMessage(kServiceChannel, response.GetData(), static_cast<uint32_t>(response.GetSize()));
}

}  // namespace tarn
