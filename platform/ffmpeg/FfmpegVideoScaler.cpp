/*
 * Converts one RGBA or BGRA picture to NV12 or P010 with libswscale. Convert checks formats,
 * sizes, crop and pitches, has Prepare supply a matching context, then moves the source pointer to
 * the crop and scales straight into the caller's planes. The context and the parameters it was
 * built for stay in the object between calls, so a run of equal frames pays for the setup once.
 */
#include "FfmpegVideoScaler.h"

namespace vemo {

namespace {

constexpr int kUnityQ16 = 1 << 16;  // brightness, contrast and saturation as sws takes them

bool ValidSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= FfmpegVideoScaler::kMaxDimension &&
           height <= FfmpegVideoScaler::kMaxDimension;
}

}  // namespace

bool FfmpegVideoScaler::IsSourceFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_BGRA;
}

bool FfmpegVideoScaler::IsOutputFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_P010;
}

VEMO_RESULT FfmpegVideoScaler::Prepare(AVPixelFormat sourceFormat, int32_t sourceWidth, int32_t sourceHeight,
                                       AVPixelFormat outputFormat, int32_t outputWidth, int32_t outputHeight) {
    if (m_pScaler && sourceFormat == m_SourceFormat && sourceWidth == m_SourceWidth &&
        sourceHeight == m_SourceHeight && outputFormat == m_OutputFormat && outputWidth == m_OutputWidth &&
        outputHeight == m_OutputHeight) {
        return VEMO_OK;
    }
    // Dropped before the rebuild: if sws_getContext fails, the null pointer keeps the next call
    // from matching the old parameters, which are overwritten only on success.
    m_pScaler.reset();
    const bool sameSize = sourceWidth == outputWidth && sourceHeight == outputHeight;
    SwsContextPtr pScaler(sws_getContext(sourceWidth, sourceHeight, sourceFormat, outputWidth, outputHeight,
                                         outputFormat, sameSize ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr,
                                         nullptr));
    if (!pScaler) {
        return VEMO_NOT_SUPPORTED;
    }
    // Full-range RGB in, BT.709 limited range out.
    const int* pCoefficients = sws_getCoefficients(SWS_CS_ITU709);
    // Flags 1 and 0 mark full-range source and limited-range output, so 8-bit white 255 becomes
    // luma 235; brightness 0 with unity contrast and saturation leaves the levels otherwise alone.
    sws_setColorspaceDetails(pScaler.get(), pCoefficients, 1, pCoefficients, 0, 0, kUnityQ16, kUnityQ16);
    m_pScaler = std::move(pScaler);
    m_SourceFormat = sourceFormat;
    m_SourceWidth = sourceWidth;
    m_SourceHeight = sourceHeight;
    m_OutputFormat = outputFormat;
    m_OutputWidth = outputWidth;
    m_OutputHeight = outputHeight;
    return VEMO_OK;
}

VEMO_RESULT FfmpegVideoScaler::Convert(const Picture& source, int32_t cropX, int32_t cropY, int32_t cropWidth,
                                       int32_t cropHeight, const Picture& output) {
    if (!IsSourceFormat(source.format) || !IsOutputFormat(output.format)) {
        return VEMO_NOT_SUPPORTED;
    }
    // Comparing with the difference avoids a sum that could overflow, and a crop larger than the
    // source fails too. Width 1920 with crop 1280 allows cropX up to 640.
    if (!ValidSize(source.width, source.height) || !ValidSize(output.width, output.height) ||
        !ValidSize(cropWidth, cropHeight) || cropX < 0 || cropY < 0 || cropX > source.width - cropWidth ||
        cropY > source.height - cropHeight) {
        return VEMO_INVALID_ARG;
    }
    const int32_t outputSampleBytes = output.format == AV_PIX_FMT_P010 ? 2 : 1;
    if (source.planes[0] == nullptr || source.pitches[0] < source.width * 4 || output.planes[0] == nullptr ||
        output.planes[1] == nullptr || output.pitches[0] < output.width * outputSampleBytes ||
        output.pitches[1] < output.width * outputSampleBytes) {
        return VEMO_INVALID_ARG;
    }
    const VEMO_RESULT result =
        Prepare(source.format, cropWidth, cropHeight, output.format, output.width, output.height);
    if (result != VEMO_OK) {
        return result;
    }
    // Four bytes per pixel, widened before multiplying: crop (16, 2) at pitch 7680 starts 2 * 7680
    // + 16 * 4 = 15424 bytes in.
    const uint8_t* sourcePlanes[4] = {
        source.planes[0] + static_cast<ptrdiff_t>(cropY) * source.pitches[0] + static_cast<ptrdiff_t>(cropX) * 4,
        nullptr, nullptr, nullptr};
    const int sourcePitches[4] = {source.pitches[0], 0, 0, 0};
    uint8_t* outputPlanes[4] = {output.planes[0], output.planes[1], nullptr, nullptr};
    const int outputPitches[4] = {output.pitches[0], output.pitches[1], 0, 0};
    // The slice starts at row 0 because the pointer already stands on the crop's first row.
    // sws_scale returns the rows written, so a short count means an incomplete picture.
    const int rows = sws_scale(m_pScaler.get(), sourcePlanes, sourcePitches, 0, cropHeight, outputPlanes,
                               outputPitches);
    return rows == output.height ? VEMO_OK : VEMO_FAIL;
}

}  // namespace vemo
