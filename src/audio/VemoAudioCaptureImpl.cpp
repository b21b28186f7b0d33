#include "VemoAudioCaptureImpl.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "HighPrecisionClock.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"
#include "VemoVariant.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"VemoAudioCaptureImpl";

constexpr const wchar_t* kDeviceCount = L"AudioCaptureDeviceCount";
constexpr const wchar_t* kDeviceName = L"AudioCaptureDeviceName";
constexpr const wchar_t* kDeviceActive = L"AudioCaptureDeviceActive";
constexpr const wchar_t* kSampleRate = L"AudioCaptureSampleRate";
constexpr const wchar_t* kSampleCount = L"AudioCaptureSampleCount";
constexpr const wchar_t* kChannelCount = L"AudioCaptureChannelCount";
constexpr const wchar_t* kChannelLayout = L"AudioCaptureChannelLayout";
constexpr const wchar_t* kFormat = L"AudioCaptureFormat";
constexpr const wchar_t* kBlockAlign = L"AudioCaptureBlockAlign";
constexpr const wchar_t* kFrameSize = L"AudioCaptureFrameSize";
constexpr const wchar_t* kLowLatency = L"AudioCaptureLowLatency";
constexpr const wchar_t* kCodec = L"AudioCaptureCodec";
constexpr const wchar_t* kBitRate = L"AudioCaptureBitRate";
constexpr const wchar_t* kSource = L"AudioCaptureSource";
constexpr const wchar_t* kCurrentTime = L"CurrentTimeInterface";

constexpr uint32_t kAccessReadWrite = 3;

}  // namespace

VEMO_RESULT VemoAudioCaptureImpl::Create(VemoContext* pContext, std::shared_ptr<AudioEndpointBackend> pBackend,
                                         VemoComponent** ppComponent) {
    using Impl = VemoInterfaceMultiImpl<VemoAudioCaptureImpl, VemoComponent, VemoContext*,
                                        std::shared_ptr<AudioEndpointBackend>>;
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppComponent);
    auto* pImpl = new Impl(pContext, std::move(pBackend));
    pImpl->Acquire();
    *ppComponent = pImpl;
    return VEMO_OK;
}

VemoAudioCaptureImpl::VemoAudioCaptureImpl(VemoContext* pContext, std::shared_ptr<AudioEndpointBackend> pBackend)
    : m_pContext(pContext), m_pBackend(std::move(pBackend)) {
    const VemoVariant none{};
    const auto declare = [&](const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                             const VemoVariant& defaultValue, const VemoVariant& minValue,
                             const VemoVariant& maxValue) {
        m_PropertiesInfo[name] = std::make_shared<VemoPropertyInfoImpl>(name, description, type, 0, defaultValue,
                                                                       minValue, maxValue, kAccessReadWrite);
    };
    const auto int64Range = [&](const wchar_t* name, const wchar_t* description, int64_t value, int64_t minimum,
                                int64_t maximum) {
        declare(name, description, VEMO_VARIANT_INT64, VemoScopedVariant(value), VemoScopedVariant(minimum),
                VemoScopedVariant(maximum));
    };
    int64Range(kDeviceCount, L"Number of active capture endpoints", 0, 0, kMaxDeviceCount);
    declare(kDeviceName, L"Names of the active capture endpoints", VEMO_VARIANT_WSTRING, VemoScopedVariant(L""), none,
            none);
    int64Range(kDeviceActive, L"Index of the capture endpoint to use", 0, -1, 1024);
    int64Range(kSampleRate, L"Sample rate", 44100, 0, 100000000);
    int64Range(kSampleCount, L"Frames per endpoint buffer", 1024, 0, 10240);
    int64Range(kChannelCount, L"Channels", 2, 1, 16);
    int64Range(kChannelLayout, L"Channel layout", 3, 0, 4294967295LL);
    int64Range(kFormat, L"Sample format", 0, -1, 9);
    int64Range(kBlockAlign, L"Bytes per frame", 0, 0, 2147483647LL);
    int64Range(kFrameSize, L"Frame size", 0, 0, 2147483647LL);
    int64Range(kLowLatency, L"Low latency", 1, 0, 1);
    int64Range(kCodec, L"Codec of the delivered audio", 0, 0, 2147483647LL);
    int64Range(kBitRate, L"Bits per second", 0, 0, 2147483647LL);
    declare(kSource, L"true: capture endpoint, false: loopback of the default render endpoint", VEMO_VARIANT_BOOL,
            VemoScopedVariant(true), none, none);
    declare(kCurrentTime, L"Interface object for getting current time", VEMO_VARIANT_INTERFACE, none, none, none);
}

