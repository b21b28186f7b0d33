/*
 * Decodes the microphone packets of a client and converts them to the one output format the
 * consumer chose. Init builds decoder and converter and starts the submit thread; OnAudioData
 * queues packets for that thread, DecodeOne takes them through both components, and QueryOutput
 * hands out the results. The state lock guards set-up and tear-down, the codec lock guards the
 * components while packets run; where both are held, the state lock is taken first. SetContext
 * must come before Init, and a running pipeline needs Terminate before it can be initialized
 * again.
 */
#include "AudioInputImpl.h"

#include <string_view>

#include "AudioSampleFormatNames.h"
#include "CodecIndex.h"
#include "TraceAdapter.h"
#include "VemoAudioCaptureImpl.h"
#include "VemoFactoryHelper.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace nerin {

namespace {

constexpr const wchar_t* kScope = L"NerinAudioInputImpl";

constexpr const wchar_t* kInSampleRate = L"In_SampleRate";
constexpr const wchar_t* kInChannels = L"In_Channels";
constexpr const wchar_t* kInSampleFormat = L"In_SampleFormat";
constexpr const wchar_t* kInChannelLayout = L"In_ChannelLayout";
constexpr const wchar_t* kQueueSize = L"QueueSize";

constexpr const wchar_t* kDecoderName = L"AudioDecoderFFMPEG";
constexpr const wchar_t* kConverterName = L"AudioConverterFFMPEG";

constexpr uint32_t kAccessFull = 255;
// A speaker mask with the two lowest bits set, one for each channel of the front pair.
constexpr int64_t kStereoLayout = 3;

// The result of GetProperty is not looked at: the value starts as the fallback and keeps it unless
// the call writes another.
int64_t Read(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

// The client names its codec by wire number (1 aac, 2 opus, 3 pcm); the
// framework's codec ids pass as they are.
int64_t FrameworkCodecId(int32_t codec) {
    // An id of 0 means that the number is not a wire number, so the value is taken to be a
    // framework id already.
    const uint32_t id = tarn::AudioCodecNumberToId(codec);
    return id != 0 ? id : codec;
}

}  // namespace

// Runs on the submit thread. The item for the thread's own output stays untouched, because decoded
// audio leaves through PutOutput instead.
bool NerinAudioInputImpl::SubmitThread::Process(uint32_t& id, InputItem& inItem, int& outItem) {
    (void)id;
    (void)outItem;
    m_Owner.DecodeOne(inItem.GetPtr());
    return false;
}

NerinAudioInputImpl::NerinAudioInputImpl() {
    // Registers one property with its default and its range. The defaults given below are repeated
    // as fallbacks where the properties are read, so a change to one needs the same change in the
    // other.
    const auto declare = [&](const wchar_t* name, const wchar_t* description, int64_t value, int64_t minimum,
                             int64_t maximum, const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        pInfo->Init(name, description, vemo::VEMO_VARIANT_INT64, 0, vemo::VemoScopedVariant(value),
                    vemo::VemoScopedVariant(minimum), vemo::VemoScopedVariant(maximum), kAccessFull, pEnum);
        m_PropertiesInfo[name] = std::move(pInfo);
    };
    declare(kInSampleRate, L"Sample Rate", 44100, 1, kMaxStreamSampleRate);
    declare(kInChannels, L"Number of channels (2 - default)", 2, 0, kMaxStreamChannels);
    declare(kInSampleFormat, L"Sample Format", 1, -1, 9, tarn::kSampleFormatNames);
    declare(kInChannelLayout, L"Channellayout (0 - default)", 0, 0, INT64_MAX);
    declare(kQueueSize, L"Video Queue size", kOutputQueueSize, 1, 10000);
    // The default factory; SetComponentFactory replaces it, and must do so before Init or
    // GetCodecConfig to have an effect on the components they make.
    m_ComponentFactory = [](vemo::VemoContext* pContext, const wchar_t* name, vemo::VemoComponent** ppComponent) {
        return g_VemoFactoryHelper.CreateExternalComponent(pContext, name, ppComponent);
    };
}

// The submit thread holds a reference to this object, so it has to be stopped before the members
// go away.
NerinAudioInputImpl::~NerinAudioInputImpl() { Terminate(); }

VEMO_RESULT CreateNerinAudioInput(NerinAudioInput** ppInput) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppInput);
    auto* pInput = new NerinAudioInputImpl();
    // Takes the reference that passes to the caller, who has to release it.
    pInput->Acquire();
    *ppInput = pInput;
    return VEMO_OK;
}

