/*
 * Runs two C++ kernels on a compute device: one samples a layer's eye into the output picture, the
 * other turns a 4-byte RGB picture into NV12. Init registers both and fetches their kernel
 * objects, which Compose and ConvertToNv12 need. These two bind planes and numbers to argument
 * slots, enqueue a 2D range and finish the queue. The static kernel functions work from the launch
 * record alone and clip to its range. Compose enqueues its passes in list order, since later
 * layers blend over earlier ones.
 */
#include "LayerCompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "NonLinearScale.h"
#include "TraceAdapter.h"

namespace {

constexpr const wchar_t* kScope = L"VideoPipeline";

// Argument slots of the kernel.
enum : size_t {
    kArgOutput = 0,
    kArgSource = 1,
    kArgEyeX = 2,      // first output column of the eye
    kArgEyeWidth = 3,
    kArgUMin = 4,
    kArgVMin = 5,
    kArgUMax = 6,
    kArgVMax = 7,
    kArgRenderWidth = 8,   // the non-linear scale's reference sizes; 0: linear
    kArgRenderHeight = 9,
    kArgBlend = 10,
    kArgSwapRedBlue = 11,
    kArgCount = 12,
};


bool IsFourByteRgb(vemo::VEMO_SURFACE_FORMAT format) {
    return format == vemo::VEMO_SURFACE_RGBA || format == vemo::VEMO_SURFACE_BGRA;
}

// One axis of the sampling: for every output position, the first source
// texel and the weight of the second one (8-bit fixed point).
struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    std::vector<uint32_t> weight;
    bool identity = true;  // every output sample lands on a texel centre of the same index
};

// Fills the tables for positions begin to end only, yet maps each one over the full outputSize, so
// bands computed apart join up. The caller makes sure that end is above begin and outputSize is
// not zero.
void BuildTaps(Taps& taps, int64_t begin, int64_t end, int64_t origin, int64_t outputSize, float minimum,
               float maximum, int64_t sourceSize, int64_t renderSize) {
    const size_t count = static_cast<size_t>(end - begin);
    taps.first.resize(count);
    taps.second.resize(count);
    taps.weight.resize(count);
    taps.identity = true;
    const NonLinearScale scale(outputSize, renderSize > 0 ? renderSize : outputSize);
    for (size_t i = 0; i < count; ++i) {
        const int64_t position = begin + static_cast<int64_t>(i) - origin;
        // Pixel centres are mapped, hence the half added here and taken off again below. With 50
        // outputs over 100 texels, bounds 0 to 1 and no scale, position 10 gives v = 0.21 and
        // texel = 20.5: first 20, weight 128.
        double v = (static_cast<double>(position) + 0.5) / static_cast<double>(outputSize);
        v = scale.ToRender(v);
        const double u = minimum + v * (maximum - minimum);
        const double texel = u * static_cast<double>(sourceSize) - 0.5;
        const double floor = std::floor(texel);
        int64_t first = static_cast<int64_t>(floor);
        uint32_t weight = static_cast<uint32_t>(std::lround((texel - floor) * 256.0));
        // A fraction of 0.999 rounds to 256, which is the next texel with weight 0. Folding it
        // keeps tiny float errors from spoiling the identity test and with it the row copy.
        if (weight >= 256) {
            weight = 0;
            ++first;
        }
        const int64_t last = sourceSize - 1;
        // Past the border the edge texel repeats: a texel position of -0.25 gives first -1 and
        // weight 192, and both indices clamp to 0.
        taps.first[i] = static_cast<int32_t>(std::clamp<int64_t>(first, 0, last));
        taps.second[i] = static_cast<int32_t>(std::clamp<int64_t>(first + 1, 0, last));
        taps.weight[i] = weight;
        if (weight != 0 || first != position) {
            taps.identity = false;
        }
    }
}

// Adding 128 rounds to nearest, and the largest sum, 255 * 256 + 128, still shifts down to 255.
// For 10 and 20 at weight 128 the result is 15.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t weight) { return (a * (256 - weight) + b * weight + 128) >> 8; }

}  // namespace