VemoAudioCaptureImpl::~VemoAudioCaptureImpl() {
    VemoLock lock(m_Lock);
    TerminateLocked();
}

VEMO_RESULT VemoAudioCaptureImpl::QueryInterface(const VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == VemoComponent::IID()) {
        *ppInterface = static_cast<VemoComponent*>(this);
        Acquire();
        return VEMO_OK;
    }
    return QueryOwnInterface(iid, ppInterface);
}

VEMO_AUDIO_FORMAT VemoAudioCaptureImpl::SampleFormatOf(const AudioMixFormat& format) {
    const auto pcmByBits = [](uint16_t bits) {
        switch (bits) {
            case 8:
                return VEMO_AUDIO_FORMAT_U8;
            case 16:
                return VEMO_AUDIO_FORMAT_S16;
            case 32:
                return VEMO_AUDIO_FORMAT_S32;
            default:
                return VEMO_AUDIO_FORMAT_UNKNOWN;
        }
    };
    switch (format.formatTag) {
        case AudioMixFormat::kTagPcm:
            return pcmByBits(format.bitsPerSample);
        case AudioMixFormat::kTagIeeeFloat:
            return VEMO_AUDIO_FORMAT_FLT;
        case AudioMixFormat::kTagExtensible:
            if (format.subFormat == AudioMixFormat::SubFormat::IeeeFloat) {
                return VEMO_AUDIO_FORMAT_FLT;
            }
            if (format.subFormat == AudioMixFormat::SubFormat::Pcm) {
                return pcmByBits(format.bitsPerSample);
            }
            return VEMO_AUDIO_FORMAT_UNKNOWN;
        default:
            return VEMO_AUDIO_FORMAT_UNKNOWN;
    }
}

int64_t VemoAudioCaptureImpl::DefaultChannelLayout(int64_t channels) {
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0xFF;
        default:
            return 0x3;
    }
}

void VemoAudioCaptureImpl::TransformFourChannels(const float* pIn, float* pOut, size_t frames) {
    for (size_t frame = 0; frame < frames; ++frame) {
        const float a = pIn[0];
        const float b = pIn[1];
        const float c = pIn[2];
        const float d = pIn[3];
        pOut[0] = a + b + c + d;
        pOut[1] = a + b - c - d;
        pOut[2] = a - b + c - d;
        pOut[3] = a - b - c + d;
        pIn += 4;
        pOut += 4;
    }
}

int64_t VemoAudioCaptureImpl::Now() {
    return m_pCurrentTime ? m_pCurrentTime->Get() : HighPrecisionClock();
}

VEMO_RESULT VemoAudioCaptureImpl::Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) {
    (void)format;
    (void)width;
    (void)height;
    VemoLock lock(m_Lock);
    return InitLocked();
}