void NerinAudioInputImpl::SetComponentFactory(ComponentFactory factory) {
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_ComponentFactory = std::move(factory);
}

VEMO_RESULT NerinAudioInputImpl::SetContext(vemo::VemoContext* pContext) {
    std::lock_guard<std::mutex> lock(m_StateLock);
    m_pContext = pContext;
    return VEMO_OK;
}

// The queue size takes effect at once. The In_ properties are read during Init, so changing them
// later leaves a running pipeline's output format as it is.
void NerinAudioInputImpl::OnPropertyChanged(const wchar_t* name) {
    if (name != nullptr && std::wstring_view(name) == kQueueSize) {
        m_OutputQueue.SetQueueSize(static_cast<int32_t>(Read(Self(), kQueueSize, kOutputQueueSize)));
    }
}

VEMO_RESULT NerinAudioInputImpl::OnAudioExtraData(int32_t codecId, int32_t sampleFormat, int32_t sampleRate,
                                                  int32_t channels, int32_t channelLayout,
                                                  vemo::VemoBuffer* pExtraData) {
    return Init(codecId, sampleFormat, sampleRate, channels, channelLayout, pExtraData);
}

VEMO_RESULT NerinAudioInputImpl::OnAudioData(vemo::VemoBuffer* pBuffer) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pBuffer);
    // The network thread delivers every message of the session: it never
    // waits on a pipeline that is not there.
    if (!m_bRunning.load()) {
        m_DroppedInputs.fetch_add(1);
        return VEMO_NOT_INITIALIZED;
    }
    // Waits up to kInputWaitMs for room, then gives the packet up and counts it, so a slow decoder
    // holds the network thread for a bounded time.
    if (!m_InputQueue.Add(0, InputItem(pBuffer), 0, kInputWaitMs)) {
        m_DroppedInputs.fetch_add(1);
        return VEMO_INPUT_FULL;
    }
    return VEMO_OK;
}

// Uses the context and the factory as they are set at the time of the call. It serves both the
// pipeline and the separate decoder of GetCodecConfig.
VEMO_RESULT NerinAudioInputImpl::CreateComponent(const wchar_t* name,
                                                 vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component) {
    VEMO_RETURN_IF_FAILED(kScope, tarn::CreateAudioComponent(m_ComponentFactory, m_pContext, name, component),
                          L"LoadExternalComponent(%s) failed", name);
    return VEMO_OK;
}

VEMO_RESULT NerinAudioInputImpl::Init(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                                      int32_t channelLayout, vemo::VemoBuffer* pExtraData) {
    std::lock_guard<std::mutex> lock(m_StateLock);
    // The decoder pointer doubles as the mark of an initialized pipeline. That is why the failure
    // paths below must release it: a decoder left behind would make the next Init end here.
    if (m_pAudioDecoder) {
        VEMO_TRACE_E(kScope, L"Assertion failed:m_pAudioDecoder == nullptr m_pAudioDecoder != nullptr");
        return VEMO_ALREADY_INITIALIZED;
    }
    const VEMO_RESULT result = InitLocked(codecId, sampleFormat, sampleRate, channels, channelLayout, pExtraData);
    if (result != VEMO_OK) {
        // Nothing half-built stays: the client may send its init again.
        ReleaseComponentsLocked();
        return result;
    }
    // Packets left over from an earlier stream must not reach the new decoder, so the queue is
    // emptied before the thread starts to read it.
    m_InputQueue.Clear();
    m_pSubmitThread = std::make_unique<SubmitThread>(*this, &m_InputQueue);
    if (!m_pSubmitThread->Start()) {
        m_pSubmitThread.reset();
        ReleaseComponentsLocked();
        VEMO_TRACE_E(kScope, L"Submit thread did not start");
        return VEMO_FAIL;
    }
    // Set last: OnAudioData accepts packets from here on, and by now the components and the thread
    // that empties the queue are in place.
    m_bRunning = true;
    return VEMO_OK;
}