// Draws one eye of one layer into the part of the output this launch covers. The range is in
// output pixels, with x counted from the picture's left edge and not the eye's. A launch that
// lacks arguments or usable planes leaves the output as it is.
void LayerCompositor::ComposeLayerMain(const vemo::VemoCpuKernelLaunch* pLaunch) {
    if (pLaunch == nullptr || pLaunch->argumentCount < kArgCount) {
        return;
    }
    const vemo::VemoCpuKernelArgument* args = pLaunch->pArguments;
    const vemo::VemoCpuKernelArgument& out = args[kArgOutput];
    const vemo::VemoCpuKernelArgument& src = args[kArgSource];
    if (out.pData == nullptr || src.pData == nullptr || out.pixelSize != 4 || src.pixelSize != 4 ||
        src.width <= 0 || src.height <= 0) {
        return;
    }
    const int64_t eyeX = args[kArgEyeX].int32Value;
    const int64_t eyeWidth = args[kArgEyeWidth].int32Value;
    const bool blend = args[kArgBlend].int32Value != 0;
    const bool swap = args[kArgSwapRedBlue].int32Value != 0;
    // The range is cut to the eye's columns, so a pass cannot spill into the other eye: in a
    // 3840-wide stereo picture the right eye keeps columns 1920 to 3839.
    const int64_t xBegin = std::max<int64_t>(static_cast<int64_t>(pLaunch->begin[0]), eyeX);
    const int64_t xEnd = std::min<int64_t>({static_cast<int64_t>(pLaunch->end[0]), eyeX + eyeWidth, out.width});
    const int64_t yBegin = static_cast<int64_t>(pLaunch->begin[1]);
    const int64_t yEnd = std::min<int64_t>(static_cast<int64_t>(pLaunch->end[1]), out.height);
    if (xBegin >= xEnd || yBegin >= yEnd || eyeWidth <= 0) {
        return;
    }
    Taps columns;
    Taps rows;
    // With eyeX as the origin, both eyes sample from position 0: column 1930 of an eye starting at
    // 1920 is position 10. Rows need no such shift, as an eye spans the full height.
    BuildTaps(columns, xBegin, xEnd, eyeX, eyeWidth, args[kArgUMin].floatValue, args[kArgUMax].floatValue,
              src.width, args[kArgRenderWidth].int32Value);
    BuildTaps(rows, yBegin, yEnd, 0, out.height, args[kArgVMin].floatValue, args[kArgVMax].floatValue, src.height,
              args[kArgRenderHeight].int32Value);
    // The taps count from the corner of the plane's visible part; offsetX and offsetY move them
    // into the underlying texture.
    const auto sourceRow = [&](int32_t y) {
        return src.pData + (static_cast<size_t>(src.offsetY) + static_cast<size_t>(y)) * static_cast<size_t>(src.pitch) +
               static_cast<size_t>(src.offsetX) * 4;
    };
    const size_t count = static_cast<size_t>(xEnd - xBegin);
    for (int64_t y = yBegin; y < yEnd; ++y) {
        uint8_t* pOut = out.pData +
                        (static_cast<size_t>(out.offsetY) + static_cast<size_t>(y)) * static_cast<size_t>(out.pitch) +
                        (static_cast<size_t>(out.offsetX) + static_cast<size_t>(xBegin)) * 4;
        const size_t r = static_cast<size_t>(y - yBegin);
        const uint8_t* pTop = sourceRow(rows.first[r]);
        // A copy is right only when nothing alters a pixel: no alpha, channel swap, column
        // resampling or mix of two rows. The rows need not be identity, since rows.first picks the
        // source row, so a vertically flipped layer can still be copied.
        if (!blend && !swap && columns.identity && rows.weight[r] == 0) {
            // The common case: the eye texture has the eye's size; rows are copied.
            std::memcpy(pOut, pTop + static_cast<size_t>(columns.first[0]) * 4, count * 4);
            continue;
        }
        const uint8_t* pBottom = sourceRow(rows.second[r]);
        const uint32_t wy = rows.weight[r];
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* a = pTop + static_cast<size_t>(columns.first[i]) * 4;
            const uint8_t* b = pTop + static_cast<size_t>(columns.second[i]) * 4;
            const uint8_t* c = pBottom + static_cast<size_t>(columns.first[i]) * 4;
            const uint8_t* d = pBottom + static_cast<size_t>(columns.second[i]) * 4;
            const uint32_t wx = columns.weight[i];
            uint32_t pixel[4];
            for (int k = 0; k < 4; ++k) {
                pixel[k] = Lerp(Lerp(a[k], b[k], wx), Lerp(c[k], d[k], wx), wy);
            }
            // Done after filtering and before blending, so that pixel is in the output's channel
            // order when it meets o.
            if (swap) {
                std::swap(pixel[0], pixel[2]);
            }
            uint8_t* o = pOut + i * 4;
            if (blend) {
                const uint32_t alpha = pixel[3];
                for (int k = 0; k < 3; ++k) {
                    // Straight alpha, rounded to nearest: 200 over 100 at alpha 128 gives (25600 +
                    // 12700 + 127) / 255 = 150. Alpha 0 keeps the output value and 255 replaces
                    // it. The output's own alpha byte is not touched.
                    o[k] = static_cast<uint8_t>((pixel[k] * alpha + o[k] * (255 - alpha) + 127) / 255);
                }
            } else {
                for (int k = 0; k < 4; ++k) {
                    o[k] = static_cast<uint8_t>(pixel[k]);
                }
            }
        }
    }
}

