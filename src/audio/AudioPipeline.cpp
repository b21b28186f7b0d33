#include "AudioPipeline.h"

#include <chrono>
#include <thread>

#include "AudioSampleFormatNames.h"
#include "CodecIndex.h"
#include "HighPrecisionClock.h"
#include "PulseAudioEndpointBackend.h"
#include "TraceAdapter.h"
#include "VemoAudioCaptureImpl.h"
#include "VemoFactoryHelper.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"AudioPipeline";

constexpr const wchar_t* kInSampleRate = L"In_SampleRate";
constexpr const wchar_t* kInStreamSampleRate = L"In_StreamSampleRate";
constexpr const wchar_t* kInChannels = L"In_Channels";
constexpr const wchar_t* kInSampleFormat = L"In_SampleFormat";
constexpr const wchar_t* kInChannelLayout = L"In_ChannelLayout";
constexpr const wchar_t* kOutAudioBitrate = L"Out_AudioBitrate";
constexpr const wchar_t* kOutTimeShift = L"Out_TimeShift";
constexpr const wchar_t* kInCaptureSource = L"In_CaptureSource";
constexpr const wchar_t* kInMute = L"In_Mute";
constexpr const wchar_t* kCurrentTime = L"CurrentTimeInterface";

constexpr const wchar_t* kConverterName = L"AudioConverterFFMPEG";
constexpr const wchar_t* kEncoderName = L"AudioEncoderFFMPEG";

constexpr uint32_t kAccessReadWrite = 3;
constexpr uint32_t kAccessFull = 255;

const wchar_t* CodecName(int64_t codecId) {
    switch (codecId) {
        case 0:
            return L"Default";
        case 86018:
            return L"AAC";
        case 86065:
            return L"AAC LATM";
        case 86019:
            return L"AC3";
        case 86076:
            return L"OPUS";
        case 3004:
            return L"PCM";
        default:
            return L"Invalid";
    }
}

int64_t Read(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

void Sleep1Ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Moves the capture component's buffers into the pipeline queue.
class AudioPipeline::CaptureThread final : public vemo::VemoThread {
public:
    CaptureThread(AudioPipeline& owner, vemo::VemoComponent* pCapture, vemo::VemoComponent* pConverter)
        : m_Owner(owner), m_pCapture(pCapture), m_pConverter(pConverter) {}
    void Run() override {
        while (!StopRequested()) {
            m_Owner.CaptureOne(*this);
        }
    }

    AudioPipeline& m_Owner;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pCapture;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pConverter;
};

// Converts, encodes and delivers what the queue holds.
class AudioPipeline::ProcessingThread final : public vemo::VemoThread {
public:
    explicit ProcessingThread(AudioPipeline& owner) : m_Owner(owner) {}
    void Run() override {
        while (!StopRequested()) {
            uint32_t id = 0;
            vemo::VemoInterfacePtr_T<vemo::VemoData> pData;
            if (m_Owner.m_Queue.Get(id, pData, kProcessingWaitMs)) {
                m_Owner.ProcessOne(pData, *this);
            }
        }
    }

private:
    AudioPipeline& m_Owner;
};

VEMO_RESULT AudioPipeline::Create(AudioPipeline** ppPipeline) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppPipeline);
    auto* pPipeline = new vemo::VemoInterfaceMultiImpl<AudioPipeline, AudioPipelineBase>();
    pPipeline->Acquire();
    *ppPipeline = pPipeline;
    return VEMO_OK;
}

