#pragma once

#include <cstdint>
#include <memory>

#include "VemoRuntime.h"
#include "VideoComponentFactory.h"

// What one encoder is set up with.
struct VideoEncoderConfig {
    vemo::VEMO_SURFACE_FORMAT inputFormat = vemo::VEMO_SURFACE_NV12;
    int32_t width = 0;
    int32_t height = 0;
    int64_t bitrate = 0;     // bits per second
    float frameRate = 75.0f;
    int64_t idrPeriod = 0;   // the "IDRPeriod" property: -1 twice the frame rate, 0 on request only
    int32_t bitDepth = 8;
    bool hdr = false;
};

// The key-frame period in frames of an "IDRPeriod" value.
int64_t IDRPeriodFrames(int64_t idrPeriod, float frameRate);

// One encoder component of the pipeline and what the pipeline asks of it:
// set-up, rate changes, the picture type of an input and the type of an
// output. The codecs differ only in their component names and what they add
// to the set-up (AVCEncoderEngine, HEVCEncoderEngine, AV1EncoderEngine).
class VideoEncoderEngine {
public:
    virtual ~VideoEncoderEngine();
    VideoEncoderEngine(const VideoEncoderEngine&) = delete;
    VideoEncoderEngine& operator=(const VideoEncoderEngine&) = delete;

    // The engine of a "VideoCodec" value (1, 2, 3); null for another.
    static std::unique_ptr<VideoEncoderEngine> Create(int32_t codec);

    int32_t GetCodec() const { return m_Codec; }
    // The component of "VideoEncoderType" 0 (hardware) or 1 (FFmpeg); null for other types.
    virtual const wchar_t* ComponentName(int64_t encoderType) const = 0;

    VEMO_RESULT Init(VideoComponentFactory& factory, vemo::VemoContext* pContext, int64_t encoderType,
                     const VideoEncoderConfig& config);
    VEMO_RESULT Terminate();
    VEMO_RESULT SetBitrate(int64_t bitrate);
    VEMO_RESULT SetFrameRate(float frameRate);
    // Marks an input as a key frame or not, before it is submitted.
    void SetPictureType(vemo::VemoSurface* pSurface, bool keyFrame);
    // The frame type of an encoded buffer: key frame or not, and whether it
    // ends its frame (always, without slice output).
    void GetOutputInfo(vemo::VemoBuffer* pBuffer, bool* pKeyFrame, bool* pComplete);
    // The codec header of the set-up (one reference), null when the encoder gives none.
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> GetExtraData();

    vemo::VemoComponent* GetComponent() const { return m_pComponent; }
    const VideoEncoderConfig& GetConfig() const { return m_Config; }

protected:
    explicit VideoEncoderEngine(int32_t codec) : m_Codec(codec) {}
    // The codec's own properties, set before Init.
    virtual void SetCodecProperties(const VideoEncoderConfig& config) { (void)config; }

private:
    const int32_t m_Codec;
    VideoEncoderConfig m_Config;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pComponent;
};
