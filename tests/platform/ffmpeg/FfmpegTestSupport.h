#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FfmpegHandles.h"
#include "VemoFactoryHelper.h"
#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace vemo::fftest {

// The runtime loaded as the driver loads it, with one context.
class RuntimeContext {
public:
    RuntimeContext();
    ~RuntimeContext();
    RuntimeContext(const RuntimeContext&) = delete;
    RuntimeContext& operator=(const RuntimeContext&) = delete;

    bool Ok() const { return m_pContext != nullptr; }
    VemoContext* Get() const { return m_pContext.GetPtr(); }
    VemoFactory* Factory() const { return g_VemoFactoryHelper.GetFactory(); }

    // From the FFmpeg component library, or from the runtime itself.
    VemoInterfacePtr_T<VemoComponent> Create(const wchar_t* id, VEMO_RESULT* pResult = nullptr) const;

private:
    VemoInterfacePtr_T<VemoContext> m_pContext;
};

// A host-memory surface; NV12 / P010 filled with a moving pattern, RGBA /
// BGRA with one colour.
VemoInterfacePtr_T<VemoSurface> MakeSurface(VemoContext* pContext, VEMO_SURFACE_FORMAT format, int32_t width,
                                            int32_t height);
void FillPattern(VemoSurface* pSurface, int32_t frame);
void FillColor(VemoSurface* pSurface, uint8_t r, uint8_t g, uint8_t b);

// Bytes of a buffer.
std::vector<uint8_t> BytesOf(VemoBuffer* pBuffer);

// Decodes a video elementary stream (header, then the frames in order).
struct DecodedVideo {
    int width = 0;
    int height = 0;
    std::vector<bool> keyFrames;  // per decoded frame
    int frames = 0;
    bool failed = false;
};
DecodedVideo DecodeVideo(const char* decoderName, const std::vector<uint8_t>& header,
                         const std::vector<std::vector<uint8_t>>& frames);

int64_t TagOf(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback = -1);

}  // namespace vemo::fftest
