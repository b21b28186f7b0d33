#pragma once

#include <cstdint>

#include "FfmpegHandles.h"
#include "VemoResult.h"

namespace vemo {

// RGBA or BGRA pictures to NV12 (P010 for ten bits) in BT.709 limited range
// through libswscale, with a crop of the source and a scale to the output
// size. The scaler is rebuilt only when a size or format changes.
class FfmpegVideoScaler {
public:
    static constexpr int32_t kMaxDimension = 16384;

    struct Picture {
        AVPixelFormat format = AV_PIX_FMT_NONE;
        int32_t width = 0;
        int32_t height = 0;
        uint8_t* planes[2] = {nullptr, nullptr};
        int32_t pitches[2] = {0, 0};
    };

    // Whether the scaler takes the format as source / as output.
    static bool IsSourceFormat(AVPixelFormat format);
    static bool IsOutputFormat(AVPixelFormat format);

    // The source is cropped to (x, y, width, height) before scaling to the
    // output's size.
    VEMO_RESULT Convert(const Picture& source, int32_t cropX, int32_t cropY, int32_t cropWidth,
                        int32_t cropHeight, const Picture& output);

private:
    VEMO_RESULT Prepare(AVPixelFormat sourceFormat, int32_t sourceWidth, int32_t sourceHeight,
                        AVPixelFormat outputFormat, int32_t outputWidth, int32_t outputHeight);

    SwsContextPtr m_pScaler;
    AVPixelFormat m_SourceFormat = AV_PIX_FMT_NONE;
    AVPixelFormat m_OutputFormat = AV_PIX_FMT_NONE;
    int32_t m_SourceWidth = 0;
    int32_t m_SourceHeight = 0;
    int32_t m_OutputWidth = 0;
    int32_t m_OutputHeight = 0;
};

}  // namespace vemo
