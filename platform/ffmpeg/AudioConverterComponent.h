#pragma once

#include <vector>

#include "FfmpegAudioFormat.h"
#include "FfmpegComponentBase.h"

namespace vemo {

// "AudioConverterFFMPEG": sample rate, sample format and channel layout
// through libswresample. The caller sets the "In_*" and "Out_*" formats
// before Init; every submitted buffer gives exactly one output buffer (of
// the samples the resampler has ready, possibly none).
class AudioConverterComponent final : public FfmpegQueuedComponent<VemoAudioBuffer> {
public:
    AudioConverterComponent(VemoContext* pContext, VemoTrace* pTrace);
    ~AudioConverterComponent() override;

    static constexpr size_t kMaxQueuedOutputs = 16;
    static constexpr int32_t kMaxInputSamples = 1 << 20;

private:
    VEMO_RESULT Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    void Close() override;
    VEMO_RESULT AcceptInput(VemoData* pData) override;
    VEMO_RESULT DrainHeld() override;
    VEMO_RESULT DropHeld() override;

    struct Format {
        int32_t sampleRate = 0;
        int32_t channels = 0;
        VEMO_AUDIO_FORMAT sampleFormat = VEMO_AUDIO_FORMAT_UNKNOWN;
        int64_t layout = 0;
    };

    VEMO_RESULT ReadFormat(const wchar_t* rate, const wchar_t* channels, const wchar_t* sampleFormat,
                           const wchar_t* layout, Format* pFormat);
    VEMO_RESULT Convert(const uint8_t** inputPlanes, int32_t inputSamples, int64_t pts);

    SwrContextPtr m_pResampler;
    Format m_In;
    Format m_Out;
    std::vector<uint8_t> m_Scratch;
};

}  // namespace vemo