namespace {

// Registers a C++ kernel and its name; the id the compute device knows it by.
VEMO_RESULT RegisterKernel(vemo::VemoPrograms* pPrograms, const wchar_t* name, vemo::VemoCpuKernelMain pMain,
                           vemo::VemoKernelId* pId) {
    VEMO_RESULT result = pPrograms->RegisterCpuKernel(name, LayerCompositor::kKernelEntry, pMain);
    if (result == VEMO_ALREADY_INITIALIZED) {
        result = VEMO_OK;  // registered by an earlier set-up of this process
    }
    VEMO_RETURN_IF_FAILED(kScope, result, L"RegisterCpuKernel(%s) failed", name);
    // A short label such as "cpu: TarnComposeLayer" is passed as the source. Each wide character
    // is narrowed by itself, so names must stay ASCII. The call below fills in pId, which Init
    // then hands to GetKernel.
    const std::string source = "cpu: " + std::string(name, name + std::wcslen(name));
    VEMO_RETURN_IF_FAILED(kScope,
                          pPrograms->RegisterKernelSource(pId, name, LayerCompositor::kKernelEntry, source.size(),
                                                          reinterpret_cast<const uint8_t*>(source.data()), ""),
                          L"RegisterKernelSource(%s) failed", name);
    return VEMO_OK;
}

}  // namespace

VEMO_RESULT LayerCompositor::Init(VideoComponentFactory& factory, vemo::VemoContext* pContext,
                                  vemo::VEMO_MEMORY_TYPE memoryType) {
    Terminate();
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pContext);
    vemo::VemoPrograms* pPrograms = factory.GetPrograms();
    VEMO_RETURN_IF_FALSE(kScope, pPrograms != nullptr, VEMO_NOT_INITIALIZED, L"No kernel registry");
    vemo::VemoKernelId composeId = 0;
    vemo::VemoKernelId convertId = 0;
    VEMO_RESULT result = RegisterKernel(pPrograms, kKernelName, &ComposeLayerMain, &composeId);
    if (result == VEMO_OK) {
        result = RegisterKernel(pPrograms, kConvertKernelName, &RgbaToNv12Main, &convertId);
    }
    if (result != VEMO_OK) {
        return result;
    }
    VEMO_RETURN_IF_FAILED(kScope, pContext->GetCompute(memoryType, &m_pCompute), L"GetCompute(%d) failed",
                          memoryType);
    result = m_pCompute->GetKernel(composeId, &m_pKernel);
    if (result == VEMO_OK) {
        result = m_pCompute->GetKernel(convertId, &m_pConvertKernel);
    }
    // Both kernels or none: if the second lookup fails, the first is released too, so
    // IsInitialized does not report a half-built compositor.
    if (result != VEMO_OK) {
        Terminate();
        VEMO_RETURN_IF_FAILED(kScope, result, L"GetKernel(%s) failed", kKernelName);
    }
    return VEMO_OK;
}