AudioPipeline::AudioPipeline() {
    const vemo::VemoVariant none{};
    const auto declare = [&](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                             const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                             const vemo::VemoVariant& maxValue, uint32_t access,
                             const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        pInfo->Init(name, description, type, 0, defaultValue, minValue, maxValue, access, pEnum);
        m_PropertiesInfo[name] = std::move(pInfo);
    };
    using vemo::VemoScopedVariant;
    const auto range = [&](const wchar_t* name, const wchar_t* description, int64_t value, int64_t minimum,
                           int64_t maximum) {
        declare(name, description, vemo::VEMO_VARIANT_INT64, VemoScopedVariant(value), VemoScopedVariant(minimum),
                VemoScopedVariant(maximum), kAccessFull);
    };
    range(kInSampleRate, L"Sample Rate", 44100, 0, 256000);
    range(kInStreamSampleRate, L"Stream Sample Rate", 0, 0, 256000);
    range(kInChannels, L"Number of channels (2 - default)", 2, 0, 100);
    declare(kInSampleFormat, L"Sample Format", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(-1),
            VemoScopedVariant(9), kAccessFull, kSampleFormatNames);
    range(kInChannelLayout, L"Channellayout (0 - default)", 0, 0, INT64_MAX);
    range(kOutAudioBitrate, L"Compression Bit Rate", 128000, 0, 2147483647LL);
    range(kOutTimeShift, L"Time shift", 0, 0, INT64_MAX);
    declare(kInCaptureSource, L"true - microphone capture. false - desktop", vemo::VEMO_VARIANT_BOOL,
            VemoScopedVariant(false), none, none, kAccessFull);
    declare(kInMute, L"Mutes server capture", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none, none,
            kAccessFull);
    declare(kCurrentTime, L"Interface object for getting current time", vemo::VEMO_VARIANT_INTERFACE, none, none, none,
            kAccessReadWrite);

    m_ComponentFactory = [](vemo::VemoContext* pContext, const wchar_t* name, vemo::VemoComponent** ppComponent) {
        return g_VemoFactoryHelper.CreateExternalComponent(pContext, name, ppComponent);
    };
    m_CaptureFactory = [this](vemo::VemoContext* pContext, vemo::VemoComponent** ppComponent) {
        if (!m_pEndpointBackend) {
            m_pEndpointBackend = std::make_shared<vemo::PulseAudioEndpointBackend>();
        }
        return vemo::VemoAudioCaptureImpl::Create(pContext, m_pEndpointBackend, ppComponent);
    };
}

AudioPipeline::~AudioPipeline() {
    Terminate();
}

VEMO_RESULT AudioPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == nerin::NerinAudioOutput::IID() || iid == vemo::VemoPropertyStorage::IID() ||
        iid == vemo::VemoPropertyStorageEx::IID()) {
        *ppInterface = static_cast<nerin::NerinAudioOutput*>(this);
    } else if (iid == nerin::NerinCustomAudioOutput::IID()) {
        *ppInterface = static_cast<nerin::NerinCustomAudioOutput*>(this);
    } else if (iid == AudioCodecSource::IID()) {
        *ppInterface = static_cast<AudioCodecSource*>(this);
    } else if (iid == AudioPipelineBase::IID()) {
        *ppInterface = static_cast<AudioPipelineBase*>(this);
    } else {
        return VEMO_NO_INTERFACE;
    }
    AcquireInternal();
    return VEMO_OK;
}

void AudioPipeline::SetComponentFactory(ComponentFactory factory) {
    vemo::VemoLock lock(m_Lock);
    m_ComponentFactory = std::move(factory);
}

void AudioPipeline::SetCaptureFactory(CaptureFactory factory) {
    vemo::VemoLock lock(m_Lock);
    m_CaptureFactory = std::move(factory);
}

void AudioPipeline::SetAudioEndpointBackend(std::shared_ptr<vemo::AudioEndpointBackend> pBackend) {
    vemo::VemoLock lock(m_Lock);
    m_pEndpointBackend = std::move(pBackend);
}

VEMO_RESULT AudioPipeline::AddCallback(nerin::NerinAudioCallback* pCallback) {
    return VemoCallbackBase<nerin::NerinAudioCallback>::AddCallback(pCallback);
}

VEMO_RESULT AudioPipeline::RemoveCallback(nerin::NerinAudioCallback* pCallback) {
    return VemoCallbackBase<nerin::NerinAudioCallback>::RemoveCallback(pCallback);
}

