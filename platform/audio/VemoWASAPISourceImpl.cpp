#include "VemoWASAPISourceImpl.h"

#include "TraceAdapter.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"WASAPISource";

// Traces a failed endpoint call and answers the framework's failure.
VEMO_RESULT OpenFailed(const wchar_t* text) {
    VEMO_TRACE_E(kScope, text);
    return VEMO_FAIL;
}

// A client on the endpoint with the endpoint's mix format; the failing call
// is traced with its status.
VEMO_RESULT ActivateClient(AudioDeviceEnumerator& enumerator, const AudioEndpoint& endpoint,
                           std::unique_ptr<AudioClient>* pClient, AudioMixFormat* pFormat) {
    AudioStatus status = enumerator.Activate(endpoint, pClient);
    if (AudioFailed(status) || !*pClient) {
        VEMO_TRACE_E(kScope, L"Activate() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    status = (*pClient)->GetMixFormat(pFormat);
    if (AudioFailed(status)) {
        VEMO_TRACE_E(kScope, L"GetMixFormat() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    return VEMO_OK;
}

// Initializes the client, reads its buffer size and starts it; the failing
// call is traced with its status.
VEMO_RESULT StartClient(AudioClient& client, uint32_t streamFlags, int64_t bufferDurationTicks,
                        const AudioMixFormat& format, uint32_t* pBufferFrames) {
    AudioStatus status = client.Initialize(streamFlags, bufferDurationTicks, format);
    if (AudioFailed(status)) {
        VEMO_TRACE_E(kScope, L"Initialize() failed, hr=0x%X, duration=%lld, format (%s)", status,
                     static_cast<long long>(bufferDurationTicks), FormatText(format).c_str());
        return VEMO_FAIL;
    }
    status = client.GetBufferSize(pBufferFrames);
    if (AudioFailed(status)) {
        VEMO_TRACE_E(kScope, L"GetBufferSize() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    status = client.Start();
    if (AudioFailed(status)) {
        VEMO_TRACE_E(kScope, L"Start() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    return VEMO_OK;
}

}  // namespace

VemoWASAPISourceImpl::VemoWASAPISourceImpl(std::shared_ptr<AudioEndpointBackend> pBackend)
    : m_pBackend(std::move(pBackend)), m_Clock(m_pBackend->Clock()), m_Notification(m_Clock) {}

VemoWASAPISourceImpl::~VemoWASAPISourceImpl() {
    Terminate();
}

VEMO_RESULT VemoWASAPISourceImpl::CreateEnumerator() {
    if (m_pEnumerator) {
        return VEMO_OK;
    }
    const AudioStatus status = m_pBackend->CreateEnumerator(&m_pEnumerator);
    if (AudioFailed(status) || !m_pEnumerator) {
        m_pEnumerator.reset();
        VEMO_TRACE_E(kScope, L"CoCreateInstance() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    return VEMO_OK;
}

VEMO_RESULT VemoWASAPISourceImpl::SettleFormat(AudioClient& client, AudioMixFormat* pFormat) {
    AudioMixFormat closest;
    const AudioStatus status = client.IsFormatSupported(*pFormat, &closest);
    if (status == kAudioOk) {
        VEMO_TRACE_I(kScope, L"Requested audio format (%s) is supported", FormatText(*pFormat).c_str());
        return VEMO_OK;
    }
    if (status == kAudioFalse) {
        VEMO_TRACE_I(kScope, L"Requested audio format (%s) is not supported, using closest match (%s)",
                     FormatText(*pFormat).c_str(), FormatText(closest).c_str());
        *pFormat = closest;
        return VEMO_OK;
    }
    return VEMO_FAIL;
}

VEMO_RESULT VemoWASAPISourceImpl::OpenCaptureEndpoint(int64_t index, int64_t bufferDurationTicks) {
    (void)bufferDurationTicks;  // capture endpoints always take the fixed 50 ms buffer
    if (CreateEnumerator() != VEMO_OK) {
        return VEMO_FAIL;
    }
    std::vector<AudioEndpoint> endpoints;
    if (AudioFailed(m_pEnumerator->EnumCaptureEndpoints(&endpoints))) {
        return OpenFailed(L"EnumAudioEndpoints() failed");
    }
    if (index < 0 || index >= static_cast<int64_t>(endpoints.size())) {
        VEMO_TRACE_E(kScope, L"activeDevice check failed: index %lld, %lld active capture endpoints",
                     static_cast<long long>(index), static_cast<long long>(endpoints.size()));
        return VEMO_FAIL;
    }
    m_Endpoint = endpoints[static_cast<size_t>(index)];
    std::unique_ptr<AudioClient> pClient;
    if (AudioFailed(m_pEnumerator->Activate(m_Endpoint, &pClient)) || !pClient) {
        return OpenFailed(L"Activate() failed");
    }
    AudioMixFormat format;
    if (AudioFailed(pClient->GetMixFormat(&format))) {
        return OpenFailed(L"GetMixFormat() failed");
    }
    if (SettleFormat(*pClient, &format) != VEMO_OK) {
        return OpenFailed(L"Unable to determine supported audio capture format");
    }
    if (AudioFailed(pClient->Initialize(0, kCaptureBufferTicks, format))) {
        return OpenFailed(L"Initialize() failed");
    }
    uint32_t bufferFrames = 0;
    if (AudioFailed(pClient->GetBufferSize(&bufferFrames))) {
        return OpenFailed(L"GetBufferSize() failed");
    }
    if (AudioFailed(pClient->Start())) {
        return OpenFailed(L"Start() failed");
    }
    m_MixFormat = format;
    m_BufferFrameCount = bufferFrames;
    m_pCaptureClient = std::move(pClient);
    return VEMO_OK;
}

VEMO_RESULT VemoWASAPISourceImpl::OpenLoopback(int64_t bufferDurationTicks) {
    if (CreateEnumerator() != VEMO_OK) {
        return VEMO_FAIL;
    }
    AudioStatus status = m_pEnumerator->GetDefaultRenderEndpoint(&m_Endpoint);
    if (AudioFailed(status)) {
        VEMO_TRACE_E(kScope, L"GetDefaultAudioEndpoint() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    std::unique_ptr<AudioClient> pClient;
    AudioMixFormat format;
    if (ActivateClient(*m_pEnumerator, m_Endpoint, &pClient, &format) != VEMO_OK) {
        return VEMO_FAIL;
    }
    AudioMixFormat closest;
    status = pClient->IsFormatSupported(format, &closest);
    if (status == kAudioOk) {
        VEMO_TRACE_I(kScope, L"Requested audio format (%s) is supported", FormatText(format).c_str());
    } else if (status == kAudioFalse) {
        VEMO_TRACE_I(kScope, L"Requested audio format (%s) is not supported, using closest match (%s)",
                     FormatText(format).c_str(), FormatText(closest).c_str());
        format = closest;
    } else if (status == kAudioUnsupportedFormat) {
        VEMO_TRACE_E(kScope, L"Unable to determine supported audio capture format=%d channels=%d",
                     static_cast<int32_t>(format.formatTag), static_cast<int32_t>(format.channels));
        return VEMO_FAIL;
    } else {
        VEMO_TRACE_E(kScope, L"IsFormatSupported() failed, hr=0x%X", status);
        return VEMO_FAIL;
    }
    uint32_t bufferFrames = 0;
    if (StartClient(*pClient, kAudioStreamLoopback, bufferDurationTicks, format, &bufferFrames) != VEMO_OK) {
        return VEMO_FAIL;
    }
    m_MixFormat = format;
    m_BufferFrameCount = bufferFrames;
    m_pCaptureClient = std::move(pClient);

    const VEMO_RESULT result = OpenSilenceRenderer();
    if (result != VEMO_OK) {
        Terminate();
        return result;
    }
    m_Notification.Watch(m_Endpoint.id);
    status = m_pEnumerator->RegisterNotificationClient(&m_Notification);
    if (AudioFailed(status)) {
        // Capture works without; only a change of endpoint goes unnoticed.
        VEMO_TRACE_W(kScope, L"RegisterEndpointNotificationCallback() failed, hr=0x%X", status);
    } else {
        m_bNotificationRegistered = true;
    }
    return VEMO_OK;
}

VEMO_RESULT VemoWASAPISourceImpl::OpenSilenceRenderer() {
    std::unique_ptr<AudioClient> pClient;
    AudioMixFormat format;
    uint32_t bufferFrames = 0;
    if (ActivateClient(*m_pEnumerator, m_Endpoint, &pClient, &format) != VEMO_OK ||
        StartClient(*pClient, 0, kSilenceBufferTicks, format, &bufferFrames) != VEMO_OK) {
        return VEMO_FAIL;
    }
    m_SilenceBufferFrames = bufferFrames;
    m_pSilenceClient = std::move(pClient);
    return VEMO_OK;
}

void VemoWASAPISourceImpl::RenderSilence() {
    uint32_t padding = 0;
    if (AudioFailed(m_pSilenceClient->GetCurrentPadding(&padding))) {
        VEMO_TRACE_W(kScope, L"RenderSilence: failed to get buffer padding");
        return;
    }
    if (padding >= m_SilenceBufferFrames) {
        return;
    }
    const uint32_t frames = m_SilenceBufferFrames - padding;
    uint8_t* pData = nullptr;
    if (AudioFailed(m_pSilenceClient->GetRenderBuffer(frames, &pData))) {
        VEMO_TRACE_W(kScope, L"RenderSilence: failed to get the buffer");
        return;
    }
    if (AudioFailed(m_pSilenceClient->ReleaseRenderBuffer(frames, kAudioBufferSilent))) {
        VEMO_TRACE_W(kScope, L"RenderSilence: failed to release buffer");
    }
}

VEMO_RESULT VemoWASAPISourceImpl::CaptureOnePacket(uint8_t** ppData, uint32_t* pFrames, int64_t* pPosition,
                                                   bool* pDiscontinuity) {
    *ppData = nullptr;
    *pFrames = 0;
    *pPosition = 0;
    *pDiscontinuity = false;
    if (m_Notification.TakeSettledChange()) {
        Terminate();
        return kNotInitialized;
    }
    if (!m_pCaptureClient) {
        return kNotInitialized;
    }
    if (m_pSilenceClient) {
        RenderSilence();
    }
    VEMO_RESULT result = VEMO_OK;
    for (int attempt = 0; attempt < kPacketTries; ++attempt) {
        uint32_t packetFrames = 0;
        AudioStatus status = m_pCaptureClient->GetNextPacketSize(&packetFrames);
        if (AudioFailed(status)) {
            VEMO_TRACE_E(kScope, L"GetNextPacketSize: hr=0x%X", status);
            if (status == kAudioDeviceInvalidated) {
                return kNotInitialized;
            }
            result = VEMO_FAIL;
            continue;
        }
        if (packetFrames == 0) {
            m_Clock.SleepMs(kEmptyPacketSleepMs);
            result = VEMO_OK;
            continue;
        }
        uint8_t* pData = nullptr;
        uint32_t frames = 0;
        uint32_t flags = 0;
        uint64_t devicePosition = 0;
        uint64_t counterPosition = 0;
        status = m_pCaptureClient->GetBuffer(&pData, &frames, &flags, &devicePosition, &counterPosition);
        if (AudioFailed(status)) {
            VEMO_TRACE_E(kScope, L"GetBuffer: hr=0x%X", status);
            result = VEMO_FAIL;
            continue;
        }
        m_HeldFrames = frames;
        if ((flags & kAudioBufferSilent) != 0) {
            if (!m_bSilenceRunning) {
                VEMO_TRACE_I(kScope, L"GetBuffer: silence started at pos=%llu, timestamp=%llu, samples=%u, data=%llX",
                             static_cast<unsigned long long>(devicePosition),
                             static_cast<unsigned long long>(counterPosition), frames,
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pData)));
                m_bSilenceRunning = true;
            }
            pData = nullptr;
        } else if (m_bSilenceRunning) {
            VEMO_TRACE_I(kScope, L"GetBuffer: silence ended at pos=%llu, timestamp=%llu",
                         static_cast<unsigned long long>(devicePosition),
                         static_cast<unsigned long long>(counterPosition));
            m_bSilenceRunning = false;
        }
        if ((flags & kAudioBufferDiscontinuity) != 0) {
            *pDiscontinuity = true;
            VEMO_TRACE_I(kScope, L"GetBuffer: Discontinuity at pos=%llu, timestamp=%llu",
                         static_cast<unsigned long long>(devicePosition),
                         static_cast<unsigned long long>(counterPosition));
        }
        if ((flags & kAudioBufferTimestampError) != 0) {
            VEMO_TRACE_E(kScope, L"GetBuffer: Timestamp error at pos=%llu, timestamp=%llu",
                         static_cast<unsigned long long>(devicePosition),
                         static_cast<unsigned long long>(counterPosition));
            *pPosition = -1;
        } else {
            *pPosition = static_cast<int64_t>(devicePosition);
        }
        *ppData = pData;
        *pFrames = frames;
        return VEMO_OK;
    }
    return result;
}

VEMO_RESULT VemoWASAPISourceImpl::CaptureOnePacketDone() {
    if (!m_pCaptureClient) {
        return kNotInitialized;
    }
    const uint32_t frames = m_HeldFrames;
    m_HeldFrames = 0;
    return AudioFailed(m_pCaptureClient->ReleaseBuffer(frames)) ? VEMO_FAIL : VEMO_OK;
}

VEMO_RESULT VemoWASAPISourceImpl::GetCaptureEndpointNames(std::vector<std::wstring>* pNames) {
    pNames->clear();
    if (CreateEnumerator() != VEMO_OK) {
        return VEMO_FAIL;
    }
    std::vector<AudioEndpoint> endpoints;
    if (AudioFailed(m_pEnumerator->EnumCaptureEndpoints(&endpoints))) {
        return OpenFailed(L"EnumAudioEndpoints() failed");
    }
    for (const AudioEndpoint& endpoint : endpoints) {
        pNames->push_back(endpoint.friendlyName);
    }
    return VEMO_OK;
}

void VemoWASAPISourceImpl::Terminate() {
    if (m_bNotificationRegistered) {
        m_pEnumerator->UnregisterNotificationClient(&m_Notification);
        m_bNotificationRegistered = false;
    }
    m_Notification.Watch(std::wstring());
    if (m_pCaptureClient) {
        m_pCaptureClient->Stop();
        m_pCaptureClient.reset();
    }
    if (m_pSilenceClient) {
        m_pSilenceClient->Stop();
        m_pSilenceClient.reset();
    }
    m_pEnumerator.reset();
    m_HeldFrames = 0;
    m_bSilenceRunning = false;
}

}  // namespace vemo