// Needs the state lock and runs before the submit thread exists, so the decoder can be set up
// without the codec lock. On failure it returns with parts still built; Init cleans them up.
VEMO_RESULT NerinAudioInputImpl::InitLocked(int32_t codecId, int32_t sampleFormat, int32_t sampleRate,
                                            int32_t channels, int32_t channelLayout, vemo::VemoBuffer* pExtraData) {
    VEMO_RETURN_IF_FALSE(kScope, m_pContext, VEMO_NOT_INITIALIZED, L"AudioInit without a context");
    // These values come from the client, so they are checked before a component is created. Unlike
    // the In_Channels property, where 0 stands for stereo, a stream with 0 channels is refused.
    VEMO_RETURN_IF_FALSE(kScope, channels >= 1 && channels <= kMaxStreamChannels, VEMO_INVALID_ARG,
                         L"AudioInit: %d channels refused", channels);
    VEMO_RETURN_IF_FALSE(kScope, sampleRate >= 1 && sampleRate <= kMaxStreamSampleRate, VEMO_INVALID_ARG,
                         L"AudioInit: sample rate %d refused", sampleRate);
    VEMO_RETURN_IF_FALSE(kScope, sampleFormat >= -1 && sampleFormat <= 9, VEMO_INVALID_ARG,
                         L"AudioInit: sample format %d refused", sampleFormat);
    // No codec header counts as 0 bytes and passes; the property is then not set at all.
    const size_t headerBytes = pExtraData != nullptr ? pExtraData->GetSize() : 0;
    VEMO_RETURN_IF_FALSE(kScope, headerBytes <= kMaxExtraDataBytes, VEMO_INVALID_ARG,
                         L"AudioInit: codec header of %llu bytes refused", static_cast<unsigned long long>(headerBytes));

    if (const VEMO_RESULT result = CreateComponent(kDecoderName, m_pAudioDecoder)) {
        VEMO_TRACE_E(kScope, L"CreateDecoder()");
        return result;
    }
    vemo::VemoComponent* pDecoder = m_pAudioDecoder.GetPtr();
    // The layout is a speaker mask: the client's 32 bits, never negative.
    const int64_t layout = static_cast<uint32_t>(channelLayout);
    // The decoder's input properties have to be in place before its Init below, and its output
    // properties are read after it.
    VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_CODEC_ID, FrameworkCodecId(codecId)),
                          L"AudioInit: codec %d refused", codecId);
    if (pExtraData != nullptr) {
        VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_EXTRADATA, pExtraData),
                              L"AudioInit: codec header refused");
    }
    VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_SAMPLE_RATE, int64_t{sampleRate}),
                          L"AudioInit: sample rate refused");
    VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_CHANNELS, int64_t{channels}),
                          L"AudioInit: channels refused");
    VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_SAMPLE_FORMAT, int64_t{sampleFormat}),
                          L"AudioInit: sample format refused");
    VEMO_RETURN_IF_FAILED(kScope, vemo::SetProperty(pDecoder, VEMO_AUDIO_IN_CHANNEL_LAYOUT, layout),
                          L"AudioInit: channel layout refused");
    VEMO_RETURN_IF_FAILED(kScope, pDecoder->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), L"m_pAudioDecoder->Init() failed");

    // What the decoder announces before it has seen a packet. The converter is built for this
    // first, and ConvertOneLocked replaces it if the decoded buffers turn out different.
    StreamFormat in;
    in.sampleRate = Read(pDecoder, VEMO_AUDIO_OUT_SAMPLE_RATE, 0);
    in.channels = Read(pDecoder, VEMO_AUDIO_OUT_CHANNELS, 0);
    in.sampleFormat = Read(pDecoder, VEMO_AUDIO_OUT_SAMPLE_FORMAT, -1);
    in.layout = Read(pDecoder, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, 0);

    // What the consumer wants; a stereo output is always the front pair.
    m_Output.sampleRate = Read(Self(), kInSampleRate, 44100);
    m_Output.sampleFormat = Read(Self(), kInSampleFormat, 1);
    m_Output.channels = Read(Self(), kInChannels, 2);
    if (m_Output.channels == 0) {
        m_Output.channels = 2;
    }
    m_Output.layout = Read(Self(), kInChannelLayout, 0);
    // A layout of 0 asks for a choice. With equal channel counts the decoder's layout carries
    // over; a stereo stream going to mono gets the default layout for 1 channel instead.
    if (m_Output.layout == 0) {
        m_Output.layout = m_Output.channels != in.channels
                              ? vemo::VemoAudioCaptureImpl::DefaultChannelLayout(m_Output.channels)
                              : in.layout;
    }
    // This overrides even a layout set through In_ChannelLayout.
    if (m_Output.channels == 2) {
        m_Output.layout = kStereoLayout;
    }

    // InitConverterLocked expects this lock. It is released when this method returns, which lets
    // Init call ReleaseComponentsLocked, which takes it again, without blocking itself.
    std::lock_guard<std::mutex> codecLock(m_CodecLock);
    if (const VEMO_RESULT result = InitConverterLocked(in)) {
        return result;
    }
    VEMO_TRACE_I(kScope, L"AudioInit: incoming sample rate %lld channels %lld layout %lld, output channels %lld layout %lld",
                 static_cast<long long>(in.sampleRate), static_cast<long long>(in.channels),
                 static_cast<long long>(in.layout), static_cast<long long>(m_Output.channels),
                 static_cast<long long>(m_Output.layout));
    return VEMO_OK;
}