VEMO_RESULT AudioPipeline::SetCaptureMode(int32_t mode) {
    vemo::VemoLock lock(m_Lock);
    m_CaptureMode = mode;
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::SetContext(vemo::VemoContext* pContext) {
    vemo::VemoLock lock(m_Lock);
    m_pContext = pContext;
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::EnableOutput() {
    m_bOutputEnabled = true;
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::DisableOutput() {
    m_bOutputEnabled = false;
    return VEMO_OK;
}

void AudioPipeline::OnPropertyChanged(const wchar_t* name) {
    // The processing thread reads the mute switch from here, not from the
    // storage, which the server's thread may be writing.
    if (name != nullptr && std::wstring_view(name) == kInMute) {
        bool mute = false;
        vemo::GetProperty(static_cast<vemo::VemoPropertyStorage*>(static_cast<nerin::NerinAudioOutput*>(this)), kInMute,
                          &mute);
        m_bMute = mute;
    }
}

bool AudioPipeline::IsInitialized() {
    vemo::VemoLock lock(m_Lock);
    return m_bInitialized;
}

bool AudioPipeline::ThreadsRunning() {
    vemo::VemoLock lock(m_Lock);
    return m_pCaptureThread && m_pCaptureThread->IsRunning() && m_pProcessingThread &&
           m_pProcessingThread->IsRunning();
}

VEMO_RESULT AudioPipeline::GetSupportedCodec(AudioCodecRecord* pRecord, uint32_t index) {
    if (pRecord == nullptr) {
        return VEMO_INVALID_ARG;
    }
    struct Supported {
        uint32_t codecId;
        int32_t sampleRate;
    };
    static constexpr Supported kSupported[] = {{kCodecIdAac, 44100}, {kCodecIdOpus, 48000}};
    if (index >= std::size(kSupported)) {
        return VEMO_OUT_OF_RANGE;
    }
    int32_t number = 0;
    const VEMO_RESULT result = VemoCodecToNerinAudioCodec(kSupported[index].codecId, &number);
    if (result != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Codec id %u has no wire audio codec number", kSupported[index].codecId);
        return result;
    }
    pRecord->codec = number;
    pRecord->sampleRate = kSupported[index].sampleRate;
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::CreateComponent(const wchar_t* name,
                                           vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component) {
    VEMO_RETURN_IF_FAILED(kScope, CreateAudioComponent(m_ComponentFactory, m_pContext, name, component),
                          L"LoadExternalComponent(%s) failed", name);
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::Init(const nerin::NerinAudioRequest* pRequest) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pRequest);
    bool initialized = false;
    {
        vemo::VemoLock lock(m_Lock);
        initialized = m_bInitialized;
    }
    if (initialized) {
        VEMO_TRACE_I(kScope, L"Already Initialized");
    }
    // Whatever a previous Init built, running or not, goes first; outside the
    // lock, as the threads take it.
    Terminate();
    CodecHeader header;
    {
        vemo::VemoLock lock(m_Lock);
        const VEMO_RESULT result = InitLocked(*pRequest, &header);
        if (result != VEMO_OK || !header.pExtraData) {
            return result;
        }
    }
    // On this thread and outside the lock (the callbacks take their own),
    // before the threads start: the header precedes every buffer.
    std::vector<nerin::NerinAudioCallback*> callbacks;
    GetCallbacks(callbacks);
    for (nerin::NerinAudioCallback* pCallback : callbacks) {
        pCallback->OnAudioExtraData(header.codecId, header.format, header.sampleRate, header.channels, header.layout,
                                    header.pExtraData);
    }
    vemo::VemoLock lock(m_Lock);
    StartLocked();
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::InitLocked(const nerin::NerinAudioRequest& request, CodecHeader* pHeader) {
    m_bOutputEnabled = false;
    m_FrameIndex = 0;
    m_bDiscontinuity = false;
    m_StreamClock = 0;
    m_PreviousDuration = 0;
    m_LastSubmitTime = 0;
    vemo::VemoPropertyStorage* pSelf = static_cast<nerin::NerinAudioOutput*>(this);
    bool captureSource = false;
    vemo::GetProperty(pSelf, kInCaptureSource, &captureSource);
    {
        bool mute = false;
        vemo::GetProperty(pSelf, kInMute, &mute);
        m_bMute = mute;
    }

    int64_t sampleRate = 0;
    int64_t channels = 0;
    int64_t layout = 0;
    int64_t format = 0;
    switch (m_CaptureMode) {
        case kCaptureNone:
            return VEMO_OK;
        case kCaptureComponent: {
            vemo::VemoComponent* pCapture = nullptr;
            VEMO_RESULT result = m_CaptureFactory ? m_CaptureFactory(m_pContext, &pCapture) : VEMO_FAIL;
            if (result != VEMO_OK || pCapture == nullptr) {
                VEMO_RETURN_IF_FAILED(kScope, result != VEMO_OK ? result : VEMO_FAIL,
                                      L"Audio capture component creation failed");
            }
            m_pCapture.Attach(pCapture);
            vemo::SetProperty(m_pCapture.GetPtr(), L"AudioCaptureSource", captureSource);
            vemo::VemoInterfacePtr pTime;
            vemo::GetProperty(pSelf, kCurrentTime, &pTime);
            vemo::SetProperty(m_pCapture.GetPtr(), kCurrentTime, pTime.GetPtr());
            result = m_pCapture->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0);
            VEMO_RETURN_IF_FAILED(kScope, result, L"Audio capture component Init() failed");
            sampleRate = Read(m_pCapture.GetPtr(), L"AudioCaptureSampleRate", 0);
            channels = Read(m_pCapture.GetPtr(), L"AudioCaptureChannelCount", 0);
            layout = Read(m_pCapture.GetPtr(), L"AudioCaptureChannelLayout", 0);
            format = Read(m_pCapture.GetPtr(), L"AudioCaptureFormat", -1);
            break;
        }
        case kCaptureSubmitted:
            sampleRate = Read(pSelf, kInSampleRate, 0);
            channels = Read(pSelf, kInChannels, 0);
            layout = Read(pSelf, kInChannelLayout, 0);
            format = Read(pSelf, kInSampleFormat, -1);
            break;
        default:
            VEMO_TRACE_E(kScope, L"Audio capture mode unsupported: %d", m_CaptureMode);
            return VEMO_FAIL;
    }
    const int64_t bitRate = Read(pSelf, kOutAudioBitrate, 128000);

    if (const VEMO_RESULT result = CreateComponent(kConverterName, m_pConverter)) {
        return result;
    }
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, sampleRate);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_IN_SAMPLE_FORMAT, format);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_IN_CHANNELS, channels);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_IN_CHANNEL_LAYOUT, layout);
    if (const VEMO_RESULT result = CreateComponent(kEncoderName, m_pEncoder)) {
        return result;
    }

    // A request may lower the channel count, never raise it.
    int64_t outChannels = channels;
    int64_t outLayout = layout;
    if (request.channels != 0 && request.channelLayout != 0 && request.channels < channels) {
        outChannels = request.channels;
        outLayout = request.channelLayout;
        vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_CHANNELS, outChannels);
        vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_CHANNEL_LAYOUT, outLayout);
        vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_CHANNELS, outChannels);
        vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_CHANNEL_LAYOUT, outLayout);
    }
    if (request.sampleRate != 0) {
        vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, request.sampleRate);
        vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_SAMPLE_RATE, request.sampleRate);
    }
    int64_t codecId = kCodecIdAac;
    if (request.codec != 0) {
        const uint32_t requested = AudioCodecNumberToId(request.codec);
        if (requested != 0) {
            codecId = requested;
        } else {
            VEMO_TRACE_W(kScope, L"Client-requested audio codec number %d is not in the codec table, using AAC",
                         request.codec);
        }
    }
    VEMO_TRACE_I(kScope, L"Client-requested audio codec: %s ", CodecName(codecId));

    vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_ENCODER_CODEC_ID, codecId);
    vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_OUT_BIT_RATE, bitRate);
    vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_OUT_CHANNELS, outChannels);
    vemo::SetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_OUT_CHANNEL_LAYOUT, outLayout);
    VEMO_TRACE_I(kScope, L"Initializing Audio Encoder: codec: %s, format: %d, bitrate: %d, channels: %d, layout: %x",
                 CodecName(codecId), static_cast<int32_t>(format), static_cast<int32_t>(bitRate),
                 static_cast<int32_t>(outChannels), static_cast<uint32_t>(outLayout));
    VEMO_RETURN_IF_FAILED(kScope, m_pEncoder->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), L"m_pAudioEncoder->Init() failed");

    // The converter produces exactly what the encoder takes.
    const int32_t encRate = static_cast<int32_t>(Read(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, 0));
    const int32_t encChannels = static_cast<int32_t>(Read(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_CHANNELS, 0));
    const int32_t encFormat = static_cast<int32_t>(Read(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_FORMAT, -1));
    const int32_t encLayout = static_cast<int32_t>(Read(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_CHANNEL_LAYOUT, 0));
    const int32_t encBlockAlign = static_cast<int32_t>(Read(m_pEncoder.GetPtr(), VEMO_AUDIO_IN_BLOCK_ALIGN, 0));
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_SAMPLE_RATE, encRate);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_CHANNELS, encChannels);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_SAMPLE_FORMAT, encFormat);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_CHANNEL_LAYOUT, encLayout);
    vemo::SetProperty(m_pConverter.GetPtr(), VEMO_AUDIO_OUT_BLOCK_ALIGN, encBlockAlign);
    VEMO_TRACE_I(kScope,
                 L"Initializing Audio Converter:\nSampling rate %ld->%ld\nChannels: %ld->%ld\nLayout %ld->%ld\n"
                 L"Format: %ld->%ld\nBlock align: %ld",
                 static_cast<long>(sampleRate), static_cast<long>(encRate), static_cast<long>(channels),
                 static_cast<long>(encChannels), static_cast<long>(layout), static_cast<long>(encLayout),
                 static_cast<long>(format), static_cast<long>(encFormat), static_cast<long>(encBlockAlign));
    VEMO_RETURN_IF_FAILED(kScope, m_pConverter->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0),
                          L"m_pAudioConverter->Init() failed");

    vemo::VemoInterfacePtr pExtra;
    vemo::GetProperty(m_pEncoder.GetPtr(), VEMO_AUDIO_OUT_EXTRADATA, &pExtra);
    auto pExtraBuffer = vemo::VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(pExtra.GetPtr());
    if (pExtraBuffer) {
        pHeader->pExtraData = pExtraBuffer;
        pHeader->codecId = static_cast<int32_t>(codecId);
        pHeader->format = encFormat;
        pHeader->sampleRate = encRate;
        pHeader->channels = encChannels;
        pHeader->layout = encLayout;
        if (m_pCapture) {
            m_pCaptureThread = std::make_unique<CaptureThread>(*this, m_pCapture, m_pConverter);
        }
        m_pProcessingThread = std::make_unique<ProcessingThread>(*this);
    }
    VEMO_TRACE_I(kScope, L"Audio output init successful");
    m_bInitialized = true;
    return VEMO_OK;
}

