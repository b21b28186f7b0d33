#include "LayerCompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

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

// What the CPU device runs is found by this text's name and entry.
constexpr char kKernelSource[] = "cpu: TarnComposeLayer";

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
        double v = (static_cast<double>(position) + 0.5) / static_cast<double>(outputSize);
        v = scale.ToRender(v);
        const double u = minimum + v * (maximum - minimum);
        const double texel = u * static_cast<double>(sourceSize) - 0.5;
        const double floor = std::floor(texel);
        int64_t first = static_cast<int64_t>(floor);
        uint32_t weight = static_cast<uint32_t>(std::lround((texel - floor) * 256.0));
        if (weight >= 256) {
            weight = 0;
            ++first;
        }
        const int64_t last = sourceSize - 1;
        taps.first[i] = static_cast<int32_t>(std::clamp<int64_t>(first, 0, last));
        taps.second[i] = static_cast<int32_t>(std::clamp<int64_t>(first + 1, 0, last));
        taps.weight[i] = weight;
        if (weight != 0 || first != position) {
            taps.identity = false;
        }
    }
}

inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t weight) { return (a * (256 - weight) + b * weight + 128) >> 8; }

}  // namespace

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
    const int64_t xBegin = std::max<int64_t>(static_cast<int64_t>(pLaunch->begin[0]), eyeX);
    const int64_t xEnd = std::min<int64_t>({static_cast<int64_t>(pLaunch->end[0]), eyeX + eyeWidth, out.width});
    const int64_t yBegin = static_cast<int64_t>(pLaunch->begin[1]);
    const int64_t yEnd = std::min<int64_t>(static_cast<int64_t>(pLaunch->end[1]), out.height);
    if (xBegin >= xEnd || yBegin >= yEnd || eyeWidth <= 0) {
        return;
    }
    Taps columns;
    Taps rows;
    BuildTaps(columns, xBegin, xEnd, eyeX, eyeWidth, args[kArgUMin].floatValue, args[kArgUMax].floatValue,
              src.width, args[kArgRenderWidth].int32Value);
    BuildTaps(rows, yBegin, yEnd, 0, out.height, args[kArgVMin].floatValue, args[kArgVMax].floatValue, src.height,
              args[kArgRenderHeight].int32Value);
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
            if (swap) {
                std::swap(pixel[0], pixel[2]);
            }
            uint8_t* o = pOut + i * 4;
            if (blend) {
                const uint32_t alpha = pixel[3];
                for (int k = 0; k < 3; ++k) {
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

VEMO_RESULT LayerCompositor::Init(VideoComponentFactory& factory, vemo::VemoContext* pContext,
                                  vemo::VEMO_MEMORY_TYPE memoryType) {
    Terminate();
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pContext);
    vemo::VemoPrograms* pPrograms = factory.GetPrograms();
    VEMO_RETURN_IF_FALSE(kScope, pPrograms != nullptr, VEMO_NOT_INITIALIZED, L"No kernel registry");
    VEMO_RESULT cpuResult = pPrograms->RegisterCpuKernel(kKernelName, kKernelEntry, &ComposeLayerMain);
    if (cpuResult == VEMO_ALREADY_INITIALIZED) {
        cpuResult = VEMO_OK;  // registered by an earlier set-up of this process
    }
    VEMO_RETURN_IF_FAILED(kScope, cpuResult, L"RegisterCpuKernel(%s) failed", kKernelName);
    vemo::VemoKernelId kernelId = 0;
    VEMO_RETURN_IF_FAILED(kScope,
                          pPrograms->RegisterKernelSource(&kernelId, kKernelName, kKernelEntry, sizeof(kKernelSource) - 1,
                                                          reinterpret_cast<const uint8_t*>(kKernelSource), ""),
                          L"RegisterKernelSource(%s) failed", kKernelName);
    VEMO_RETURN_IF_FAILED(kScope, pContext->GetCompute(memoryType, &m_pCompute), L"GetCompute(%d) failed",
                          memoryType);
    const VEMO_RESULT result = m_pCompute->GetKernel(kernelId, &m_pKernel);
    if (result != VEMO_OK) {
        m_pCompute.Reset();
        VEMO_RETURN_IF_FAILED(kScope, result, L"GetKernel(%s) failed", kKernelName);
    }
    return VEMO_OK;
}

void LayerCompositor::Terminate() {
    m_pKernel.Reset();
    m_pCompute.Reset();
}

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
            vemo::VemoPlane* pSourcePlane = pSource->GetPlaneAt(0);
            if (pSourcePlane == nullptr) {
                continue;
            }
            vemo::VemoComputeKernel* k = m_pKernel;
            const float* bounds = layer.bounds[eye];
            k->SetArgPlane(kArgOutput, pOutPlane, first ? vemo::VEMO_ARGUMENT_ACCESS_WRITE
                                                        : vemo::VEMO_ARGUMENT_ACCESS_READWRITE);
            k->SetArgPlane(kArgSource, pSourcePlane, vemo::VEMO_ARGUMENT_ACCESS_READ);
            k->SetArgInt32(kArgEyeX, eye * eyeWidth);
            k->SetArgInt32(kArgEyeWidth, eyeWidth);
            k->SetArgFloat(kArgUMin, bounds[0]);
            k->SetArgFloat(kArgVMin, bounds[1]);
            k->SetArgFloat(kArgUMax, bounds[2]);
            k->SetArgFloat(kArgVMax, bounds[3]);
            k->SetArgInt32(kArgRenderWidth, params.nonLinearScale ? static_cast<int32_t>(params.renderEyeWidth) : 0);
            k->SetArgInt32(kArgRenderHeight, params.nonLinearScale ? static_cast<int32_t>(params.renderEyeHeight) : 0);
            k->SetArgInt32(kArgBlend, first ? 0 : 1);
            k->SetArgInt32(kArgSwapRedBlue, pSource->GetFormat() != pOutput->GetFormat() ? 1 : 0);
            const size_t offset[3] = {static_cast<size_t>(eye * eyeWidth), 0, 0};
            const size_t size[3] = {static_cast<size_t>(eyeWidth), static_cast<size_t>(height), 1};
            VEMO_RETURN_IF_FAILED(kScope, k->Enqueue(2, offset, size, nullptr), L"Compose kernel enqueue failed");
        }
        first = false;
    }
    return m_pCompute->FinishQueue();
}
