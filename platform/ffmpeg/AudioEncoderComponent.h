#pragma once

#include "FfmpegAudioFormat.h"
#include "FfmpegComponentBase.h"

namespace vemo {

// "AudioEncoderFFMPEG": AAC (1024-sample frames), Opus (960 samples at
// 48 kHz) or PCM passed through. The caller sets "CodecID", "Out_BitRate",
// "Out_Channels", "Out_ChannelLayout" and may set "In_SampleRate"; Init
// publishes the input it takes ("In_*") and the codec header
// ("Out_ExtraData"). Audio buffers of any length go in; whole codec frames
// come out.
class AudioEncoderComponent final : public FfmpegQueuedComponent<VemoBuffer> {
public:
    AudioEncoderComponent(VemoContext* pContext, VemoTrace* pTrace);
    ~AudioEncoderComponent() override;

    // Encoded buffers not yet taken; beyond it a submission is refused.
    static constexpr size_t kMaxQueuedOutputs = 64;

private:
    VEMO_RESULT Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    void Close() override;
    VEMO_RESULT AcceptInput(VemoData* pData) override;
    VEMO_RESULT DrainHeld() override;
    VEMO_RESULT DropHeld() override;

    VEMO_RESULT OpenCodec(int64_t codecId, int32_t sampleRate, int32_t channels, int64_t layout, int64_t bitRate);
    VEMO_RESULT EncodeFrames(bool flushAll);
    VEMO_RESULT ReceivePackets();

    AVCodecContextPtr m_pCodec;
    AVAudioFifoPtr m_pFifo;
    AVFramePtr m_pFrame;
    AVPacketPtr m_pPacket;
    int64_t m_CodecId = 0;
    int32_t m_SampleRate = 0;
    int32_t m_Channels = 0;
    VEMO_AUDIO_FORMAT m_Format = VEMO_AUDIO_FORMAT_UNKNOWN;
    int64_t m_BasePts = 0;          // 100 ns time of the first sample
    int64_t m_SamplesQueued = 0;    // samples handed to the codec so far
    bool m_HaveBasePts = false;
};

}  // namespace vemo