VEMO_RESULT VemoAudioCaptureImpl::InitLocked() {
    VEMO_TRACE_I(kScope, L"Init()");
    int64_t deviceActive = 0;
    bool captureEndpoint = true;
    vemo::GetProperty(static_cast<VemoPropertyStorage*>(this), kDeviceActive, &deviceActive);
    vemo::GetProperty(static_cast<VemoPropertyStorage*>(this), kSource, &captureEndpoint);
    VemoInterfacePtr pTime;
    vemo::GetProperty(static_cast<VemoPropertyStorage*>(this), kCurrentTime, &pTime);
    // The time source declares no identifier of its own.
    VemoInterfacePtr_T<VemoCurrentTime> pCurrentTime = dynamic_cast<VemoCurrentTime*>(pTime.GetPtr());
    if (!pCurrentTime) {
        VEMO_TRACE_E(kScope, L"invalid pointer : m_pCurrentTime");
    }
    // A running capture keeps its time source: the polling thread reads it.
    VEMO_RETURN_IF_FALSE(kScope, !m_pSource, VEMO_ALREADY_INITIALIZED, L"Audio stream already initialized");
    m_pCurrentTime = pCurrentTime;

    m_pSource = std::make_unique<VemoWASAPISourceImpl>(m_pBackend);
    const VEMO_RESULT opened = captureEndpoint ? m_pSource->OpenCaptureEndpoint(deviceActive, kBufferDurationTicks)
                                               : m_pSource->OpenLoopback(kBufferDurationTicks);
    if (opened != VEMO_OK) {
        m_pSource.reset();
        VEMO_RETURN_IF_FAILED(kScope, opened, L"Audio stream Init() failed");
    }
    const AudioMixFormat& mix = m_pSource->GetMixFormat();
    m_SampleFormat = SampleFormatOf(mix);
    if (m_SampleFormat == VEMO_AUDIO_FORMAT_UNKNOWN || mix.blockAlign != mix.channels * VemoAudioSampleSize(m_SampleFormat)) {
        // Buffers are labelled with what they hold; there is no label for this.
        m_pSource.reset();
        VEMO_RETURN_IF_FAILED(kScope, VEMO_NOT_SUPPORTED, L"Audio stream Init() failed: unsupported format (%s)",
                              FormatText(mix).c_str());
    }
    m_SampleRate = mix.samplesPerSec;
    m_Channels = mix.channels;
    m_BlockAlign = mix.blockAlign;
    m_ChannelLayout = mix.IsExtensible() && mix.channelMask != 0 ? mix.channelMask : DefaultChannelLayout(mix.channels);

    std::vector<std::wstring> names;
    m_pSource->GetCaptureEndpointNames(&names);
    std::wstring joined;
    for (const std::wstring& name : names) {
        joined += (joined.empty() ? L"" : L"; ") + name;
    }
    SetPrivateProperty(kCodec, VemoScopedVariant(kCapturedCodec));
    SetPrivateProperty(kSampleRate, VemoScopedVariant(int64_t{m_SampleRate}));
    SetPrivateProperty(kBitRate, VemoScopedVariant(int64_t{mix.avgBytesPerSec} * 8));
    SetPrivateProperty(kSampleCount, VemoScopedVariant(int64_t{m_pSource->GetBufferFrameCount()}));
    SetPrivateProperty(kChannelCount, VemoScopedVariant(int64_t{m_Channels}));
    SetPrivateProperty(kChannelLayout, VemoScopedVariant(m_ChannelLayout));
    SetPrivateProperty(kFormat, VemoScopedVariant(int64_t{m_SampleFormat}));
    SetPrivateProperty(kBlockAlign, VemoScopedVariant(int64_t{m_BlockAlign}));
    SetPrivateProperty(kFrameSize, VemoScopedVariant(int64_t{m_BlockAlign}));
    SetPrivateProperty(kDeviceName, VemoScopedVariant(joined.c_str()));
    // More endpoints than the range holds still capture; the count says the most it can.
    SetPrivateProperty(kDeviceCount,
                       VemoScopedVariant(std::min<int64_t>(static_cast<int64_t>(names.size()), kMaxDeviceCount)));

    VEMO_TRACE_I(kScope, L"Init() sample rate %d channels = %d format %d", static_cast<int32_t>(m_SampleRate),
                 static_cast<int32_t>(m_Channels), static_cast<int32_t>(m_SampleFormat));
    m_bFlushRequested = false;
    m_bDrain = false;
    m_bDeviceLost = false;
    m_Clock.Reset(Now(), m_SampleRate);
    m_bInitialized = true;
    if (!m_PollingThread.Start()) {
        TerminateLocked();
        VEMO_RETURN_IF_FAILED(kScope, VEMO_FAIL, L"Audio capture polling thread did not start");
    }
    return VEMO_OK;
}

