#pragma once

#include <cstdint>

#include "VemoResult.h"
#include "VemoVariant.h"

// The render and encoder sizes of a pipeline set-up, worked out in 64 bits
// from the pipeline's properties and the client's request.
struct VideoSizeInputs {
    vemo::VemoSize eyeResolution{1440, 1440};
    vemo::VemoSize encoderResolution{0, 0};  // 0 in either: the eye resolution
    vemo::VemoSize requested{0, 0};          // applied when both are positive
    bool keepAspectRatio = true;
    bool encoderStereo = true;
    bool separateEye = false;
    int32_t codec = 1;  // "VideoCodec" value; its encoder's limits apply
};

struct VideoSizes {
    int64_t renderWidth = 0;  // the composed picture, both eyes side by side when stereo
    int64_t renderHeight = 0;
    int64_t encoderWidth = 0;  // one encoder's picture
    int64_t encoderHeight = 0;
};

// The largest picture side the encoders take, by "VideoCodec" value.
int64_t MaxEncoderDimension(int32_t codec);

// 5 with a trace when a size passes the encoder's limits (nothing is set up).
VEMO_RESULT ComputeVideoSizes(const VideoSizeInputs& inputs, VideoSizes* pSizes);

// "FrameRate" bounded by "MinFramerate" and "MaxFramerate"; a minimum above
// the maximum leaves the maximum in force.
float ClampFrameRate(float value, float minimum, float maximum);