// (Re)builds the converter from a decoded format to the fixed output format.
VEMO_RESULT NerinAudioInputImpl::InitConverterLocked(const StreamFormat& in) {
    // The old converter is terminated first, and audio still inside it is not drained.
    if (m_pAudioConverter) {
        m_pAudioConverter->Terminate();
        m_pAudioConverter.Reset();
    }
    if (const VEMO_RESULT result = CreateComponent(kConverterName, m_pAudioConverter)) {
        return result;
    }
    vemo::VemoComponent* pConverter = m_pAudioConverter.GetPtr();
    vemo::VemoComponent* pDecoder = m_pAudioDecoder.GetPtr();
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_BIT_RATE, Read(pDecoder, VEMO_AUDIO_OUT_BIT_RATE, 0));
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_SAMPLE_RATE, in.sampleRate);
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_CHANNELS, in.channels);
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_SAMPLE_FORMAT, in.sampleFormat);
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_CHANNEL_LAYOUT, in.layout);
    // Bytes of one frame over all channels: 2 channels with samples of 2 bytes give 4.
    vemo::SetProperty(pConverter, VEMO_AUDIO_IN_BLOCK_ALIGN,
                      in.channels * vemo::VemoAudioSampleSize(static_cast<vemo::VEMO_AUDIO_FORMAT>(in.sampleFormat)));
    VEMO_TRACE_I(kScope, L"AudioConverter:IN        format=%lld rate=%lld channels=%lld layout=%lld",
                 static_cast<long long>(in.sampleFormat), static_cast<long long>(in.sampleRate),
                 static_cast<long long>(in.channels), static_cast<long long>(in.layout));
    vemo::SetProperty(pConverter, VEMO_AUDIO_OUT_SAMPLE_RATE, m_Output.sampleRate);
    vemo::SetProperty(pConverter, VEMO_AUDIO_OUT_SAMPLE_FORMAT, m_Output.sampleFormat);
    vemo::SetProperty(pConverter, VEMO_AUDIO_OUT_CHANNELS, m_Output.channels);
    vemo::SetProperty(pConverter, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, m_Output.layout);
    VEMO_TRACE_I(kScope, L"AudioConverter:OUT        format=%lld rate=%lld channels=%lld layout=%lld",
                 static_cast<long long>(m_Output.sampleFormat), static_cast<long long>(m_Output.sampleRate),
                 static_cast<long long>(m_Output.channels), static_cast<long long>(m_Output.layout));
    VEMO_RETURN_IF_FAILED(kScope, pConverter->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), L"m_pAudioConverter->Init()");
    // Recorded once the converter is really usable, since ConvertOneLocked compares each decoded
    // buffer with this to decide on a rebuild.
    m_ConverterIn = in;
    return VEMO_OK;
}

