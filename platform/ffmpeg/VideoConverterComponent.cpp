/*
 * Turns incoming RGBA or BGRA surfaces into NV12 or P010 ones. Open fixes the input format;
 * AcceptInput then takes each frame through the whole path: it locates the source pixels, gets an
 * output surface from m_Pool or a new allocation, has m_Scaler write into it, stamps tags, colour
 * and times, and appends it to m_Outputs. Output settings are read from the properties for each
 * frame, so a change takes effect on the next one. Pool surfaces are shared with consumers, and
 * the reference count decides when one may be written again.
 */
#include "VideoConverterComponent.h"

#include "PlanePixels.h"

namespace vemo {

namespace {

// Unlisted formats map to AV_PIX_FMT_NONE, which both scaler format checks refuse, so callers need
// no separate test.
AVPixelFormat ToPixelFormat(int64_t format) {
    switch (format) {
        case VEMO_SURFACE_RGBA:
            return AV_PIX_FMT_RGBA;
        case VEMO_SURFACE_BGRA:
            return AV_PIX_FMT_BGRA;
        case VEMO_SURFACE_NV12:
            return AV_PIX_FMT_NV12;
        case VEMO_SURFACE_P010:
            return AV_PIX_FMT_P010;
        default:
            return AV_PIX_FMT_NONE;
    }
}

}  // namespace

VideoConverterComponent::VideoConverterComponent(VemoContext* pContext, VemoTrace* pTrace)
    : FfmpegQueuedComponent(pContext, pTrace, L"VideoConverterComponent") {
    // The declared range is wider than what the scaler can write; Open narrows it to NV12 and
    // P010.
    DeclareInt64(VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT, L"Output surface format", VEMO_SURFACE_NV12,
                 VEMO_SURFACE_UNKNOWN, VEMO_SURFACE_R10G10B10A2);
    Declare(VEMO_VIDEO_CONVERTER_OUTPUT_SIZE, L"Output size, 0x0: the input's crop", VEMO_VARIANT_SIZE,
            VemoScopedVariant(VemoSize{0, 0}), VemoVariant(), VemoVariant());
    DeclareInt64(VEMO_VIDEO_CONVERTER_OUTPUT_MEMORY_TYPE, L"Output memory type", VEMO_MEMORY_HOST,
                 VEMO_MEMORY_UNKNOWN, VEMO_MEMORY_DX12);
    DeclareInt64(VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PROFILE, L"Output colour profile", VEMO_COLOR_PROFILE_709,
                 VEMO_COLOR_PROFILE_UNKNOWN, VEMO_COLOR_PROFILE_FULL_2020);
    DeclareInt64(VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PRIMARIES, L"Output colour primaries", VEMO_COLOR_PRIMARIES_BT709,
                 0, 255);
    DeclareInt64(VEMO_VIDEO_CONVERTER_OUTPUT_TRANSFER_CHAR, L"Output transfer characteristic",
                 VEMO_TRANSFER_CHARACTERISTIC_BT709, 0, 255);
    Declare(VEMO_VIDEO_CONVERTER_OUTPUT_HDR_METADATA, L"HDR metadata for the output", VEMO_VARIANT_INTERFACE,
            VemoVariant(), VemoVariant(), VemoVariant());
    Declare(VEMO_VIDEO_CONVERTER_TRACE_HDR_INFO, L"Trace HDR information", VEMO_VARIANT_BOOL,
            VemoScopedVariant(false), VemoVariant(), VemoVariant());
}

// Runs while m_Pool and m_Scaler still exist; a virtual call made from the base destructor would
// no longer reach this class.
VideoConverterComponent::~VideoConverterComponent() { Terminate(); }

VEMO_RESULT VideoConverterComponent::Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) {
    if (!FfmpegVideoScaler::IsSourceFormat(ToPixelFormat(format))) {
        TraceLine(VEMO_TRACE_ERROR, L"Unsupported input format %d", format);
        return VEMO_NOT_SUPPORTED;
    }
    // Fails early on a bad setting. The property is read again for each frame, so an unsupported
    // value set later makes AcceptInput fail instead.
    if (!FfmpegVideoScaler::IsOutputFormat(ToPixelFormat(ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT)))) {
        TraceLine(VEMO_TRACE_ERROR, L"Unsupported output format %lld",
                  static_cast<long long>(ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT)));
        return VEMO_NOT_SUPPORTED;
    }
    if (width <= 0 || height <= 0 || width > FfmpegVideoScaler::kMaxDimension ||
        height > FfmpegVideoScaler::kMaxDimension) {
        return VEMO_INVALID_ARG;
    }
    m_InitFormat = format;
    m_InitWidth = width;
    m_InitHeight = height;
    return VEMO_OK;
}

