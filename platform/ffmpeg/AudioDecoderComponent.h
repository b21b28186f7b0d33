#pragma once

#include "FfmpegAudioFormat.h"
#include "FfmpegComponentBase.h"

namespace vemo {

// "AudioDecoderFFMPEG": AAC, Opus or PCM buffers (one codec frame each) to
// audio buffers. The caller sets "In_CodecID", "In_ExtraData" and the
// stream's "In_*" format; Init publishes what comes out ("Out_*"). A decoded
// format that differs from the published one is told once with
// VEMO_FORMAT_CHANGED, then the buffers follow.
class AudioDecoderComponent final : public FfmpegQueuedComponent<VemoAudioBuffer> {
public:
    AudioDecoderComponent(VemoContext* pContext, VemoTrace* pTrace);
    ~AudioDecoderComponent() override;

    size_t GetSupportedCodecCount() override;
    VEMO_RESULT GetSupportedCodecAt(size_t index, VemoPropertyStorage** ppCodec) override;

    static constexpr size_t kMaxQueuedOutputs = 64;
    // A compressed frame larger than this is no audio frame of these codecs.
    static constexpr size_t kMaxPacketBytes = 1 << 20;

private:
    VEMO_RESULT Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    void Close() override;
    VEMO_RESULT AcceptInput(VemoData* pData) override;
    VEMO_RESULT DrainHeld() override;
    VEMO_RESULT DropHeld() override;
    bool TakeFormatChange() override;

    VEMO_RESULT ReceiveFrames();
    void PublishOutput(int32_t sampleRate, int32_t channels, VEMO_AUDIO_FORMAT format, int64_t layout);

    AVCodecContextPtr m_pCodec;
    AVFramePtr m_pFrame;
    AVPacketPtr m_pPacket;
    int32_t m_SampleRate = 0;
    int32_t m_Channels = 0;
    VEMO_AUDIO_FORMAT m_Format = VEMO_AUDIO_FORMAT_UNKNOWN;
    bool m_FormatChanged = false;
};

}  // namespace vemo