// The caller holds the state lock but must not hold the codec lock, which is taken here and is not
// recursive. Pointers that are already empty are skipped, so it also cleans up a half-built
// pipeline.
void NerinAudioInputImpl::ReleaseComponentsLocked() {
    std::lock_guard<std::mutex> codecLock(m_CodecLock);
    if (m_pAudioConverter) {
        m_pAudioConverter->Terminate();
        m_pAudioConverter.Reset();
    }
    if (m_pAudioDecoder) {
        m_pAudioDecoder->Terminate();
        m_pAudioDecoder.Reset();
    }
    m_ConverterIn = StreamFormat{};
    // Forgetting the refused format gives the next stream a fresh try with it.
    m_RefusedIn = StreamFormat{};
}

// Can be called repeatedly or without an Init: each step copes with parts that are not there.
VEMO_RESULT NerinAudioInputImpl::Terminate() {
    std::unique_ptr<SubmitThread> pThread;
    std::lock_guard<std::mutex> lock(m_StateLock);
    // First in the order, so that OnAudioData turns new packets away while the thread is being
    // stopped.
    m_bRunning = false;
    m_OutputQueue.Clear();
    pThread = std::move(m_pSubmitThread);
    if (pThread) {
        // It takes only the codec lock.
        pThread->RequestStop();
        // The state lock is held during this wait. If anything on the path from DecodeOne took
        // that lock, both threads would wait for each other for good.
        pThread->WaitForStop();
    }
    ReleaseComponentsLocked();
    m_InputQueue.Clear();
    // Cleared a second time, because the thread may have put out more audio between the first
    // clearing and its stop.
    m_OutputQueue.Clear();
    return VEMO_OK;
}

// Drops audio under way but keeps the components and the thread, so the stream goes on with the
// next packet. Without a pipeline it just empties the queues.
VEMO_RESULT NerinAudioInputImpl::Flush() {
    std::lock_guard<std::mutex> lock(m_StateLock);
    {
        // Waits for a packet that is being decoded, so the components are not flushed in the
        // middle of it.
        std::lock_guard<std::mutex> codecLock(m_CodecLock);
        if (m_pAudioDecoder) {
            m_pAudioDecoder->Flush();
        }
        if (m_pAudioConverter) {
            m_pAudioConverter->Flush();
        }
    }
    m_InputQueue.Clear();
    m_OutputQueue.Clear();
    return VEMO_OK;
}

VEMO_RESULT NerinAudioInputImpl::QueryOutput(vemo::VemoAudioBuffer** ppBuffer) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppBuffer);
    *ppBuffer = nullptr;
    uint32_t id = 0;
    OutputItem item;
    // Asks without waiting; VEMO_REPEAT tells the consumer that nothing is ready yet.
    if (!m_OutputQueue.Get(id, item, 0) || !item) {
        return VEMO_REPEAT;
    }
    *ppBuffer = item.Detach();
    return VEMO_OK;
}