void VideoConverterComponent::Close() {
    // Gives up only the pool's own references; a surface that is still queued or in use elsewhere
    // keeps its other owners.
    m_Pool.clear();
    m_Scaler = FfmpegVideoScaler();
}

VEMO_RESULT VideoConverterComponent::AcceptInput(VemoData* pData) {
    VemoInterfacePtr_T<VemoSurface> pInput = VemoInterfacePtr_T<VemoSurface>::QueryFrom(pData);
    if (!pInput || pInput->GetFormat() != m_InitFormat) {
        return VEMO_INVALID_ARG;
    }
    // Tested before a surface is taken or pixels are converted, so a refused frame leaves nothing
    // behind and can be submitted again.
    if (m_Outputs.size() >= kMaxQueuedOutputs) {
        return VEMO_INPUT_FULL;
    }
    VemoPlane* pSourcePlane = pInput->GetPlaneAt(0);
    if (pSourcePlane == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // Read in place, also from a Direct3D 11 texture.
    const PlanePixels sourcePixels = GetPlanePixels(pInput, pSourcePlane);
    if (sourcePixels.pData == nullptr) {
        return VEMO_NOT_SUPPORTED;
    }
    const int32_t cropWidth = pSourcePlane->GetWidth();
    const int32_t cropHeight = pSourcePlane->GetHeight();
    VemoSize outputSize{0, 0};
    vemo::GetProperty(static_cast<VemoPropertyStorage*>(this), VEMO_VIDEO_CONVERTER_OUTPUT_SIZE, &outputSize);
    // One missing dimension discards the other as well: 1280x0 yields the crop size, not a width
    // of 1280.
    if (outputSize.width <= 0 || outputSize.height <= 0) {
        outputSize = VemoSize{cropWidth, cropHeight};
    }
    const auto outputFormat = static_cast<VEMO_SURFACE_FORMAT>(ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT));
    // 4:2:0 output needs even sizes; an odd crop is rounded up.
    outputSize.width += outputSize.width % 2;
    // An 853x479 crop gives an 854x480 output; the sizes then differ, so the scaler filters
    // bilinearly instead of picking points.
    outputSize.height += outputSize.height % 2;

    VemoInterfacePtr_T<VemoSurface> pOutput;
    VEMO_RESULT result = TakeOutputSurface(outputFormat, outputSize.width, outputSize.height, &pOutput);
    if (result != VEMO_OK) {
        return result;
    }
    const PlanePixels luma = GetPlanePixels(pOutput, pOutput->GetPlaneAt(0));
    const PlanePixels chroma = GetPlanePixels(pOutput, pOutput->GetPlaneAt(1));
    if (luma.pData == nullptr || chroma.pData == nullptr) {
        return VEMO_FAIL;
    }

    // The source's visible picture begins at its plane's crop offsets.
    FfmpegVideoScaler::Picture source;
    source.format = ToPixelFormat(m_InitFormat);
    source.width = cropWidth;
    source.height = cropHeight;
    source.planes[0] = sourcePixels.pData;
    source.pitches[0] = sourcePixels.pitch;
    FfmpegVideoScaler::Picture output;
    output.format = ToPixelFormat(outputFormat);
    output.width = outputSize.width;
    output.height = outputSize.height;
    output.planes[0] = luma.pData;
    output.planes[1] = chroma.pData;
    output.pitches[0] = luma.pitch;
    output.pitches[1] = chroma.pitch;
    // The crop origin is 0,0 because GetPlanePixels has already added the plane's offsets; passing
    // them here would apply them twice.
    result = m_Scaler.Convert(source, 0, 0, cropWidth, cropHeight, output);
    if (result != VEMO_OK) {
        return result;
    }

    FrameTags::CopyFrom(pData).ApplyTo(pOutput.GetPtr());
    // Written after the copied tags, so the configured output colour wins over a value that came
    // along from the input.
    vemo::SetProperty(pOutput.GetPtr(), VEMO_SURFACE_COLOR_PRIMARIES,
                      ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PRIMARIES));
    vemo::SetProperty(pOutput.GetPtr(), VEMO_SURFACE_COLOR_TRANSFER_CHAR,
                      ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_TRANSFER_CHAR));
    pOutput->SetPts(pData->GetPts());
    pOutput->SetDuration(pData->GetDuration());
    const int64_t memoryType = ReadInt64(VEMO_VIDEO_CONVERTER_OUTPUT_MEMORY_TYPE);
    // An unknown memory type counts as host memory and skips the conversion.
    if (memoryType != VEMO_MEMORY_HOST && memoryType != VEMO_MEMORY_UNKNOWN) {
        result = pOutput->Convert(static_cast<VEMO_MEMORY_TYPE>(memoryType));
        if (result != VEMO_OK) {
            return result;
        }
    }
    // Queued only after the last step that can fail, so an error never leaves a half-finished
    // frame in m_Outputs.
    m_Outputs.push_back(std::move(pOutput));
    return VEMO_OK;
}

