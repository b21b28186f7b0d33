#include "NerinUserImpl.h"

#include <algorithm>
#include <cstring>

#include "DeviceEvent.h"
#include "HighPrecisionClock.h"
#include "JSONHelpers.h"
#include "MediaMessages.h"
#include "NerinControllerImpl.h"
#include "NerinInputDevices.h"
#include "NerinVideoCompositor.h"
#include "SessionMessages.h"
#include "TarnProtocol.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoPropertyStorageHelpers.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";
constexpr double kTicksPerMs = 10000.0;

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// An average over no samples is 0, never NaN.
float Average(double sum, uint64_t count, double divisor) {
    return count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count) / divisor);
}

class StatisticsStorage final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage>> {};

std::string HexText(const uint8_t* pData, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[pData[i] >> 4]);
        text.push_back(kDigits[pData[i] & 0xf]);
    }
    return text;
}

}  // namespace

NerinUserImpl::NerinUserImpl(nerin::NerinServer* pServer, tarn::TarnSession* pSession, vemo::VemoContext* pContext,
                             const AudioInputFactory& audioInputFactory, vemo::VemoClockFunction clock)
    : m_Clock(clock != nullptr ? clock : vemo::HighPrecisionClock),
      m_pContext(pContext),
      m_pServer(pServer),
      m_pSession(pSession) {
    if (audioInputFactory) {
        audioInputFactory(&m_pAudioInput);
    }
    m_pStatistics = new StatisticsStorage();
    tarn::CreateClientCodecsHolder(&m_pClientCodecs);
    m_LastStatisticsTime = Now();
}

NerinUserImpl::~NerinUserImpl() {
    for (auto& pController : m_Controllers) {
        static_cast<NerinInputImpl*>(pController.GetPtr())->DetachUser();
    }
}

int64_t NerinUserImpl::Now() const { return m_Clock(); }

VEMO_RESULT NerinUserImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == nerin::NerinUser::IID()) {
        *ppInterface = static_cast<nerin::NerinUser*>(this);
        Acquire();
        return VEMO_OK;
    }
    return VemoInterfaceImpl::QueryInterface(iid, ppInterface);
}

// ---- identity

const char* NerinUserImpl::GetID() {
    vemo::VemoLock lock(m_Lock);
    return OrNull(m_DeviceId);
}

const char* NerinUserImpl::GetSessionID() {
    vemo::VemoLock lock(m_Lock);
    return OrNull(m_SessionId);
}

const char* NerinUserImpl::GetIPAddress() {
    vemo::VemoLock lock(m_Lock);
    return OrNull(m_IPAddress);
}

const char* NerinUserImpl::GetPlatformInfo() {
    vemo::VemoLock lock(m_Lock);
    return OrNull(m_PlatformInfo);
}

VEMO_RESULT NerinUserImpl::SetID(const char* id) {
    if (id != nullptr) {
        vemo::VemoLock lock(m_Lock);
        m_DeviceId = id;
    }
    return VEMO_OK;
}

