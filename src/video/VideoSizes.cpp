#include "VideoSizes.h"

#include <algorithm>

#include "TraceAdapter.h"

namespace {
constexpr const wchar_t* kScope = L"VideoPipeline";
// AVC and HEVC top out at 8192 a side (their highest levels); AV1 at 16384.
constexpr int64_t kMaxAvcHevcDimension = 8192;
constexpr int64_t kMaxAv1Dimension = 16384;
constexpr int32_t kCodecAv1 = 3;

int64_t RoundUpToEven(int64_t value) { return value + (value & 1); }
}  // namespace

int64_t MaxEncoderDimension(int32_t codec) { return codec == kCodecAv1 ? kMaxAv1Dimension : kMaxAvcHevcDimension; }

VEMO_RESULT ComputeVideoSizes(const VideoSizeInputs& inputs, VideoSizes* pSizes) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pSizes);
    int64_t encoderWidth = inputs.encoderResolution.width;
    int64_t encoderHeight = inputs.encoderResolution.height;
    if (encoderWidth == 0 || encoderHeight == 0) {
        encoderWidth = inputs.eyeResolution.width;
        encoderHeight = inputs.eyeResolution.height;
    }
    const int64_t requestedWidth = inputs.requested.width;
    const int64_t requestedHeight = inputs.requested.height;
    if (requestedWidth > 0 && requestedHeight > 0 &&
        (encoderWidth == 0 || encoderHeight == 0 ||
         (requestedWidth < encoderWidth && requestedHeight < encoderHeight))) {
        if (inputs.keepAspectRatio && encoderWidth > 0 && encoderHeight > 0) {
            const float scale = std::min(static_cast<float>(requestedWidth) / static_cast<float>(encoderWidth),
                                         static_cast<float>(requestedHeight) / static_cast<float>(encoderHeight));
            encoderWidth = static_cast<int64_t>(static_cast<float>(encoderWidth) * scale);
            encoderHeight = static_cast<int64_t>(static_cast<float>(encoderHeight) * scale);
        } else {
            encoderWidth = requestedWidth;
            encoderHeight = requestedHeight;
        }
    }
    int64_t renderWidth = inputs.eyeResolution.width;
    const int64_t renderHeight = inputs.eyeResolution.height;
    if (!inputs.separateEye && inputs.encoderStereo) {
        renderWidth *= 2;
        encoderWidth *= 2;
    }
    encoderWidth = RoundUpToEven(encoderWidth);
    encoderHeight = RoundUpToEven(encoderHeight);

    const int64_t limit = MaxEncoderDimension(inputs.codec);
    if (encoderWidth <= 0 || encoderHeight <= 0 || encoderWidth > limit || encoderHeight > limit ||
        renderWidth <= 0 || renderHeight <= 0 || renderWidth > 2 * limit || renderHeight > 2 * limit) {
        VEMO_TRACE_E(kScope, L"Video size refused: render %lldx%lld, encoder %lldx%lld, limit %lld",
                     static_cast<long long>(renderWidth), static_cast<long long>(renderHeight),
                     static_cast<long long>(encoderWidth), static_cast<long long>(encoderHeight),
                     static_cast<long long>(limit));
        return VEMO_OUT_OF_RANGE;
    }
    pSizes->renderWidth = renderWidth;
    pSizes->renderHeight = renderHeight;
    pSizes->encoderWidth = encoderWidth;
    pSizes->encoderHeight = encoderHeight;
    return VEMO_OK;
}

float ClampFrameRate(float value, float minimum, float maximum) {
    if (minimum > maximum) {
        minimum = maximum;
    }
    return std::min(std::max(value, minimum), maximum);
}
