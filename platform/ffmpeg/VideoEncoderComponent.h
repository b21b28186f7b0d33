#pragma once

#include <deque>

#include "FfmpegComponentBase.h"
#include "FfmpegVideoEncoder.h"

namespace vemo {

// A video encoder component on libavcodec. It takes NV12 (P010 for ten bits)
// surfaces and gives one encoded buffer per frame; every named property of a
// surface (its frame tags) goes to the buffer made from it, found by
// presentation time, however many frames the encoder holds back.
class VideoEncoderComponent final : public FfmpegComponentBase {
public:
    VideoEncoderComponent(VemoContext* pContext, VemoTrace* pTrace, const wchar_t* id, VideoCodecKind codec,
                          VideoEncoderBackend backend);
    ~VideoEncoderComponent() override;

    VEMO_RESULT Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT Drain() override;
    VEMO_RESULT Flush() override;
    VEMO_RESULT SubmitInput(VemoData* pData) override;
    VEMO_RESULT QueryOutput(VemoData** ppData) override;
    void OnPropertyChanged(const wchar_t* name) override;

    // Frames whose tags wait for their buffer; more means the encoder dropped
    // frames, and the oldest entries go.
    static constexpr size_t kMaxPendingFrames = 256;

private:
    struct PendingFrame {
        int64_t encoderPts;  // strictly increasing, as the encoder needs it
        int64_t pts;         // the surface's own
        int64_t duration;
        FrameTags tags;
    };

    VideoEncoderSettings ReadSettings();
    void PublishHeader();
    int64_t FrameDuration() const;

    const wchar_t* m_Id;
    VideoCodecKind m_Codec;
    VideoEncoderBackend m_Backend;
    FfmpegVideoEncoder m_Encoder;
    AVPacketPtr m_pPacket;
    std::deque<PendingFrame> m_Pending;
    int64_t m_LastEncoderPts = INT64_MIN;
    bool m_HeaderChanged = false;
    bool m_BackendTraced = false;
};

}  // namespace vemo
