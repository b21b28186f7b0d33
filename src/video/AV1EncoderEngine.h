#pragma once

#include "VideoEncoderEngine.h"

// The AV1 encoder: the runtime's hardware component or the FFmpeg one.
class AV1EncoderEngine : public VideoEncoderEngine {
public:
    AV1EncoderEngine() : VideoEncoderEngine(3) {}

    const wchar_t* ComponentName(int64_t encoderType) const override {
        switch (encoderType) {
            case 0:
                return VEMO_VIDEO_ENCODER_AV1;
            case 1:
                return VEMO_FFMPEG_AV1_ENCODER;
            default:
                return nullptr;
        }
    }
};
