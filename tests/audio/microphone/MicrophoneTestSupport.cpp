/*
 * Supplies microphone tests with a runtime context, PCM and encoded sine tones, readers that turn
 * audio back into numbers, and a decoder with predictable output. The context held by
 * MicrophoneRuntime goes to the other helpers as a raw pointer, so the runtime object must outlive
 * whatever uses it. Encoding and ScriptedDecoder share one rhythm: submit one input, then query
 * until nothing more comes out. Failures show up as empty or partial results and status codes, so
 * tests must check these before trusting the data.
 */
#include "MicrophoneTestSupport.h"

#include <cmath>
#include <cstring>

#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"
#include "VemoPropertyStorageImpl.h"
#include "VemoVariant.h"

namespace mictest {

using vemo::VemoInterfacePtr_T;

// A failed step leaves m_pContext null instead of throwing, so callers must test Ok() before using
// Get().
MicrophoneRuntime::MicrophoneRuntime() {
    if (g_VemoFactoryHelper.Init() != VEMO_OK) {
        return;
    }
    // Recorded before the context is created, so the destructor undoes a successful Init even when
    // no context followed.
    m_bHelper = true;
    if (g_VemoFactoryHelper.GetFactory() != nullptr) {
        g_VemoFactoryHelper.GetFactory()->CreateContext(&m_pContext);
    }
}

MicrophoneRuntime::~MicrophoneRuntime() {
    if (m_pContext) {
        m_pContext->Terminate();
    }
    // Released by hand because the member's own destructor would run only after this body, when
    // the helper has already been terminated.
    m_pContext.Reset();
    if (m_bHelper) {
        g_VemoFactoryHelper.Terminate();
    }
}

// pContext must not be null. A failed allocation is reported only through the returned pointer, so
// test it before use.
VemoInterfacePtr_T<vemo::VemoBuffer> MakeBuffer(vemo::VemoContext* pContext, const std::vector<uint8_t>& bytes) {
    VemoInterfacePtr_T<vemo::VemoBuffer> pBuffer;
    if (pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, bytes.empty() ? 1 : bytes.size(), &pBuffer) != VEMO_OK) {
        return pBuffer;
    }
    if (bytes.empty()) {
        pBuffer->SetSize(0);
    } else {
        std::memcpy(pBuffer->GetNative(), bytes.data(), bytes.size());
    }
    return pBuffer;
}

namespace {

// Copies the contents out, so the bytes stay valid after the buffer is released.
std::vector<uint8_t> BytesOf(vemo::VemoBuffer* pBuffer) {
    const auto* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    return std::vector<uint8_t>(p, p + pBuffer->GetSize());
}

// The status of GetProperty is ignored: value starts as the fallback and keeps it unless the
// lookup writes something.
int64_t Read(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

// Writes the same half-scale sine to every channel. firstFrame is the position in the whole tone,
// which keeps the phase continuous from one chunk to the next.
void FillTone(vemo::VemoAudioBuffer* pBuffer, double hz, int64_t firstFrame) {
    const int32_t frames = pBuffer->GetSampleCount();
    const int32_t channels = pBuffer->GetChannelCount();
    const int32_t rate = pBuffer->GetSampleRate();
    auto* p = static_cast<uint8_t*>(pBuffer->GetNative());
    for (int32_t i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2 * kPi * hz * static_cast<double>(firstFrame + i) / rate);
        for (int32_t c = 0; c < channels; ++c) {
            switch (pBuffer->GetSampleFormat()) {
                case vemo::VEMO_AUDIO_FORMAT_S16: {
                    const auto s = static_cast<int16_t>(value * 32767);
                    // Interleaved layout: with 2 channels, frame 3 of channel 1 is sample 7, at
                    // byte 14.
                    std::memcpy(p + (static_cast<size_t>(i) * channels + c) * 2, &s, 2);
                    break;
                }
                case vemo::VEMO_AUDIO_FORMAT_FLT: {
                    const auto f = static_cast<float>(value);
                    std::memcpy(p + (static_cast<size_t>(i) * channels + c) * 4, &f, 4);
                    break;
                }
                case vemo::VEMO_AUDIO_FORMAT_FLTP: {
                    const auto f = static_cast<float>(value);
                    // Planar layout: with 480 frames, channel 1 starts at float 480, at byte 1920.
                    std::memcpy(p + (static_cast<size_t>(c) * frames + i) * 4, &f, 4);
                    break;
                }
                default:
                    break;
            }
        }
    }
}

void TakePackets(vemo::VemoComponent* pEncoder, EncodedTone& tone) {
    for (;;) {
        vemo::VemoData* pData = nullptr;
        const VEMO_RESULT result = pEncoder->QueryOutput(&pData);
        // A format change carries no packet, so the query is repeated rather than taken as the end
        // of output.
        if (result == VEMO_FORMAT_CHANGED) {
            continue;
        }
        if (result != VEMO_OK || pData == nullptr) {
            return;
        }
        VemoInterfacePtr_T<vemo::VemoData> pHeld;
        pHeld.Attach(pData);
        // Output that does not expose the buffer interface is dropped without an error.
        auto pBuffer = VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(pData);
        if (pBuffer) {
            tone.packets.push_back(BytesOf(pBuffer.GetPtr()));
        }
    }
}

}  // namespace