VEMO_RESULT NerinUserImpl::SetSessionID(const char* sessionId) {
    if (sessionId == nullptr) {
        VEMO_TRACE_E(kScope, L"sessionID cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    m_SessionId = sessionId;
    return VEMO_OK;
}

VEMO_RESULT NerinUserImpl::SetIPAddress(const char* address) {
    if (address == nullptr) {
        VEMO_TRACE_E(kScope, L"User's IP Address cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    m_IPAddress = address;
    return VEMO_OK;
}

VEMO_RESULT NerinUserImpl::SetPlatformInfo(const char* info) {
    if (info == nullptr) {
        VEMO_TRACE_E(kScope, L"User's Platform Info cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    m_PlatformInfo = info;
    return VEMO_OK;
}

void NerinUserImpl::SetCipher(nerin::NerinCipher* pCipher) {
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pOld;
    vemo::VemoLock lock(m_Lock);
    pOld = std::move(m_pCipher);
    m_pCipher = pCipher;
}

VEMO_RESULT NerinUserImpl::GetCipher(nerin::NerinCipher** ppCipher) {
    if (ppCipher == nullptr) {
        VEMO_TRACE_E(kScope, L"cipher cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    *ppCipher = m_pCipher.GetPtr();
    if (*ppCipher != nullptr) {
        (*ppCipher)->Acquire();
    }
    return VEMO_OK;
}

vemo::VemoInterfacePtr_T<tarn::TarnSession> NerinUserImpl::GetSession() {
    vemo::VemoLock lock(m_Lock);
    return m_pSession;
}

uint32_t NerinUserImpl::GetStatus() {
    vemo::VemoLock lock(m_Lock);
    return m_Status;
}

void NerinUserImpl::SetStatus(uint32_t status) {
    vemo::VemoLock lock(m_Lock);
    m_Status = status;
}

VEMO_RESULT NerinUserImpl::GetAudioInput(nerin::NerinAudioInput** ppInput) {
    if (ppInput == nullptr) {
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    *ppInput = m_pAudioInput.GetPtr();
    if (*ppInput == nullptr) {
        return VEMO_NOT_FOUND;
    }
    (*ppInput)->Acquire();
    return VEMO_OK;
}

// ---- callbacks and controllers

VEMO_RESULT NerinUserImpl::AddMessageCallback(nerin::NerinUserMessageCallback* pCallback) {
    return vemo::VemoCallbackBase<nerin::NerinUserMessageCallback>::AddCallback(pCallback);
}

VEMO_RESULT NerinUserImpl::AddCallback(nerin::NerinUserCallback* pCallback) {
    return vemo::VemoCallbackBase<nerin::NerinUserCallback>::AddCallback(pCallback);
}

VEMO_RESULT NerinUserImpl::RemoveMessageCallback(nerin::NerinUserMessageCallback* pCallback) {
    return vemo::VemoCallbackBase<nerin::NerinUserMessageCallback>::RemoveCallback(pCallback);
}

VEMO_RESULT NerinUserImpl::RemoveCallback(nerin::NerinUserCallback* pCallback) {
    return vemo::VemoCallbackBase<nerin::NerinUserCallback>::RemoveCallback(pCallback);
}

VEMO_RESULT NerinUserImpl::GetController(int32_t index, nerin::NerinController** ppController) {
    if (ppController == nullptr) {
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= m_Controllers.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    *ppController = vemo::VemoInterfacePtr_T<nerin::NerinController>::QueryFrom(m_Controllers[index]).Detach();
    return VEMO_OK;
}

void NerinUserImpl::OnDeviceCaps(const tarn::TrackableDeviceCaps& caps) {
    {
        vemo::VemoLock lock(m_Lock);
        vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
        for (auto& pExisting : m_Controllers) {
            if (static_cast<NerinInputImpl*>(pExisting.GetPtr())->GetDeviceId() == caps.id) {
                pController = pExisting;
                break;
            }
        }
        if (!pController) {
            switch (caps.deviceClass) {
                case tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER: pController = new nerin::NerinControllerImpl(this); break;
                case tarn::TRACKABLE_DEVICE_CLASS_MOUSE: pController = new nerin::NerinMouseImpl(this); break;
                case tarn::TRACKABLE_DEVICE_CLASS_TOUCHSCREEN:
                    pController = new nerin::NerinTouchScreenImpl(this);
                    break;
                case tarn::TRACKABLE_DEVICE_CLASS_KEYBOARD: pController = new nerin::NerinKeyboardImpl(this); break;
                case tarn::TRACKABLE_DEVICE_CLASS_GAME_CONTROLLER:
                    pController = new nerin::NerinGameControllerImpl(this);
                    break;
                default:
                    VEMO_TRACE_E(kScope, L"Unknown controller type was encounted (%d) ", caps.deviceClass);
                    return;
            }
            m_Controllers.push_back(pController);
        }
        auto* pInput = static_cast<NerinInputImpl*>(pController.GetPtr());
        pInput->InitCaps(caps);
        pInput->SetDeviceStatus(NerinInputImpl::kStatusConnected);
    }
    std::vector<nerin::NerinUserCallback*> callbacks;
    vemo::VemoCallbackBase<nerin::NerinUserCallback>::GetCallbacks(callbacks);
    for (nerin::NerinUserCallback* pCallback : callbacks) {
        pCallback->OnControllerConnected(caps.id.c_str());
    }
}

void NerinUserImpl::OnDeviceDisconnected(const std::string& deviceId) {
    vemo::VemoInterfacePtr_T<nerin::NerinController> pRemoved;
    {
        vemo::VemoLock lock(m_Lock);
        const auto found = std::find_if(m_Controllers.begin(), m_Controllers.end(), [&](const auto& pController) {
            return static_cast<NerinInputImpl*>(pController.GetPtr())->GetDeviceId() == deviceId;
        });
        if (found != m_Controllers.end()) {
            pRemoved = *found;
            static_cast<NerinInputImpl*>(pRemoved.GetPtr())->SetDeviceStatus(NerinInputImpl::kStatusDisconnected);
            m_Controllers.erase(found);
        }
    }
    std::vector<nerin::NerinUserCallback*> callbacks;
    vemo::VemoCallbackBase<nerin::NerinUserCallback>::GetCallbacks(callbacks);
    for (nerin::NerinUserCallback* pCallback : callbacks) {
        pCallback->OnControllerDisconnected(deviceId.c_str());
    }
}

void NerinUserImpl::OnDeviceEvent(const tarn::DeviceEvent& event, uint32_t size) {
    std::vector<vemo::VemoInterfacePtr_T<nerin::NerinController>> controllers;
    {
        vemo::VemoLock lock(m_Lock);
        ++m_CtrlInCount;
        m_CtrlInBytes += size;
        controllers = m_Controllers;
    }
    for (auto& pController : controllers) {
        static_cast<NerinInputImpl*>(pController.GetPtr())->OnInputEvent(event);
    }
    const int64_t now = Now();
    vemo::VemoLock lock(m_Lock);
    for (const tarn::DeviceEvent::Entry& entry : event.GetEntries()) {
        if (entry.id.find("/pose") == std::string::npos) {
            continue;
        }
        for (const tarn::DeviceEvent::DataElement& element : entry.data) {
            vemo::JSONParser::Element* pValue = nullptr;
            uint64_t flags = 0;
            int64_t time = 0;
            element.Get(&pValue, flags, time);
            if (time == 0) {
                continue;
            }
            m_PoseArrivals.emplace_back(now, time);
            if (m_PoseArrivals.size() > kMaxPoseArrivals) {
                m_PoseArrivals.pop_front();
            }
        }
    }
}

bool NerinUserImpl::FindPoseKey(int64_t sensorTime, int64_t* pKey) {
    vemo::VemoLock lock(m_Lock);
    for (const auto& [arrival, time] : m_PoseArrivals) {
        if (time == sensorTime) {
            *pKey = arrival;
            return true;
        }
    }
    return false;
}

bool NerinUserImpl::TakePoseRecord(int64_t key, int64_t* pSensorTime) {
    vemo::VemoLock lock(m_Lock);
    if (m_PoseArrivals.empty()) {
        return false;
    }
    const auto distance = [key](int64_t arrival) { return arrival > key ? arrival - key : key - arrival; };
    size_t nearest = 0;
    for (size_t i = 1; i < m_PoseArrivals.size() && m_PoseArrivals[nearest].first != key; ++i) {
        if (distance(m_PoseArrivals[i].first) > distance(m_PoseArrivals[nearest].first)) {
            break;  // the arrivals are in order: farther from here on
        }
        nearest = i;
    }
    *pSensorTime = m_PoseArrivals[nearest].second;
    m_PoseArrivals.erase(m_PoseArrivals.begin(), m_PoseArrivals.begin() + static_cast<std::ptrdiff_t>(nearest));
    return true;
}

size_t NerinUserImpl::GetPoseArrivalCount() {
    vemo::VemoLock lock(m_Lock);
    return m_PoseArrivals.size();
}

VEMO_RESULT NerinUserImpl::SendDeviceEvent(const char* path, const vemo::VemoVariant& value, uint64_t flags) {
    if (!GetSession()) {
        return VEMO_OK;
    }
    tarn::DeviceEvent event;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Element> pValue;
    if (vemo::JSONVariantToElement(event.GetParser(), &pValue, &value) != VEMO_OK) {
        return VEMO_INVALID_ARG;
    }
    event.AddEvent(path, pValue.GetPtr(), flags);
    event.Serialize();
    return SendMessage(tarn::CHANNEL_SENSORS_OUT, event.GetData(), static_cast<uint32_t>(event.GetSize()));
}

// ---- shutdown

VEMO_RESULT NerinUserImpl::StopSensor() {
    vemo::VemoInterfacePtr_T<tarn::TarnSession> pSession;
    std::vector<vemo::VemoInterfacePtr_T<nerin::NerinController>> controllers;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> pAudioInput;
    {
        vemo::VemoLock lock(m_Lock);
        pSession = m_pSession;
        controllers = m_Controllers;
        pAudioInput = m_pAudioInput;
        m_ForcedKeyFrameRequests = 0;
    }
    if (pAudioInput) {
        pAudioInput->Terminate();
    }
    if (!pSession) {
        return VEMO_OK;
    }
    std::vector<nerin::NerinUserCallback*> callbacks;
    vemo::VemoCallbackBase<nerin::NerinUserCallback>::GetCallbacks(callbacks);
    for (auto& pController : controllers) {
        auto* pInput = static_cast<NerinInputImpl*>(pController.GetPtr());
        pInput->SetDeviceStatus(NerinInputImpl::kStatusDisconnected);
        pInput->DetachUser();
        const std::string name = pInput->GetDeviceId();
        for (nerin::NerinUserCallback* pCallback : callbacks) {
            pCallback->OnControllerDisconnected(name.c_str());
        }
    }
    tarn::Message stop(tarn::TARN_STOP_SENSOR);
    stop.Serialize();
    SendMessage(tarn::CHANNEL_SERVICE, stop.GetData(), static_cast<uint32_t>(stop.GetSize()));
    VEMO_TRACE_I(kScope, L"Sent StopSensor");
    // A landed session calls its receivers' OnTerminate from Terminate, on
    // this thread: no lock of ours is held here.
    pSession->Terminate();
    vemo::VemoLock lock(m_Lock);
    m_pSession = nullptr;
    return VEMO_OK;
}

// ---- send path

VEMO_RESULT NerinUserImpl::SendMessage(uint32_t channel, const uint8_t* pData, uint32_t size, bool noWait) {
    const uint8_t opcode = (pData != nullptr && size > 0) ? pData[0] : 0;
    vemo::VemoInterfacePtr_T<tarn::TarnSession> pSession;
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pCipher;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    {
        vemo::VemoLock lock(m_Lock);
        pSession = m_pSession;
        pCipher = m_pCipher;
        pContext = m_pContext;
    }
    if (!pSession) {
        return VEMO_OK;
    }
    const uint8_t* pMessage = pData;
    uint32_t length = size;
    int64_t encryptionTime = 0;
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pEncrypted;
    if (pCipher && pContext) {
        const int64_t started = Now();
        const size_t cipherSize = pCipher->GetCipherTextSize(size);
        if (cipherSize == 0) {
            VEMO_TRACE_E(kScope, L"Failed to allocate a zero-length buffer for NerinCipher::Encrypt, msgLen: %ld",
                         static_cast<long>(size));
            return VEMO_FAIL;
        }
        if (cipherSize > UINT32_MAX || pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, cipherSize, &pEncrypted) != VEMO_OK ||
            !pEncrypted || pEncrypted->GetNative() == nullptr) {
            VEMO_TRACE_E(kScope, L"Failed to allocate a buffer for NerinCipher::Encrypt, size: %ld, msgLen: %ld",
                         static_cast<long>(cipherSize), static_cast<long>(size));
            return VEMO_FAIL;
        }
        uint8_t* pOut = static_cast<uint8_t*>(pEncrypted->GetNative());
        // What the cipher leaves unwritten must not carry old memory to the wire.
        std::memset(pOut, 0, cipherSize);
        size_t written = 0;
        if (pCipher->Encrypt(pData, size, pOut, &written) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"NerinCipher::Encrypt failed");
            return VEMO_UNEXPECTED;
        }
        encryptionTime = Now() - started;
        pMessage = pOut;
        length = static_cast<uint32_t>(cipherSize);
    }
    const int64_t sendStarted = Now();
    const bool failed = noWait ? pSession->SendMessageNoWait(static_cast<uint8_t>(channel), pMessage, length)
                               : pSession->SendMessage(static_cast<uint8_t>(channel), pMessage, length);
    const int64_t sendTime = Now() - sendStarted;

    vemo::VemoLock lock(m_Lock);
    if (!m_pSession) {
        return failed ? VEMO_FAIL : VEMO_OK;  // ended meanwhile: nothing is counted
    }
    m_EncryptionTime += encryptionTime;
    m_Total.bytes += length;
    m_Total.time += sendTime;
    ++m_Total.count;
    switch (channel) {
        case tarn::CHANNEL_VIDEO_OUT:
            m_Video.bytes += length;
            m_Video.time += sendTime;
            m_Video.count += opcode == tarn::VIDEO_OP_CODE_DATA ? 1 : 0;
            break;
        case tarn::CHANNEL_AUDIO_OUT:
            m_Audio.bytes += length;
            m_Audio.time += sendTime;
            m_Audio.count += opcode == tarn::AUDIO_OP_CODE_DATA ? 1 : 0;
            break;
        case tarn::CHANNEL_SENSORS_OUT:
            m_Ctrl.bytes += length;
            m_Ctrl.time += sendTime;
            ++m_Ctrl.count;
            break;
        case tarn::CHANNEL_USER:
            m_User.bytes += length;
            m_User.time += sendTime;
            ++m_User.count;
            break;
        default: break;
    }
    m_WorstSendTime = std::max(m_WorstSendTime, sendTime);
    if (sendTime > kSlowSendTicks) {
        ++m_SlowSendCount;
        VEMO_TRACE_I(kScope, L"calling SendMessage() took %5.2f ms msgLen=%d", sendTime / kTicksPerMs,
                     static_cast<int>(size));
    }
    UpdateStatistics();
    return failed ? VEMO_FAIL : VEMO_OK;
}

bool NerinUserImpl::SendUserMessage(const uint8_t* pData, uint32_t size) {
    return SendMessage(tarn::CHANNEL_USER, pData, size) != VEMO_OK;
}

// ---- statistics

void NerinUserImpl::UpdateStatistics() {
    const int64_t now = Now();
    if (now - m_LastStatisticsTime < kStatisticsWindowTicks) {
        return;
    }
    // The stereo flag is read through the server's pipeline lock, a leaf
    // lock that never waits for a user.
    bool stereo = false;
    if (m_pServer != nullptr) {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
        if (m_pServer->GetVideoPipeline(&pPipeline) == VEMO_OK && pPipeline) {
            vemo::GetProperty(pPipeline.GetPtr(), L"EncoderStereo", &stereo);
        }
    }
    ComputeStatistics(now, stereo);
}

void NerinUserImpl::ComputeStatistics(int64_t now, bool stereo) {
    const double window = static_cast<double>(now - m_LastStatisticsTime) / vemo::kVemoTicksPerSecond;
    const auto bandwidth = [window](uint64_t bytes) {
        return window <= 0 ? 0.0f : static_cast<float>(static_cast<double>(bytes) * 8.0 / window);
    };
    const double tps = vemo::kVemoTicksPerSecond;
    vemo::VemoPropertyStorage* pStats = m_pStatistics.GetPtr();
    const auto put = [pStats](const wchar_t* name, const vemo::VemoScopedVariant& value) {
        pStats->SetProperty(name, value);
    };
    const float in = bandwidth(m_AudioInBytes + m_CtrlInBytes + m_UserInBytes);
    const float out = bandwidth(m_Total.bytes);
    put(L"BandwidthTotalIn", vemo::VemoScopedVariant(in));
    put(L"BandwidthTotalOut", vemo::VemoScopedVariant(out));
    put(L"BandwidthEstimate", vemo::VemoScopedVariant(in + out));
    put(L"TotalSendTime", vemo::VemoScopedVariant(Average(m_Total.time, m_Total.count, kTicksPerMs)));
    put(L"BandwidthVideoOut", vemo::VemoScopedVariant(bandwidth(m_Video.bytes)));
    put(L"VideoSendTime", vemo::VemoScopedVariant(Average(m_Video.time, m_Video.count, tps)));
    put(L"BandwidthAudioIn", vemo::VemoScopedVariant(bandwidth(m_AudioInBytes)));
    put(L"BandwidthAudioOut", vemo::VemoScopedVariant(bandwidth(m_Audio.bytes)));
    put(L"AudioSendTime", vemo::VemoScopedVariant(Average(m_Audio.time, m_Audio.count, tps)));
    put(L"BandwidthCtrlIn", vemo::VemoScopedVariant(bandwidth(m_CtrlInBytes)));
    put(L"BandwidthCtrlOut", vemo::VemoScopedVariant(bandwidth(m_Ctrl.bytes)));
    put(L"CtrlSendTime", vemo::VemoScopedVariant(Average(m_Ctrl.time, m_Ctrl.count, tps)));
    put(L"BandwidthUserIn", vemo::VemoScopedVariant(bandwidth(m_UserInBytes)));
    put(L"BandwidthUserOut", vemo::VemoScopedVariant(bandwidth(m_User.bytes)));
    put(L"UserSendTime", vemo::VemoScopedVariant(Average(m_User.time, m_User.count, tps)));
    const float fps = window <= 0 ? 0.0f : static_cast<float>(m_Video.count / window / (stereo ? 2.0 : 1.0));
    put(L"VideoFpsTx", vemo::VemoScopedVariant(fps));
    put(L"DecryptionLatency", vemo::VemoScopedVariant(Average(m_DecryptionTime, m_DecryptedCount, kTicksPerMs)));
    put(L"EncryptionLatency", vemo::VemoScopedVariant(Average(m_EncryptionTime, m_Total.count, kTicksPerMs)));
    put(L"SlowSendCnt", vemo::VemoScopedVariant(static_cast<int64_t>(m_SlowSendCount)));
    put(L"WorstSendTime", vemo::VemoScopedVariant(static_cast<float>(m_WorstSendTime / kTicksPerMs)));
    put(L"StatsLocalUpdateTime", vemo::VemoScopedVariant(now));

    m_Total = m_Video = m_Audio = m_Ctrl = m_User = ChannelCounters{};
    m_AudioInBytes = m_CtrlInBytes = m_UserInBytes = 0;
    m_AudioInCount = m_CtrlInCount = m_UserInCount = 0;
    m_EncryptionTime = m_DecryptionTime = 0;
    m_DecryptedCount = 0;
    m_SlowSendCount = 0;
    m_WorstSendTime = 0;
    m_LastStatisticsTime = now;
}

VEMO_RESULT NerinUserImpl::GetStatistics(vemo::VemoPropertyStorage** ppStatistics) {
    if (ppStatistics == nullptr) {
        return VEMO_INVALID_ARG;
    }
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pCopy(new StatisticsStorage());
    {
        vemo::VemoLock lock(m_Lock);
        m_pStatistics->CopyTo(pCopy.GetPtr(), true);
    }
    *ppStatistics = pCopy.Detach();
    return VEMO_OK;
}

void NerinUserImpl::OnLatencyReport(const tarn::StatLatency& report) {
    vemo::VemoLock lock(m_Lock);
    vemo::VemoPropertyStorage* pStats = m_pStatistics.GetPtr();
    pStats->SetProperty(L"FullLatency", vemo::VemoScopedVariant(report.Full));
    pStats->SetProperty(L"ServerLatency", vemo::VemoScopedVariant(report.Server));
    pStats->SetProperty(L"EncoderLatency", vemo::VemoScopedVariant(report.Encoder));
    pStats->SetProperty(L"ClientLatency", vemo::VemoScopedVariant(report.Client));
    pStats->SetProperty(L"NetworkLatency", vemo::VemoScopedVariant(report.Network));
    pStats->SetProperty(L"DecoderLatency", vemo::VemoScopedVariant(report.Decoder));
    pStats->SetProperty(L"DecoderQueueDepth", vemo::VemoScopedVariant(static_cast<int64_t>(report.DecQueue)));
    pStats->SetProperty(L"ClEncryptionLatency", vemo::VemoScopedVariant(report.Encr));
    pStats->SetProperty(L"ClDecryptionLatency", vemo::VemoScopedVariant(report.Decr));
    pStats->SetProperty(L"AVDesync", vemo::VemoScopedVariant(report.AVDesync));
    pStats->SetProperty(L"VideoFpsRx", vemo::VemoScopedVariant(report.FpsR));
    pStats->SetProperty(L"ForceIDRReqCnt", vemo::VemoScopedVariant(m_ForcedKeyFrameRequests));
    m_ForcedKeyFrameRequests = 0;
    pStats->SetProperty(L"StatsUpdateTime", vemo::VemoScopedVariant(Now()));
}

void NerinUserImpl::CountForcedKeyFrameRequest() {
    vemo::VemoLock lock(m_Lock);
    ++m_ForcedKeyFrameRequests;
}

void NerinUserImpl::CountDecrypted(int64_t latencyTicks) {
    vemo::VemoLock lock(m_Lock);
    m_DecryptionTime += latencyTicks;
    ++m_DecryptedCount;
}

// ---- messages from the client

void NerinUserImpl::OnUserMessage(const uint8_t* pData, uint32_t size) {
    {
        vemo::VemoLock lock(m_Lock);
        ++m_UserInCount;
        m_UserInBytes += size;
    }
    std::vector<nerin::NerinUserMessageCallback*> callbacks;
    vemo::VemoCallbackBase<nerin::NerinUserMessageCallback>::GetCallbacks(callbacks);
    for (nerin::NerinUserMessageCallback* pCallback : callbacks) {
        pCallback->OnUserMessage(pData, size);
    }
}

void NerinUserImpl::OnAudioInMessage(uint8_t opcode, const uint8_t* pData, uint32_t size) {
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> pInput;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    {
        vemo::VemoLock lock(m_Lock);
        ++m_AudioInCount;
        m_AudioInBytes += size;
        pInput = m_pAudioInput;
        pContext = m_pContext;
    }
    if (!pInput || !pContext) {
        return;
    }
    const auto copy = [&](const tarn::BinaryPart& part, vemo::VemoInterfacePtr_T<vemo::VemoBuffer>& pBuffer) {
        if (pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, part.size, &pBuffer) != VEMO_OK || !pBuffer ||
            (part.size > 0 && pBuffer->GetNative() == nullptr)) {
            return false;
        }
        if (part.size > 0) {
            std::memcpy(pBuffer->GetNative(), part.data, part.size);
        }
        return true;
    };
    if (opcode == tarn::AUDIO_OP_CODE_INIT) {
        tarn::AudioInit init;
        if (!init.Parse(pData, size)) {
            return;
        }
        const tarn::BinaryPart header = init.GetBinaryPart();
        // PCM has no codec header: the input gets none (the runtime makes no
        // empty buffer, and dropping the init would mute the microphone).
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pHeader;
        if (header.size > 0 && !copy(header, pHeader)) {
            return;
        }
        VEMO_TRACE_I(kScope,
                     L"OnAudioInMessage : AUDIO_OP_CODE_INIT codec=%d format=%d rate=%d channels=%d pBuffer-size=%d "
                     L"Buffer=0x%S",
                     init.CodecID, init.Format, init.SampleRate, init.Channels, static_cast<int>(header.size),
                     HexText(header.data, header.size).c_str());
        pInput->SetContext(pContext.GetPtr());
        pInput->OnAudioExtraData(init.CodecID, init.Format, init.SampleRate, init.Channels, init.ChannelLayout,
                                 pHeader.GetPtr());
    } else if (opcode == tarn::AUDIO_OP_CODE_DATA) {
        tarn::AudioData data;
        if (!data.Parse(pData, size)) {
            return;
        }
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pPacket;
        if (!copy(data.GetPacket(), pPacket)) {
            return;
        }
        pPacket->SetPts(data.PTS);
        pInput->OnAudioData(pPacket.GetPtr());
    }
}

// ---- flags of the video delivery

void NerinUserImpl::SetWaitingForKeyFrame(bool waiting) {
    vemo::VemoLock lock(m_Lock);
    m_bWaitingForKeyFrame = waiting;
}

bool NerinUserImpl::IsWaitingForKeyFrame() {
    vemo::VemoLock lock(m_Lock);
    return m_bWaitingForKeyFrame;
}

void NerinUserImpl::SetVideoInitAck(bool acknowledges) {
    vemo::VemoLock lock(m_Lock);
    m_bVideoInitAck = acknowledges;
}

bool NerinUserImpl::GetVideoInitAck() {
    vemo::VemoLock lock(m_Lock);
    return m_bVideoInitAck;
}

void NerinUserImpl::SetAckedExtraDataId(int64_t id) {
    vemo::VemoLock lock(m_Lock);
    m_AckedExtraDataId = id;
}

int64_t NerinUserImpl::GetAckedExtraDataId() {
    vemo::VemoLock lock(m_Lock);
    return m_AckedExtraDataId;
}

void NerinUserImpl::SetVideoInitSendTime(int64_t time) {
    vemo::VemoLock lock(m_Lock);
    m_VideoInitSendTime = time;
}

int64_t NerinUserImpl::GetVideoInitSendTime() {
    vemo::VemoLock lock(m_Lock);
    return m_VideoInitSendTime;
}

vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> NerinUserImpl::GetClientCodecsHolder() {
    vemo::VemoLock lock(m_Lock);
    return m_pClientCodecs;
}
