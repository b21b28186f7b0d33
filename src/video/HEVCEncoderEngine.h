#pragma once

#include "VideoEncoderEngine.h"

// The HEVC encoder: the runtime's hardware component or the FFmpeg one.
class HEVCEncoderEngine : public VideoEncoderEngine {
public:
    HEVCEncoderEngine() : VideoEncoderEngine(2) {}

    const wchar_t* ComponentName(int64_t encoderType) const override {
        switch (encoderType) {
            case 0:
                return VEMO_VIDEO_ENCODER_HEVC;
            case 1:
                return VEMO_FFMPEG_HEVC_ENCODER;
            default:
                return nullptr;
        }
    }
};