VEMO_RESULT VemoAudioCaptureImpl::ReInit(int32_t width, int32_t height) {
    VemoLock lock(m_Lock);
    TerminateLocked();
    return Init(VEMO_SURFACE_UNKNOWN, width, height);
}

VEMO_RESULT VemoAudioCaptureImpl::Terminate() {
    VemoLock lock(m_Lock);
    VEMO_TRACE_I(kScope, L"Terminate()");
    TerminateLocked();
    return VEMO_OK;
}

void VemoAudioCaptureImpl::TerminateLocked() {
    // The polling thread never takes m_Lock, so it can be joined under it.
    m_PollingThread.RequestStop();
    m_PollingThread.WaitForStop();
    m_Queue.Clear();
    if (m_pSource) {
        m_pSource->Terminate();
        m_pSource.reset();
    }
    m_bInitialized = false;
}

VEMO_RESULT VemoAudioCaptureImpl::Drain() {
    VemoLock lock(m_Lock);
    m_bDrain = true;
    return VEMO_OK;
}

VEMO_RESULT VemoAudioCaptureImpl::Flush() {
    std::lock_guard<std::mutex> queueLock(m_QueueLock);
    // The polling thread restarts the time line at now when it sees this.
    m_bFlushRequested = true;
    m_Queue.Clear();
    return VEMO_OK;
}

VEMO_RESULT VemoAudioCaptureImpl::SubmitInput(VemoData* pData) {
    (void)pData;
    return VEMO_NOT_IMPLEMENTED;
}

VEMO_RESULT VemoAudioCaptureImpl::QueryOutput(VemoData** ppData) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppData);
    *ppData = nullptr;
    VemoLock lock(m_Lock);
    if (m_bDeviceLost) {
        const int64_t now = Now();
        if (m_bReInitAttempted && now - m_LastReInitAttempt < kReInitRetryTicks) {
            return VEMO_REPEAT;
        }
        m_bReInitAttempted = true;
        m_LastReInitAttempt = now;
        TerminateLocked();
        m_bDeviceLost = true;  // until an Init succeeds
        const VEMO_RESULT result = InitLocked();
        if (result != VEMO_OK) {
            return result;
        }
        m_bReInitAttempted = false;
        return VEMO_FORMAT_CHANGED;
    }
    uint32_t id = 0;
    VemoInterfacePtr_T<VemoAudioBuffer> pBuffer;
    if (!m_Queue.Get(id, pBuffer, 0)) {
        return VEMO_REPEAT;
    }
    *ppData = pBuffer.Detach();
    return VEMO_OK;
}