void AudioPipeline::StartLocked() {
    if (m_pProcessingThread && !m_pProcessingThread->IsRunning()) {
        VEMO_TRACE_I(kScope, L"Start() start");
        m_bOutputEnabled = false;
        if (m_pCaptureThread) {
            m_pCapture->Flush();
            m_pCaptureThread->Start();
        }
        m_pProcessingThread->Start();
        VEMO_TRACE_I(kScope, L"Start() - end");
    }
}

VEMO_RESULT AudioPipeline::Terminate() {
    std::unique_ptr<CaptureThread> pCaptureThread;
    std::unique_ptr<ProcessingThread> pProcessingThread;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pCapture;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pConverter;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pEncoder;
    {
        vemo::VemoLock lock(m_Lock);
        // A failed Init leaves what it built: that goes too.
        if (!m_bInitialized && !m_pCapture && !m_pConverter && !m_pEncoder && !m_pCaptureThread &&
            !m_pProcessingThread) {
            return VEMO_OK;
        }
        m_bInitialized = false;
        m_Queue.Clear();
        pCaptureThread = std::move(m_pCaptureThread);
        pProcessingThread = std::move(m_pProcessingThread);
        pCapture = std::move(m_pCapture);
        pConverter = std::move(m_pConverter);
        pEncoder = std::move(m_pEncoder);
        m_FrameIndex = 0;
        m_bDiscontinuity = false;
        m_StreamClock = 0;
        m_PreviousDuration = 0;
        m_LastSubmitTime = 0;
    }
    VEMO_TRACE_I(kScope, L"Terminate() start");
    if (pCaptureThread) {
        pCaptureThread->RequestStop();
        pCaptureThread->WaitForStop();
        pCaptureThread.reset();
        VEMO_TRACE_I(kScope, L"Audio Capture thread stopped");
    }
    if (pProcessingThread) {
        pProcessingThread->RequestStop();
        pProcessingThread->WaitForStop();
        pProcessingThread.reset();
        VEMO_TRACE_I(kScope, L"Audio processing thread stopped");
    }
    m_Queue.Clear();
    if (pCapture) {
        pCapture->Terminate();
        VEMO_TRACE_I(kScope, L"Audio capture component terminated");
    }
    if (pConverter) {
        pConverter->Terminate();
        VEMO_TRACE_I(kScope, L"Audio converter component terminated");
    }
    if (pEncoder) {
        pEncoder->Terminate();
        VEMO_TRACE_I(kScope, L"Audio encoder component terminated");
    }
    VEMO_TRACE_I(kScope, L"Terminate() end");
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::Flush() {
    vemo::VemoLock lock(m_Lock);
    {
        std::lock_guard<std::mutex> converterLock(m_ConverterLock);
        if (m_pConverter) {
            m_pConverter->Flush();
        }
    }
    if (m_pEncoder) {
        m_pEncoder->Flush();
    }
    m_bDiscontinuity = true;
    m_StreamClock = 0;
    m_PreviousDuration = 0;
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::ReInit() {
    vemo::VemoLock lock(m_Lock);
    {
        std::lock_guard<std::mutex> converterLock(m_ConverterLock);
        if (m_pConverter) {
            m_pConverter->ReInit(0, 0);
        }
    }
    if (m_pEncoder) {
        m_pEncoder->ReInit(0, 0);
    }
    return VEMO_OK;
}

VEMO_RESULT AudioPipeline::SubmitInput(vemo::VemoData* pData) {
    const int64_t entry = vemo::HighPrecisionClock();
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pData);
    int64_t frameIndex = 0;
    bool discontinuity = false;
    {
        vemo::VemoLock lock(m_Lock);
        if (!m_pConverter) {
            return VEMO_OK;
        }
        frameIndex = m_FrameIndex++;
        discontinuity = m_bDiscontinuity;
        m_bDiscontinuity = false;
    }
    vemo::SetProperty(pData, L"AVFrameIndex", frameIndex);
    vemo::SetProperty(pData, L"NerinPTSDiscontinuity", discontinuity);
    if (!m_Queue.Add(0, vemo::VemoInterfacePtr_T<vemo::VemoData>(pData), 0, kSubmitWaitMs)) {
        return VEMO_FAIL;
    }
    // Paces a caller that submits faster than the audio plays.
    int64_t streamClock = 0;
    int64_t previousDuration = 0;
    {
        vemo::VemoLock lock(m_Lock);
        if (m_StreamClock == 0) {
            m_StreamClock = entry;
        }
        streamClock = m_StreamClock;
        previousDuration = m_PreviousDuration;
    }
    const int64_t elapsed = entry - streamClock;
    if (previousDuration > elapsed) {
        const int64_t wait = previousDuration - elapsed;
        const int64_t waitStart = vemo::HighPrecisionClock();
        while (vemo::HighPrecisionClock() - waitStart < wait) {
            Sleep1Ms();
        }
    }
    vemo::VemoLock lock(m_Lock);
    m_LastSubmitTime = entry;
    m_StreamClock += pData->GetDuration();
    m_PreviousDuration = pData->GetDuration();
    return VEMO_OK;
}

void AudioPipeline::CaptureOne(CaptureThread& thread) {
    vemo::VemoData* pRaw = nullptr;
    const VEMO_RESULT result = thread.m_pCapture->QueryOutput(&pRaw);
    vemo::VemoInterfacePtr_T<vemo::VemoData> pData;
    pData.Attach(pRaw);
    if (result == VEMO_OK && pData && m_bOutputEnabled) {
        // Waits for room, but never past a stop request.
        while (!m_Queue.Add(0, pData, 0, kProcessingWaitMs)) {
            if (thread.StopRequested()) {
                return;
            }
        }
        return;
    }
    if (result == VEMO_FORMAT_CHANGED) {
        OnCaptureFormatChanged(thread.m_pCapture);
        return;
    }
    Sleep1Ms();
}

void AudioPipeline::OnCaptureFormatChanged(vemo::VemoComponent* pCapture) {
    const int64_t rate = Read(pCapture, L"AudioCaptureSampleRate", 0);
    const int64_t channels = Read(pCapture, L"AudioCaptureChannelCount", 0);
    const int64_t layout = Read(pCapture, L"AudioCaptureChannelLayout", 0);
    const int64_t format = Read(pCapture, L"AudioCaptureFormat", -1);
    VEMO_TRACE_I(kScope,
                 L"Audio capture format has changed, re-initializing audio converter: sample rate %lld, channels: "
                 L"%lld, layout: %lld, format: %lld",
                 static_cast<long long>(rate), static_cast<long long>(channels), static_cast<long long>(layout),
                 static_cast<long long>(format));
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pConverter;
    {
        vemo::VemoLock lock(m_Lock);
        pConverter = m_pConverter;
    }
    if (!pConverter) {
        return;
    }
    std::lock_guard<std::mutex> converterLock(m_ConverterLock);
    pConverter->Terminate();
    vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, rate);
    vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_IN_CHANNELS, channels);
    vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_IN_CHANNEL_LAYOUT, layout);
    vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_IN_SAMPLE_FORMAT, format);
    const VEMO_RESULT result = pConverter->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0);
    VEMO_TRACE_I(kScope, L"Audio converter Init completed with result=%d", result);
}

