#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "NerinVideoCompositor.h"
#include "VemoRuntime.h"
#include "VideoComponentFactory.h"

// Composes the host's layers into one picture with a compute kernel of the
// context's compute device: each eye sampled bilinearly from its layer's
// texture bounds into its half of the picture (or the whole picture for one
// eye), the non-linear scale applied on the way when asked, and every layer
// after the first blended over it by its alpha.
class LayerCompositor {
public:
    struct Layer {
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> eye[nerin::NERIN_EYE_COUNT];
        float bounds[nerin::NERIN_EYE_COUNT][4];
    };
    struct Params {
        bool stereo = true;            // both eyes side by side; else the left eye fills the picture
        bool nonLinearScale = false;
        int64_t renderEyeWidth = 0;    // the eye's size the host renders; the scale's reference
        int64_t renderEyeHeight = 0;
    };

    // The names and entry point the kernels are registered under.
    static constexpr const wchar_t* kKernelName = L"TarnComposeLayer";
    static constexpr const wchar_t* kConvertKernelName = L"TarnRgbaToNv12";
    static constexpr const char* kKernelEntry = "main";

    LayerCompositor() = default;
    ~LayerCompositor() { Terminate(); }
    LayerCompositor(const LayerCompositor&) = delete;
    LayerCompositor& operator=(const LayerCompositor&) = delete;

    VEMO_RESULT Init(VideoComponentFactory& factory, vemo::VemoContext* pContext, vemo::VEMO_MEMORY_TYPE memoryType);
    void Terminate();
    bool IsInitialized() const { return m_pKernel != nullptr; }

    // The output surface is in 4-byte RGBA or BGRA; so are the layers.
    VEMO_RESULT Compose(const std::vector<Layer>& layers, vemo::VemoSurface* pOutput, const Params& params);
    // BT.709 limited-range NV12 of the visible (cropped) part of an RGBA or
    // BGRA surface, of the same size: the conversion when no scaling is needed.
    VEMO_RESULT ConvertToNv12(vemo::VemoSurface* pInput, vemo::VemoSurface* pOutput);

    // The kernels' C++ forms, as the CPU compute device runs them.
    static void ComposeLayerMain(const vemo::VemoCpuKernelLaunch* pLaunch);
    static void RgbaToNv12Main(const vemo::VemoCpuKernelLaunch* pLaunch);

private:
    // The compute device runs a large enqueue in bands of rows on threads of its own.
    vemo::VemoInterfacePtr_T<vemo::VemoCompute> m_pCompute;
    vemo::VemoInterfacePtr_T<vemo::VemoComputeKernel> m_pKernel;
    vemo::VemoInterfacePtr_T<vemo::VemoComputeKernel> m_pConvertKernel;
};