// Takes one packet all the way to the output queue on the submit thread. The codec lock is held
// throughout, so Flush and the release of the components fall between packets.
void NerinAudioInputImpl::DecodeOne(vemo::VemoBuffer* pPacket) {
    if (pPacket == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> codecLock(m_CodecLock);
    if (!m_pAudioDecoder) {
        return;
    }
    // Starting with "full" makes the loop run at least once. If the first submit finds the decoder
    // full, draining makes room and the second try offers the same packet again; any other result
    // ends the loop, and kResubmitTries bounds it.
    VEMO_RESULT result = VEMO_INPUT_FULL;
    for (int tries = 0; tries < kResubmitTries && result == VEMO_INPUT_FULL; ++tries) {
        result = m_pAudioDecoder->SubmitInput(pPacket);
        DrainDecoderLocked();
    }
    // The counter goes up for each failed packet, but its old value is 0 just the first time. Init
    // and Terminate do not reset it, so a later stream does not trace again.
    if (result != VEMO_OK && m_DamagedPackets.fetch_add(1) == 0) {
        // Once: a client that sends damaged audio would flood the log.
        VEMO_TRACE_W(kScope, L"A microphone packet of %llu bytes was not decoded (%d)",
                     static_cast<unsigned long long>(pPacket->GetSize()), result);
    }
}

// Empties the decoder, since one packet may give several buffers or none. Needs the codec lock and
// a decoder that is present.
void NerinAudioInputImpl::DrainDecoderLocked() {
    for (;;) {
        vemo::VemoData* pData = nullptr;
        const VEMO_RESULT result = m_pAudioDecoder->QueryOutput(&pData);
        if (result == VEMO_FORMAT_CHANGED) {
            continue;  // each buffer carries its format; ConvertOne follows it
        }
        if (result != VEMO_OK || pData == nullptr) {
            return;
        }
        // Takes over the reference from QueryOutput and releases it at the end of this pass, also
        // when the data is not audio and is skipped.
        vemo::VemoInterfacePtr_T<vemo::VemoData> pHeld;
        pHeld.Attach(pData);
        auto pDecoded = vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>::QueryFrom(pData);
        if (pDecoded) {
            ConvertOneLocked(pDecoded.GetPtr());
        }
    }
}

void NerinAudioInputImpl::ConvertOneLocked(vemo::VemoAudioBuffer* pDecoded) {
    // A stream may change its format on the way (HE-AAC doubles its rate
    // after the first frame): the converter follows, the output stays.
    const StreamFormat in{pDecoded->GetSampleRate(), pDecoded->GetChannelCount(), pDecoded->GetSampleFormat(),
                          pDecoded->GetChannelLayout()};
    const auto same = [](const StreamFormat& a, const StreamFormat& b) {
        return a.sampleRate == b.sampleRate && a.channels == b.channels && a.sampleFormat == b.sampleFormat;
    };
    // For example, a converter built for 22050 Hz meets a buffer of 44100 Hz: it is rebuilt with
    // 44100 as input, while m_Output stays and the consumer notices no change.
    if (!m_pAudioConverter || !same(in, m_ConverterIn)) {
        if (!m_pAudioConverter && same(in, m_RefusedIn)) {
            return;  // tried and traced once; the stream may change again
        }
        VEMO_TRACE_I(kScope, L"Decoded format changed to rate %lld channels %lld format %lld",
                     static_cast<long long>(in.sampleRate), static_cast<long long>(in.channels),
                     static_cast<long long>(in.sampleFormat));
        if (InitConverterLocked(in) != VEMO_OK) {
            m_pAudioConverter.Reset();
            m_ConverterIn = StreamFormat{};
            // With no converter and this format remembered, further buffers of the same format
            // return early above instead of building and failing again for each one. A buffer in
            // another format still gets its try.
            m_RefusedIn = in;
            return;
        }
    }
    // The same submit and drain scheme as in DecodeOne, one stage further on.
    VEMO_RESULT result = VEMO_INPUT_FULL;
    for (int tries = 0; tries < kResubmitTries && result == VEMO_INPUT_FULL; ++tries) {
        result = m_pAudioConverter->SubmitInput(pDecoded);
        DrainConverterLocked();
    }
}

void NerinAudioInputImpl::DrainConverterLocked() {
    for (;;) {
        vemo::VemoData* pData = nullptr;
        if (m_pAudioConverter->QueryOutput(&pData) != VEMO_OK || pData == nullptr) {
            return;
        }
        vemo::VemoInterfacePtr_T<vemo::VemoData> pHeld;
        pHeld.Attach(pData);
        OutputItem pConverted = vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>::QueryFrom(pData);
        // Buffers without samples are dropped here, so they neither take a place in the queue nor
        // push out real audio.
        if (pConverted && pConverted->GetSampleCount() > 0) {
            PutOutput(std::move(pConverted));
        }
    }
}

// Never waits: with nobody draining, the oldest audio makes room.
void NerinAudioInputImpl::PutOutput(OutputItem item) {
    // The item is passed without a move, because a failed Add has to be repeated with the same
    // item after a place was freed.
    while (!m_OutputQueue.Add(0, item, 0, 0)) {
        uint32_t id = 0;
        OutputItem oldest;
        // The consumer may have emptied the queue in the meantime; then nothing is dropped or
        // counted, and Add is simply tried again.
        if (m_OutputQueue.Get(id, oldest, 0)) {
            if (m_DroppedOutputs.fetch_add(1) == 0) {
                VEMO_TRACE_W(kScope, L"Microphone output queue full: the oldest audio is dropped");
            }
        }
    }
}

VEMO_RESULT NerinAudioInputImpl::SetCodecs(const tarn::CodecsDescription* pCodecs) {
    return m_CodecsHolder.SetCodecs(pCodecs);
}

VEMO_RESULT NerinAudioInputImpl::GetCodecConfig(NerinAudioCodecEntry* pEntry, uint32_t index) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pEntry);
    {
        // A decoder of its own, made once: the list is the same every time.
        std::lock_guard<std::mutex> lock(m_StateLock);
        // An empty holder is the sign that the list is still to be made. The state lock keeps two
        // callers from filling it at the same time.
        if (m_CodecsHolder.GetCount() == 0) {
            vemo::VemoInterfacePtr_T<vemo::VemoComponent> pDecoder;
            if (CreateComponent(kDecoderName, pDecoder) != VEMO_OK) {
                VEMO_TRACE_E(kScope, L"Couldn't create decoder for GetCodecConfig");
                return VEMO_FAIL;
            }
            VEMO_RETURN_IF_FAILED(kScope, GenerateAllCodecConfigs(pDecoder.GetPtr()),
                                  L" Failed to generate all supported codecs.");
        }
    }
    return m_CodecsHolder.GetCodec(pEntry, index);
}