// Lets go of the kernels before the compute device they came from. Init and the destructor call it
// too, so it has to work when nothing is held.
void LayerCompositor::Terminate() {
    m_pKernel.Reset();
    m_pConvertKernel.Reset();
    m_pCompute.Reset();
}

// Collects the drawable layer and eye pairs, then enqueues one pass for each. An eye without a
// surface or in another format is skipped without an error. An empty list enqueues nothing and
// leaves the output as it was.
VEMO_RESULT LayerCompositor::Compose(const std::vector<Layer>& layers, vemo::VemoSurface* pOutput,
                                     const Params& params) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pOutput);
    VEMO_RETURN_IF_FALSE(kScope, m_pKernel, VEMO_NOT_INITIALIZED, L"Compositor kernel not set up");
    VEMO_RETURN_IF_FALSE(kScope, IsFourByteRgb(pOutput->GetFormat()), VEMO_NOT_SUPPORTED,
                         L"Composition into format %d", pOutput->GetFormat());
    vemo::VemoPlane* pOutPlane = pOutput->GetPlaneAt(0);
    VEMO_RETURN_IF_FALSE(kScope, pOutPlane != nullptr, VEMO_INVALID_ARG, L"Output surface without a plane");
    const int32_t width = pOutPlane->GetWidth();
    const int32_t height = pOutPlane->GetHeight();
    const int32_t eyes = params.stereo ? nerin::NERIN_EYE_COUNT : 1;
    const int32_t eyeWidth = width / eyes;
    struct Pass {
        vemo::VemoSurface* pSource;
        vemo::VemoPlane* pSourcePlane;
        const float* bounds;
        int32_t eye;
        bool first;
    };
    std::vector<Pass> passes;
    bool first = true;
    for (const Layer& layer : layers) {
        for (int32_t eye = 0; eye < eyes; ++eye) {
            vemo::VemoSurface* pSource = layer.eye[eye];
            if (pSource == nullptr) {
                continue;
            }
            if (!IsFourByteRgb(pSource->GetFormat())) {
                VEMO_TRACE_W(kScope, L"Layer of format %d left out", pSource->GetFormat());
                continue;
            }
            if (vemo::VemoPlane* pSourcePlane = pSource->GetPlaneAt(0)) {
                passes.push_back(Pass{pSource, pSourcePlane, layer.bounds[eye], eye, first});
            }
        }
        // Cleared after both eyes, so that both halves of the first layer overwrite the output;
        // clearing it in the inner loop would blend the right eye over old pixels.
        first = false;
    }
    vemo::VemoComputeKernel* k = m_pKernel;
    for (const Pass& pass : passes) {
        const float* bounds = pass.bounds;
        // A blended pass reads the pixels beneath it, so it needs read access as well.
        k->SetArgPlane(kArgOutput, pOutPlane, pass.first ? vemo::VEMO_ARGUMENT_ACCESS_WRITE
                                                         : vemo::VEMO_ARGUMENT_ACCESS_READWRITE);
        k->SetArgPlane(kArgSource, pass.pSourcePlane, vemo::VEMO_ARGUMENT_ACCESS_READ);
        k->SetArgInt32(kArgEyeX, pass.eye * eyeWidth);
        k->SetArgInt32(kArgEyeWidth, eyeWidth);
        k->SetArgFloat(kArgUMin, bounds[0]);
        k->SetArgFloat(kArgVMin, bounds[1]);
        k->SetArgFloat(kArgUMax, bounds[2]);
        k->SetArgFloat(kArgVMax, bounds[3]);
        // On zero, BuildTaps takes the output size as the reference instead.
        k->SetArgInt32(kArgRenderWidth, params.nonLinearScale ? static_cast<int32_t>(params.renderEyeWidth) : 0);
        k->SetArgInt32(kArgRenderHeight, params.nonLinearScale ? static_cast<int32_t>(params.renderEyeHeight) : 0);
        k->SetArgInt32(kArgBlend, pass.first ? 0 : 1);
        // Both formats passed IsFourByteRgb, so if they differ, one is RGBA and the other BGRA.
        k->SetArgInt32(kArgSwapRedBlue, pass.pSource->GetFormat() != pOutput->GetFormat() ? 1 : 0);
        // The range must start at the same column as kArgEyeX: from 0, the clipping in
        // ComposeLayerMain would leave nothing of the right eye.
        const size_t offset[3] = {static_cast<size_t>(pass.eye * eyeWidth), 0, 0};
        const size_t size[3] = {static_cast<size_t>(eyeWidth), static_cast<size_t>(height), 1};
        VEMO_RETURN_IF_FAILED(kScope, k->Enqueue(2, offset, size, nullptr), L"Compose kernel enqueue failed");
    }
    return m_pCompute->FinishQueue();
}

