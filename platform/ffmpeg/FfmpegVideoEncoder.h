#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "FfmpegHandles.h"
#include "VemoResult.h"

namespace vemo {

enum class VideoCodecKind { AVC, HEVC, AV1 };

// Which libavcodec encoders may serve: the software ones only, or VAAPI
// first where a render node answers.
enum class VideoEncoderBackend { Software, HardwareFirst };

struct VideoEncoderSettings {
    VideoCodecKind codec = VideoCodecKind::AVC;
    VideoEncoderBackend backend = VideoEncoderBackend::Software;
    int32_t width = 0;
    int32_t height = 0;
    bool tenBit = false;  // P010 input, Main10 output
    int64_t bitRate = 20000000;  // bits per second
    int64_t peakBitRate = 0;     // bits per second; 0: the bit rate
    int64_t vbvBufferBits = 0;   // 0: one frame at the bit rate
    int32_t frameRate = 75;      // frames per second, for rate control
    int32_t idrPeriod = 0;       // frames between IDR frames; 0: only on request
    int32_t threads = 0;         // 0: the encoder's own choice
};

// One libavcodec video encoder set up for low latency: no B-frames, zero
// latency tuning, a VBV of one frame (SVT-AV1: 20 ms at least), time base
// 100 ns. Input is NV12 (P010 for ten bits) planes that the caller keeps
// alive until the release callback runs. An encoder that takes NV12 itself
// (libx264) reads them in place; the others get a planar copy, VAAPI an
// upload.
class FfmpegVideoEncoder {
public:
    static constexpr int64_t kTicksPerSecond = 10000000;  // 100 ns units
    static constexpr int32_t kMaxDimension = 16384;
    static constexpr int64_t kMaxBitRate = 2000000000;  // what libavcodec's int fields carry safely
    static constexpr int32_t kMaxFrameRate = 1000;

    FfmpegVideoEncoder() = default;
    ~FfmpegVideoEncoder() { Close(); }
    FfmpegVideoEncoder(const FfmpegVideoEncoder&) = delete;
    FfmpegVideoEncoder& operator=(const FfmpegVideoEncoder&) = delete;

    // Whether libavcodec carries a software encoder for the codec.
    static bool IsAvailable(VideoCodecKind codec);

    VEMO_RESULT Open(const VideoEncoderSettings& settings);
    void Close();
    bool IsOpen() const { return m_pCodec != nullptr; }

    // A frame: two planes (luma, interleaved chroma) with their pitches, and
    // a release callback that runs once the encoder no longer reads them.
    struct InputFrame {
        const uint8_t* planes[2] = {nullptr, nullptr};
        int32_t pitches[2] = {0, 0};
        int64_t pts = 0;  // 100 ns units, strictly increasing
        bool keyFrame = false;
        void (*release)(void* opaque) = nullptr;
        void* opaque = nullptr;
    };

    // VEMO_INPUT_FULL when the encoder must hand out packets first (the
    // frame's release then runs at once and the caller submits again).
    VEMO_RESULT Submit(const InputFrame& frame);
    // A packet (VEMO_OK), none yet (VEMO_REPEAT) or the end after Drain
    // (VEMO_EOF).
    VEMO_RESULT Receive(AVPacket* pPacket);
    VEMO_RESULT Drain();
    // Drops what the encoder holds and starts a new stream (with the same
    // header); reopens encoders that cannot flush.
    VEMO_RESULT Flush();

    // libx264 applies a new rate from the next frame; the other encoders
    // from the next key frame, where their stream starts over.
    VEMO_RESULT SetBitRate(int64_t bitRate);
    VEMO_RESULT SetFrameRate(int32_t frameRate);

    // The codec header: Annex-B parameter sets (AVC, HEVC) or the sequence
    // header OBU (AV1).
    const std::vector<uint8_t>& GetHeader() const { return m_Header; }
    // "libx264", "h264_vaapi", ...
    const std::string& GetEncoderName() const { return m_EncoderName; }
    const VideoEncoderSettings& GetSettings() const { return m_Settings; }

private:
    VEMO_RESULT OpenSoftware();
    VEMO_RESULT OpenVaapi();
    VEMO_RESULT OpenCodec(const AVCodec* pCodec, AVDictionaryHolder& options);
    VEMO_RESULT TakeHeader();
    void ApplyRateControl(AVCodecContext* pContext) const;
    // The settings' new rate, now or at the next key frame.
    void ApplyRateChange();
    VEMO_RESULT WrapFrame(const InputFrame& frame, AVFrame* pFrame);
    VEMO_RESULT ConvertFrame(AVFrame* pSource);
    bool ForcesKeyFrames() const;
    // Ends the stream and opens a new one, which begins with a key frame.
    VEMO_RESULT Restart();

    VideoEncoderSettings m_Settings;
    std::string m_EncoderName;
    std::vector<uint8_t> m_Header;
    const AVCodec* m_pCodec = nullptr;
    AVCodecContextPtr m_pContext;
    AVBufferRefPtr m_pHwDevice;
    AVFramePtr m_pFrame;     // the frame handed to the encoder
    AVFramePtr m_pHwFrame;   // its upload for a hardware encoder
    AVFramePtr m_pConverted; // its planar copy for an encoder that takes no NV12 / P010
    SwsContextPtr m_pScaler;
    bool m_RatePending = false;  // a rate waiting for the next key frame
    std::deque<AVPacketPtr> m_Pending;  // the end of a restarted stream
    bool m_Draining = false;
};

}  // namespace vemo