// ok turns true only at the very end and only if a packet arrived. An early return keeps what was
// gathered so far with ok still false.
EncodedTone EncodeTone(vemo::VemoContext* pContext, int64_t codecId, double hz, int32_t sampleRate,
                       int32_t milliseconds) {
    EncodedTone tone;
    VemoInterfacePtr_T<vemo::VemoComponent> pEncoder;
    if (g_VemoFactoryHelper.CreateExternalComponent(pContext, L"AudioEncoderFFMPEG", &pEncoder) != VEMO_OK) {
        return tone;
    }
    vemo::VemoComponent* pE = pEncoder.GetPtr();
    vemo::SetProperty(pE, VEMO_AUDIO_ENCODER_CODEC_ID, codecId);
    vemo::SetProperty(pE, VEMO_AUDIO_IN_SAMPLE_RATE, int64_t{sampleRate});
    vemo::SetProperty(pE, VEMO_AUDIO_IN_SAMPLE_FORMAT, int64_t{vemo::VEMO_AUDIO_FORMAT_S16});
    vemo::SetProperty(pE, VEMO_AUDIO_OUT_BIT_RATE, int64_t{128000});
    vemo::SetProperty(pE, VEMO_AUDIO_OUT_CHANNELS, int64_t{2});
    vemo::SetProperty(pE, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, int64_t{3});
    if (pE->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0) != VEMO_OK) {
        return tone;
    }
    // Read back after Init because the encoder may settle on values other than those requested,
    // and the buffers below must match what it really takes.
    tone.sampleRate = static_cast<int32_t>(Read(pE, VEMO_AUDIO_IN_SAMPLE_RATE, sampleRate));
    const auto format = static_cast<vemo::VEMO_AUDIO_FORMAT>(Read(pE, VEMO_AUDIO_IN_SAMPLE_FORMAT, 1));
    const auto channels = static_cast<int32_t>(Read(pE, VEMO_AUDIO_IN_CHANNELS, 2));
    // Frames in 10 ms: 48000 Hz gives 480. The chunk count rounds down too, so 25 ms becomes 2
    // chunks.
    const int32_t chunk = tone.sampleRate / 100;
    const int32_t chunks = milliseconds / 10;
    for (int32_t n = 0; n < chunks; ++n) {
        VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
        if (pContext->AllocAudioBuffer(vemo::VEMO_MEMORY_HOST, format, chunk, tone.sampleRate, channels, &pBuffer) !=
            VEMO_OK) {
            return tone;
        }
        pBuffer->SetChannelLayout(3);
        FillTone(pBuffer.GetPtr(), hz, static_cast<int64_t>(n) * chunk);
        // Each 10 ms chunk advances the timestamp by 100000, making one tick 100 ns; chunk 3
        // starts at 300000.
        pBuffer->SetPts(static_cast<int64_t>(n) * 100'000);
        if (pE->SubmitInput(pBuffer.GetPtr()) != VEMO_OK) {
            return tone;
        }
        // Counted after SubmitInput succeeds, so a refused chunk is not included.
        tone.samples += chunk;
        TakePackets(pE, tone);
    }
    // Draining lets the encoder give up frames it still holds; the second TakePackets then
    // collects them.
    pE->Drain();
    TakePackets(pE, tone);
    vemo::VemoInterface* pHeaderInterface = nullptr;
    // Fetched before Terminate while the encoder is still up. A missing header leaves tone.header
    // empty and does not affect ok.
    vemo::GetProperty(pE, VEMO_AUDIO_OUT_EXTRADATA, &pHeaderInterface);
    VemoInterfacePtr_T<vemo::VemoInterface> pHeld;
    pHeld.Attach(pHeaderInterface);
    auto pHeader = VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(pHeaderInterface);
    if (pHeader) {
        tone.header = BytesOf(pHeader.GetPtr());
    }
    pE->Terminate();
    tone.ok = !tone.packets.empty();
    return tone;
}