void AudioPipeline::ProcessOne(vemo::VemoData* pData, vemo::VemoThread& thread) {
    if (m_bMute) {
        return;
    }
    auto pBuffer = vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>::QueryFrom(pData);
    if (!pBuffer || !m_bOutputEnabled) {
        return;
    }
    vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer> pConverted;
    if (Convert(pBuffer, thread, pConverted)) {
        EncodeAndDeliver(pConverted);
    }
}

bool AudioPipeline::Convert(vemo::VemoAudioBuffer* pBuffer, vemo::VemoThread& thread,
                            vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>& converted) {
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pConverter;
    {
        vemo::VemoLock lock(m_Lock);
        pConverter = m_pConverter;
    }
    if (!pConverter) {
        return false;
    }
    std::lock_guard<std::mutex> converterLock(m_ConverterLock);
    for (int attempt = 0; attempt < kResubmitTries; ++attempt) {
        const VEMO_RESULT submitted = pConverter->SubmitInput(pBuffer);
        // Bounded: a converter that holds its output back costs this buffer,
        // never the thread.
        for (int poll = 0; poll < kConverterPolls && !thread.StopRequested(); ++poll) {
            vemo::VemoData* pRaw = nullptr;
            const VEMO_RESULT result = pConverter->QueryOutput(&pRaw);
            vemo::VemoInterfacePtr_T<vemo::VemoData> pOut;
            pOut.Attach(pRaw);
            if (result == VEMO_OK && pOut) {
                if (submitted == VEMO_REPEAT || submitted == VEMO_INPUT_FULL) {
                    break;  // the earlier attempt's output; this buffer goes in again
                }
                converted = vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>::QueryFrom(pOut.GetPtr());
                return static_cast<bool>(converted);
            }
            if (submitted == VEMO_REPEAT || submitted == VEMO_INPUT_FULL) {
                break;
            }
            if (result != VEMO_OK && result != VEMO_REPEAT) {
                return false;
            }
            Sleep1Ms();
        }
        if (submitted != VEMO_REPEAT && submitted != VEMO_INPUT_FULL) {
            return false;
        }
        Sleep1Ms();
    }
    return false;
}

VEMO_RESULT AudioPipeline::EncodeAndDeliver(vemo::VemoAudioBuffer* pBuffer) {
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> pEncoder;
    {
        vemo::VemoLock lock(m_Lock);
        pEncoder = m_pEncoder;
    }
    if (!pEncoder) {
        return VEMO_FAIL;
    }
    VEMO_RESULT result = VEMO_OK;
    for (int attempt = 0; attempt < kResubmitTries; ++attempt) {
        const VEMO_RESULT submitted = pEncoder->SubmitInput(pBuffer);
        for (;;) {
            vemo::VemoData* pRaw = nullptr;
            result = pEncoder->QueryOutput(&pRaw);
            vemo::VemoInterfacePtr_T<vemo::VemoData> pOut;
            pOut.Attach(pRaw);
            auto pEncoded = vemo::VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(pOut.GetPtr());
            if (!pEncoded) {
                break;
            }
            std::vector<nerin::NerinAudioCallback*> callbacks;
            GetCallbacks(callbacks);
            for (nerin::NerinAudioCallback* pCallback : callbacks) {
                pCallback->OnAudioData(pEncoded);
            }
        }
        if (submitted != VEMO_INPUT_FULL) {
            return result;
        }
    }
    return result;
}

}  // namespace tarn
