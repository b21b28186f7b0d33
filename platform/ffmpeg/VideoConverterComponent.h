#pragma once

#include <vector>

#include "FfmpegComponentBase.h"
#include "FfmpegVideoScaler.h"

namespace vemo {

// "VemoVideoConverter": RGBA or BGRA surfaces to NV12 (P010 for ten bits),
// BT.709 limited range, cropped to the input's crop and scaled to the output
// size. One output per input, carrying every named property of the input.
class VideoConverterComponent final : public FfmpegQueuedComponent<VemoSurface> {
public:
    VideoConverterComponent(VemoContext* pContext, VemoTrace* pTrace);
    ~VideoConverterComponent() override;

    // Converted surfaces not yet taken; a caller that takes none is told
    // VEMO_INPUT_FULL.
    static constexpr size_t kMaxQueuedOutputs = 4;
    // Output surfaces kept for reuse once nobody else holds them: a fresh
    // 2880x1440 surface costs its zeroing and page faults every frame.
    static constexpr size_t kPoolSize = 8;

private:
    VEMO_RESULT Open(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    void Close() override;
    VEMO_RESULT AcceptInput(VemoData* pData) override;

    VEMO_RESULT TakeOutputSurface(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                  VemoSurface** ppSurface);

    FfmpegVideoScaler m_Scaler;
    std::vector<VemoInterfacePtr_T<VemoSurface>> m_Pool;
};

}  // namespace vemo