// Peaks at half of full scale, with identical channels. Calls with firstFrame 0 and then 480, at
// 480 frames each, join without a phase jump.
std::vector<uint8_t> PcmTone(double hz, int32_t sampleRate, int32_t channels, int64_t firstFrame, int32_t frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
    for (int32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(16384 * std::sin(2 * kPi * hz * static_cast<double>(firstFrame + i) /
                                                             sampleRate));
        for (int32_t c = 0; c < channels; ++c) {
            std::memcpy(bytes.data() + (static_cast<size_t>(i) * channels + c) * 2, &s, 2);
        }
    }
    return bytes;
}

// Adds to samples without clearing it, so successive buffers build one continuous signal. Other
// sample formats add nothing.
void AppendChannel(vemo::VemoAudioBuffer* pBuffer, int32_t channel, std::vector<double>& samples) {
    const auto* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    const vemo::VEMO_AUDIO_FORMAT format = pBuffer->GetSampleFormat();
    const bool planar = vemo::VemoAudioFormatIsPlanar(format);
    const int32_t stride = planar ? 1 : pBuffer->GetChannelCount();
    // Channel 1 of a 1024-sample planar buffer reads indexes 1024, 1025 and so on; in interleaved
    // stereo it reads 1, 3, 5.
    const size_t first = planar ? static_cast<size_t>(channel) * pBuffer->GetSampleCount() : channel;
    for (int32_t i = 0; i < pBuffer->GetSampleCount(); ++i) {
        const size_t index = first + static_cast<size_t>(i) * stride;
        if (format == vemo::VEMO_AUDIO_FORMAT_S16 || format == vemo::VEMO_AUDIO_FORMAT_S16P) {
            int16_t value;
            std::memcpy(&value, p + index * 2, 2);
            // Maps to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes
            // 0.5.
            samples.push_back(value / 32768.0);
        } else if (format == vemo::VEMO_AUDIO_FORMAT_FLT || format == vemo::VEMO_AUDIO_FORMAT_FLTP) {
            float value;
            std::memcpy(&value, p + index * 4, 4);
            samples.push_back(value);
        }
    }
}

std::vector<uint8_t> ReadTap(vemo::VirtualAudioInput* pInput) {
    auto pTap = vemo::VemoInterfacePtr_T<vemo::VirtualAudioInputTap>::QueryFrom(pInput);
    std::vector<uint8_t> bytes(pTap ? pTap->GetAvailableBytes() : 0);
    size_t read = 0;
    if (pTap) {
        pTap->ReadSamples(bytes.data(), bytes.size(), &read);
    }
    // Cut to what was really read, which may be less than was announced; without a tap the result
    // is empty.
    bytes.resize(read);
    return bytes;
}

// Uses absolute values, so negative swings count. An empty list gives 0, the same as silence.
double Peak(const std::vector<double>& samples) {
    double peak = 0;
    for (double value : samples) {
        peak = std::max(peak, std::fabs(value));
    }
    return peak;
}

namespace {

// A bare property store describing one codec, which lets an entry lack its id or rate altogether.
class CodecEntry final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage>> {};

}  // namespace

// pContext is kept as a plain pointer and must outlive the decoder. firstRate must not be zero,
// since SubmitInput divides by it.
ScriptedDecoder::ScriptedDecoder(vemo::VemoContext* pContext, int32_t firstRate, int32_t laterRate,
                                 std::vector<Codec> codecs)
    : m_pContext(pContext), m_FirstRate(firstRate), m_LaterRate(laterRate), m_Codecs(std::move(codecs)) {
    for (const wchar_t* name :
         {VEMO_AUDIO_IN_CODEC_ID, VEMO_AUDIO_IN_SAMPLE_RATE, VEMO_AUDIO_IN_CHANNELS, VEMO_AUDIO_IN_SAMPLE_FORMAT,
          VEMO_AUDIO_IN_CHANNEL_LAYOUT, VEMO_AUDIO_OUT_BIT_RATE, VEMO_AUDIO_OUT_SAMPLE_RATE, VEMO_AUDIO_OUT_CHANNELS,
          VEMO_AUDIO_OUT_SAMPLE_FORMAT, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, VEMO_AUDIO_OUT_BLOCK_ALIGN}) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        // Zero by default with the full 64-bit range, so the declared limits exclude no integer.
        pInfo->Init(name, name, vemo::VEMO_VARIANT_INT64, 0, vemo::VemoScopedVariant(int64_t{0}),
                    vemo::VemoScopedVariant(INT64_MIN), vemo::VemoScopedVariant(INT64_MAX), 255, nullptr);
        m_PropertiesInfo[name] = std::move(pInfo);
    }
    // The header is an interface rather than an integer, so it needs its own description outside
    // the loop.
    auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
    pInfo->Init(VEMO_AUDIO_IN_EXTRADATA, L"header", vemo::VEMO_VARIANT_INTERFACE, 0, vemo::VemoVariant(),
                vemo::VemoVariant(), vemo::VemoVariant(), 255, nullptr);
    m_PropertiesInfo[VEMO_AUDIO_IN_EXTRADATA] = std::move(pInfo);
}