VEMO_RESULT VideoConverterComponent::TakeOutputSurface(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                                       VemoSurface** ppSurface) {
    for (auto it = m_Pool.begin(); it != m_Pool.end(); ++it) {
        VemoSurface* pSurface = it->GetPtr();
        VemoPlane* pPlane = pSurface->GetPlaneAt(0);
        // The count is read by taking a reference and looking at what Release returns. 1 means the
        // pool is the sole owner; a surface still in m_Outputs gives at least 2 and is passed
        // over, since writing to it would change a frame not yet consumed.
        pSurface->Acquire();
        const bool onlyHere = pSurface->Release() == 1;
        if (!onlyHere) {
            continue;
        }
        if (pSurface->GetFormat() != format || pPlane == nullptr || pPlane->GetVPitch() < height ||
            pSurface->SetCrop(0, 0, width, height) != VEMO_OK || pPlane->GetWidth() != width ||
            pPlane->GetHeight() != height) {
            // erase invalidates the iterator, so the loop must end here. At most one stale surface
            // goes per call, and a new one is allocated below.
            m_Pool.erase(it);  // of an earlier size: let it go
            break;
        }
        pSurface->Clear();  // the previous frame's tags
        // This reference belongs to the caller; the pool keeps its own, which marks the surface as
        // busy until the caller's side lets go.
        pSurface->Acquire();
        *ppSurface = pSurface;
        return VEMO_OK;
    }
    VemoInterfacePtr_T<VemoSurface> pSurface;
    const VEMO_RESULT result = m_pContext->AllocSurface(VEMO_MEMORY_HOST, format, width, height, &pSurface);
    if (result != VEMO_OK) {
        return result;
    }
    // With a full pool the surface is still handed out, just not kept for reuse.
    if (m_Pool.size() < kPoolSize) {
        m_Pool.push_back(pSurface);
    }
    *ppSurface = pSurface.Detach();
    return VEMO_OK;
}

}  // namespace vemo
