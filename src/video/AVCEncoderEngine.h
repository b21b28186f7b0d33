#pragma once

#include "VideoEncoderEngine.h"

// The AVC encoder: the runtime's hardware component or the FFmpeg one.
class AVCEncoderEngine : public VideoEncoderEngine {
public:
    AVCEncoderEngine() : VideoEncoderEngine(1) {}

    const wchar_t* ComponentName(int64_t encoderType) const override {
        switch (encoderType) {
            case 0:
                return VEMO_VIDEO_ENCODER_AVC;
            case 1:
                return VEMO_FFMPEG_H264_ENCODER;
            default:
                return nullptr;
        }
    }
};
