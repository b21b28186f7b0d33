#pragma once

#include <cstdint>
#include <vector>

#include "ToneFrequency.h"
#include "VemoFactoryHelper.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoRuntime.h"

namespace mictest {

constexpr double kPi = 3.14159265358979323846;

// The runtime loaded as the driver loads it, with one context.
class MicrophoneRuntime {
public:
    MicrophoneRuntime();
    ~MicrophoneRuntime();
    MicrophoneRuntime(const MicrophoneRuntime&) = delete;
    MicrophoneRuntime& operator=(const MicrophoneRuntime&) = delete;

    bool Ok() const { return m_pContext != nullptr; }
    vemo::VemoContext* Get() const { return m_pContext.GetPtr(); }

private:
    bool m_bHelper = false;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
};

// A host buffer holding the bytes (one byte at least: the runtime makes no
// empty buffer, so an empty one is cut to none).
vemo::VemoInterfacePtr_T<vemo::VemoBuffer> MakeBuffer(vemo::VemoContext* pContext, const std::vector<uint8_t>& bytes);

// A tone encoded by the real FFmpeg encoder component, as a client sends it.
struct EncodedTone {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> packets;
    int64_t samples = 0;  // per channel, submitted to the encoder
    int32_t sampleRate = 0;
    bool ok = false;
};
EncodedTone EncodeTone(vemo::VemoContext* pContext, int64_t codecId, double hz, int32_t sampleRate,
                       int32_t milliseconds);

// Interleaved S16 frames of a tone.
std::vector<uint8_t> PcmTone(double hz, int32_t sampleRate, int32_t channels, int64_t firstFrame, int32_t frames);

// One channel of an audio buffer as doubles (S16, FLT and their planar forms).
void AppendChannel(vemo::VemoAudioBuffer* pBuffer, int32_t channel, std::vector<double>& samples);
using ::ToneFrequency;
double Peak(const std::vector<double>& samples);

// Everything the virtual audio input's tap holds, taken out of it.
std::vector<uint8_t> ReadTap(vemo::VirtualAudioInput* pInput);

// A decoder that turns every packet into one buffer of a tone, at a rate
// that changes after the first packet (as HE-AAC doubles its rate once its
// extension is seen), and lists the codecs it is given.
class ScriptedDecoder final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<vemo::VemoComponent>> {
public:
    struct Codec {
        int64_t codecId;
        int64_t sampleRate;
        bool withId = true;
        bool withRate = true;
    };
    ScriptedDecoder(vemo::VemoContext* pContext, int32_t firstRate, int32_t laterRate, std::vector<Codec> codecs);

    VEMO_RESULT Init(vemo::VEMO_SURFACE_FORMAT, int32_t, int32_t) override;
    VEMO_RESULT ReInit(int32_t, int32_t) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT Terminate() override;
    VEMO_RESULT Drain() override { return VEMO_OK; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT SubmitInput(vemo::VemoData* pData) override;
    VEMO_RESULT QueryOutput(vemo::VemoData** ppData) override;
    vemo::VemoContext* GetContext() override { return m_pContext; }
    size_t GetSupportedCodecCount() override { return m_Codecs.size(); }
    VEMO_RESULT GetSupportedCodecAt(size_t index, vemo::VemoPropertyStorage** ppCodec) override;

    // Per channel, at the first rate, for the first packet.
    static constexpr int32_t kFirstSamples = 1024;

private:
    void Publish(int32_t rate);

    vemo::VemoContext* m_pContext;
    const int32_t m_FirstRate;
    const int32_t m_LaterRate;
    const std::vector<Codec> m_Codecs;
    int64_t m_Packets = 0;
    double m_Seconds = 0;
    bool m_FormatChanged = false;
    std::vector<vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>> m_Outputs;
};

}  // namespace mictest