void VemoAudioCaptureImpl::AudioCapturePollingThread::Run() {
    while (!StopRequested()) {
        if (m_Owner.m_bDrain) {
            return;
        }
        const VEMO_RESULT result = m_Owner.PollStep();
        if (result == VEMO_EOF) {
            return;
        }
        if (result == VEMO_NOT_INITIALIZED) {
            m_Owner.m_bDeviceLost = true;
            return;
        }
        if (result != VEMO_OK) {
            // A failing endpoint answers at once: do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

VEMO_RESULT VemoAudioCaptureImpl::PollStep() {
    if (!m_pContext) {
        VEMO_TRACE_E(kScope, L"VemoAudioCaptureImpl::PollStep(): VEMO context is NULL");
        return VEMO_FAIL;
    }
    if (m_bFlushRequested.exchange(false)) {
        m_Clock.Reset(Now(), m_SampleRate);
    }
    uint8_t* pData = nullptr;
    uint32_t frames = 0;
    int64_t position = 0;
    bool discontinuity = false;
    VEMO_RESULT result = m_pSource->CaptureOnePacket(&pData, &frames, &position, &discontinuity);
    if (result != VEMO_OK) {
        return result;
    }
    AudioCaptureClock::Buffer plan;
    const int64_t now = Now();
    const bool make = m_Clock.OnPacket(frames, pData != nullptr, position, discontinuity, now, &plan);
    VemoInterfacePtr_T<VemoAudioBuffer> pBuffer;
    if (make) {
        const int64_t total = plan.silenceFrames + plan.dataFrames;
        result = m_pContext->AllocAudioBuffer(VEMO_MEMORY_HOST, m_SampleFormat, static_cast<int32_t>(total),
                                              static_cast<int32_t>(m_SampleRate), m_Channels, &pBuffer);
        if (result == VEMO_OK && pBuffer && pBuffer->GetSize() >= static_cast<size_t>(total) * m_BlockAlign) {
            auto* pOut = static_cast<uint8_t*>(pBuffer->GetNative());
            const size_t silenceBytes = static_cast<size_t>(plan.silenceFrames) * m_BlockAlign;
            std::memset(pOut, 0, silenceBytes);
            if (plan.dataFrames > 0) {
                const size_t dataBytes = static_cast<size_t>(plan.dataFrames) * m_BlockAlign;
                if (m_Channels == 4 && m_SampleFormat == VEMO_AUDIO_FORMAT_FLT) {
                    // Frame by frame: the packet's bytes need not be float-aligned.
                    for (int64_t frame = 0; frame < plan.dataFrames; ++frame) {
                        float in[4];
                        float out[4];
                        std::memcpy(in, pData + frame * 16, 16);
                        TransformFourChannels(in, out, 1);
                        std::memcpy(pOut + silenceBytes + frame * 16, out, 16);
                    }
                } else {
                    std::memcpy(pOut + silenceBytes, pData, dataBytes);
                }
            }
            pBuffer->SetChannelLayout(m_ChannelLayout);
            pBuffer->SetPts(plan.pts);
            pBuffer->SetDuration(plan.duration);
        } else {
            VEMO_TRACE_E(kScope, L"AllocAudioBuffer() failed: %d", result);
            pBuffer.Reset();
        }
    }
    const VEMO_RESULT released = m_pSource->CaptureOnePacketDone();
    if (released != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"CaptureOnePacketDone: hr=%d", released);
    }
    if (!pBuffer) {
        return VEMO_OK;
    }
    double aheadMs = 0;
    if (m_Clock.CheckDrift(plan.pts, now, &aheadMs)) {
        VEMO_TRACE_W(kScope, L"desync between video and audio = %5.2f", aheadMs);
    }
    VEMO_TRACE_D(kScope, L"Processing in_pts=%5.2f duration =%5.2f", static_cast<double>(plan.pts) / 10'000.0,
                 static_cast<double>(plan.duration) / 10'000.0);
    QueueBuffer(pBuffer);
    return VEMO_OK;
}

bool VemoAudioCaptureImpl::QueueBuffer(VemoAudioBuffer* pBuffer) {
    const VemoInterfacePtr_T<VemoAudioBuffer> pHeld(pBuffer);
    for (;;) {
        {
            std::lock_guard<std::mutex> queueLock(m_QueueLock);
            if (m_bFlushRequested) {
                return false;
            }
            if (m_Queue.Add(0, pHeld, 0, 0)) {
                return true;
            }
        }
        if (m_PollingThread.StopRequested() || m_bDrain) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace vemo