// Must agree with the buffers SubmitInput allocates: two channels of planar float, where 2 times 4
// bytes gives the block align of 8.
void ScriptedDecoder::Publish(int32_t rate) {
    vemo::SetProperty(this, VEMO_AUDIO_OUT_SAMPLE_RATE, int64_t{rate});
    vemo::SetProperty(this, VEMO_AUDIO_OUT_CHANNELS, int64_t{2});
    vemo::SetProperty(this, VEMO_AUDIO_OUT_SAMPLE_FORMAT, int64_t{vemo::VEMO_AUDIO_FORMAT_FLTP});
    vemo::SetProperty(this, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, int64_t{3});
    vemo::SetProperty(this, VEMO_AUDIO_OUT_BLOCK_ALIGN, int64_t{8});
}

VEMO_RESULT ScriptedDecoder::Init(vemo::VEMO_SURFACE_FORMAT, int32_t, int32_t) {
    Publish(m_FirstRate);
    return VEMO_OK;
}

VEMO_RESULT ScriptedDecoder::Terminate() {
    m_Outputs.clear();
    return VEMO_OK;
}

// The packet's content is never read; each non-null one yields one buffer.
VEMO_RESULT ScriptedDecoder::SubmitInput(vemo::VemoData* pData) {
    if (pData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    const int32_t rate = m_Packets == 0 ? m_FirstRate : m_LaterRate;
    // Scaled so every packet lasts equally long: going from 24000 to 48000 Hz, 1024 samples become
    // 2048, both about 42.7 ms.
    const int32_t samples = static_cast<int32_t>(int64_t{kFirstSamples} * rate / m_FirstRate);
    // Only the second packet can trigger the change, and equal rates never do. The new properties
    // are published before QueryOutput can announce them.
    if (m_Packets == 1 && m_LaterRate != m_FirstRate) {
        Publish(m_LaterRate);
        m_FormatChanged = true;
    }
    ++m_Packets;
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    const VEMO_RESULT result =
        m_pContext->AllocAudioBuffer(vemo::VEMO_MEMORY_HOST, vemo::VEMO_AUDIO_FORMAT_FLTP, samples, rate, 2, &pBuffer);
    if (result != VEMO_OK) {
        return result;
    }
    pBuffer->SetChannelLayout(3);
    auto* p = static_cast<float*>(pBuffer->GetNative());
    for (int32_t i = 0; i < samples; ++i) {
        // Phase follows elapsed seconds, not a frame count, because a frame index would jump in
        // time when the rate changes.
        const auto value = static_cast<float>(0.5 * std::sin(2 * kPi * 440 * (m_Seconds + double(i) / rate)));
        p[i] = value;
        p[samples + i] = value;
    }
    m_Seconds += double(samples) / rate;
    m_Outputs.push_back(pBuffer);
    return VEMO_OK;
}

VEMO_RESULT ScriptedDecoder::QueryOutput(vemo::VemoData** ppData) {
    if (ppData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppData = nullptr;
    // Announced once, ahead of everything queued. Callers should empty the queue after each submit
    // if the notice is to fall between the first and second buffers.
    if (m_FormatChanged) {
        m_FormatChanged = false;
        return VEMO_FORMAT_CHANGED;
    }
    if (m_Outputs.empty()) {
        return VEMO_REPEAT;
    }
    *ppData = m_Outputs.front().Detach();
    // Detach has already handed the reference to the caller, so this removes just the emptied
    // slot.
    m_Outputs.erase(m_Outputs.begin());
    return VEMO_OK;
}

VEMO_RESULT ScriptedDecoder::GetSupportedCodecAt(size_t index, vemo::VemoPropertyStorage** ppCodec) {
    if (ppCodec == nullptr || index >= m_Codecs.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    auto* pEntry = new CodecEntry();
    // An omitted property is left unset rather than zero, so tests can present incomplete codec
    // entries.
    if (m_Codecs[index].withId) {
        pEntry->SetProperty(VEMO_SUPPORTEDCODEC_ID, vemo::VemoScopedVariant(m_Codecs[index].codecId));
    }
    if (m_Codecs[index].withRate) {
        pEntry->SetProperty(VEMO_SUPPORTEDCODEC_SAMPLERATE, vemo::VemoScopedVariant(m_Codecs[index].sampleRate));
    }
    return vemo::VemoCreateAcquired(pEntry, ppCodec);
}

}  // namespace mictest