// ---- RGBA to NV12

namespace {

enum : size_t { kConvSource = 0, kConvLuma = 1, kConvChroma = 2, kConvSwap = 3, kConvCount = 4 };

// BT.709, limited range, 8-bit fixed point.
inline uint8_t Luma(int32_t r, int32_t g, int32_t b) {
    // The weights add up to 220, so white gives 16 + (56228 >> 8) = 235 and black gives 16, the
    // ends of the limited range.
    return static_cast<uint8_t>(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
}

}  // namespace

namespace {

// One row pair of blocks; the channel order is fixed so the loop vectorizes.
template <int kRed>
void ConvertRows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* uv, size_t begin,
                 size_t end) {
    constexpr int kBlue = 2 - kRed;
    for (size_t x = begin; x < end; ++x) {
        const uint8_t* a = s0 + 8 * x;
        const uint8_t* c = s1 + 8 * x;
        y0[2 * x] = Luma(a[kRed], a[1], a[kBlue]);
        y0[2 * x + 1] = Luma(a[4 + kRed], a[5], a[4 + kBlue]);
        y1[2 * x] = Luma(c[kRed], c[1], c[kBlue]);
        y1[2 * x + 1] = Luma(c[4 + kRed], c[5], c[4 + kBlue]);
        // Sums, not averages: the division by 4 is left to the final shift, so rounding happens
        // once.
        const int32_t red = a[kRed] + a[4 + kRed] + c[kRed] + c[4 + kRed];
        const int32_t green = a[1] + a[5] + c[1] + c[5];
        const int32_t blue = a[kBlue] + a[4 + kBlue] + c[kBlue] + c[4 + kBlue];
        // The shift by 10 covers 8 bits of weight and 2 bits for the four-pixel sum; 512 is half a
        // step. For pure blue the sum is 1020 and (114240 + 512) >> 10 is 112, so U is 240.
        uv[2 * x] = static_cast<uint8_t>(128 + ((-26 * red - 87 * green + 112 * blue + 512) >> 10));
        uv[2 * x + 1] = static_cast<uint8_t>(128 + ((112 * red - 102 * green - 10 * blue + 512) >> 10));
    }
}

}  // namespace