// Turns the decoder's own list into wire entries. An entry that lacks a property or has no wire
// number is skipped, and the rest still count.
VEMO_RESULT NerinAudioInputImpl::GenerateAllCodecConfigs(vemo::VemoComponent* pDecoder) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pDecoder);
    const size_t count = pDecoder->GetSupportedCodecCount();
    for (size_t i = 0; i < count; ++i) {
        vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pCodec;
        if (pDecoder->GetSupportedCodecAt(i, &pCodec) != VEMO_OK || !pCodec) {
            continue;
        }
        int64_t codecId = 0;
        if (vemo::GetProperty(pCodec.GetPtr(), VEMO_SUPPORTEDCODEC_ID, &codecId) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L" SUPPORTEDCODEC_ID absent.");
            continue;
        }
        int64_t sampleRate = 0;
        if (vemo::GetProperty(pCodec.GetPtr(), VEMO_SUPPORTEDCODEC_SAMPLERATE, &sampleRate) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"SUPPORTEDCODEC_SAMPLERATE absent.");
            continue;
        }
        int32_t codec = 0;
        // The id is checked before it is narrowed: 4294967297 would otherwise become 1 and pass
        // for a different codec.
        if (codecId < 0 || codecId > UINT32_MAX ||
            tarn::VemoCodecToNerinAudioCodec(static_cast<uint32_t>(codecId), &codec) != VEMO_OK || codec == 0 ||
            sampleRate < 0 || sampleRate > INT32_MAX) {
            VEMO_TRACE_E(kScope, L" SUPPORTEDCODEC_ID is invalid.");
            continue;
        }
        NerinAudioCodecEntry entry;
        entry.config.codec = codec;
        entry.config.sampleRate = static_cast<int32_t>(sampleRate);
        entry.flags = NERIN_SUPPORTED_CODEC;
        m_CodecsHolder.AddCodec(&entry);
    }
    // Applies when the decoder lists nothing at all; AAC is then offered. If it lists codecs but
    // all are skipped, the result is still VEMO_OK and no entry is added.
    if (count == 0) {
        NerinAudioCodecEntry aac;
        aac.config.codec = 1;
        aac.flags = NERIN_SUPPORTED_CODEC;
        m_CodecsHolder.AddCodec(&aac);
    }
    return VEMO_OK;
}

}  // namespace nerin
