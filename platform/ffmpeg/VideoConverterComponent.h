#pragma once

#include <deque>
#include <vector>

#include "FfmpegComponentBase.h"
#include "FfmpegVideoScaler.h"

namespace vemo {

// "VemoVideoConverter": RGBA or BGRA surfaces to NV12 (P010 for ten bits),
// BT.709 limited range, cropped to the input's crop and scaled to the output
// size. One output per input, carrying every named property of the input.
class VideoConverterComponent final : public FfmpegComponentBase {
public:
    VideoConverterComponent(VemoContext* pContext, VemoTrace* pTrace);
    ~VideoConverterComponent() override;

    VEMO_RESULT Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT Drain() override;
    VEMO_RESULT Flush() override;
    VEMO_RESULT SubmitInput(VemoData* pData) override;
    VEMO_RESULT QueryOutput(VemoData** ppData) override;

    // Converted surfaces not yet taken; a caller that takes none is told
    // VEMO_INPUT_FULL.
    static constexpr size_t kMaxQueuedOutputs = 4;
    // Output surfaces kept for reuse once nobody else holds them: a fresh
    // 2880x1440 surface costs its zeroing and page faults every frame.
    static constexpr size_t kPoolSize = 8;

private:
    VEMO_RESULT TakeOutputSurface(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                  VemoSurface** ppSurface);

    FfmpegVideoScaler m_Scaler;
    std::deque<VemoInterfacePtr_T<VemoSurface>> m_Outputs;
    std::vector<VemoInterfacePtr_T<VemoSurface>> m_Pool;
    bool m_Initialized = false;
    bool m_Draining = false;
};

}  // namespace vemo