// Converts the blocks of this launch; begin and end count blocks, not pixels. Bands do not overlap
// in the output, because a block writes only its own four luma bytes and one chroma pair.
void LayerCompositor::RgbaToNv12Main(const vemo::VemoCpuKernelLaunch* pLaunch) {
    if (pLaunch == nullptr || pLaunch->argumentCount < kConvCount) {
        return;
    }
    const vemo::VemoCpuKernelArgument* args = pLaunch->pArguments;
    const vemo::VemoCpuKernelArgument& src = args[kConvSource];
    const vemo::VemoCpuKernelArgument& luma = args[kConvLuma];
    const vemo::VemoCpuKernelArgument& chroma = args[kConvChroma];
    if (src.pData == nullptr || luma.pData == nullptr || chroma.pData == nullptr || src.pixelSize != 4) {
        return;
    }
    const bool swap = args[kConvSwap].int32Value != 0;
    // Work items are 2x2 blocks: one chroma sample each.
    const size_t width = static_cast<size_t>(std::min(src.width, luma.width)) / 2;
    // Halving rounds down, so the second row of a pair lies inside both planes: 1081 rows give 540
    // blocks.
    const size_t height = static_cast<size_t>(std::min(src.height, luma.height)) / 2;
    const size_t xEnd = std::min(pLaunch->end[0], width);
    const size_t yEnd = std::min(pLaunch->end[1], height);
    for (size_t y = pLaunch->begin[1]; y < yEnd; ++y) {
        const uint8_t* s0 = src.pData + (static_cast<size_t>(src.offsetY) + 2 * y) * static_cast<size_t>(src.pitch) +
                            static_cast<size_t>(src.offsetX) * 4;
        const uint8_t* s1 = s0 + src.pitch;
        uint8_t* y0 = luma.pData + (static_cast<size_t>(luma.offsetY) + 2 * y) * static_cast<size_t>(luma.pitch) +
                      static_cast<size_t>(luma.offsetX);
        uint8_t* y1 = y0 + luma.pitch;
        // The chroma plane has one row per block row, and its offsetX counts U, V pairs of 2
        // bytes.
        uint8_t* uv = chroma.pData + (static_cast<size_t>(chroma.offsetY) + y) * static_cast<size_t>(chroma.pitch) +
                      static_cast<size_t>(chroma.offsetX) * 2;
        if (swap) {
            ConvertRows<2>(s0, s1, y0, y1, uv, pLaunch->begin[0], xEnd);
        } else {
            ConvertRows<0>(s0, s1, y0, y1, uv, pLaunch->begin[0], xEnd);
        }
    }
}

VEMO_RESULT LayerCompositor::ConvertToNv12(vemo::VemoSurface* pInput, vemo::VemoSurface* pOutput) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pInput);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pOutput);
    VEMO_RETURN_IF_FALSE(kScope, m_pConvertKernel, VEMO_NOT_INITIALIZED, L"Conversion kernel not set up");
    VEMO_RETURN_IF_FALSE(kScope, IsFourByteRgb(pInput->GetFormat()) && pOutput->GetFormat() == vemo::VEMO_SURFACE_NV12,
                         VEMO_NOT_SUPPORTED, L"Conversion from %d to %d", pInput->GetFormat(), pOutput->GetFormat());
    vemo::VemoPlane* pSource = pInput->GetPlaneAt(0);
    vemo::VemoPlane* pLuma = pOutput->GetPlaneAt(0);
    vemo::VemoPlane* pChroma = pOutput->GetPlaneAt(1);
    VEMO_RETURN_IF_FALSE(kScope, pSource != nullptr && pLuma != nullptr && pChroma != nullptr, VEMO_INVALID_ARG,
                         L"Conversion surfaces without their planes");
    // The kernel maps positions one to one and cannot scale, so a size mismatch is refused here
    // instead of converting just the common part.
    VEMO_RETURN_IF_FALSE(kScope, pSource->GetWidth() == pLuma->GetWidth() && pSource->GetHeight() == pLuma->GetHeight(),
                         VEMO_INVALID_ARG, L"Conversion of %dx%d into %dx%d", pSource->GetWidth(),
                         pSource->GetHeight(), pLuma->GetWidth(), pLuma->GetHeight());
    vemo::VemoComputeKernel* k = m_pConvertKernel;
    k->SetArgPlane(kConvSource, pSource, vemo::VEMO_ARGUMENT_ACCESS_READ);
    k->SetArgPlane(kConvLuma, pLuma, vemo::VEMO_ARGUMENT_ACCESS_WRITE);
    k->SetArgPlane(kConvChroma, pChroma, vemo::VEMO_ARGUMENT_ACCESS_WRITE);
    k->SetArgInt32(kConvSwap, pInput->GetFormat() == vemo::VEMO_SURFACE_BGRA ? 1 : 0);
    const size_t offset[3] = {0, 0, 0};
    // One work item per block: 960 by 540 for a 1920x1080 picture.
    const size_t size[3] = {static_cast<size_t>(pLuma->GetWidth()) / 2, static_cast<size_t>(pLuma->GetHeight()) / 2, 1};
    VEMO_RETURN_IF_FAILED(kScope, k->Enqueue(2, offset, size, nullptr), L"Conversion kernel enqueue failed");
    return m_pCompute->FinishQueue();
}
