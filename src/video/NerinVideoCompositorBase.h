#pragma once

#include "NerinVideoCompositor.h"

namespace nerin {

// The compositor face with every operation beyond the property storage
// answering 9 (not implemented), over a property storage Base of it: for
// objects that stand in for the pipeline's settings only, such as the
// fakes of callers that reach nothing else.
template <class Base>
class NerinVideoCompositorBase : public Base {
public:
    int32_t GetType() override { return 1; }
    const wchar_t* GetName() override { return L""; }
    VEMO_RESULT SetName(const wchar_t*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetStatus() override { return 1; }
    VEMO_RESULT GetSupportedCodecs(int32_t*, uint32_t*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT RequestKeyFrame() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT AddCallback(NerinVideoCallback*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT RemoveCallback(NerinVideoCallback*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SetDefaultComputeType(uint32_t) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SetComputeType(uint32_t) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT Start() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SkipFrame(const NerinFrame*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SubmitInput() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SubmitToEncoder() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT WaitForNextFrame() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetFrameTiming(int64_t*, int64_t*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SubmitCursor(vemo::VemoSurface*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetCodecAt(uint32_t, tarn::VideoCodecRecord*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT ReleaseResources() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SubmitLayer(const NerinLayer*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT Compose() override { return VEMO_NOT_IMPLEMENTED; }
};

}  // namespace nerin
