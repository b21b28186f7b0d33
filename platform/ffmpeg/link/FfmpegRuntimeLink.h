#pragma once

#include "VemoRuntime.h"

#define VEMO_CREATE_RUNTIME_COMPONENT_FUNCTION_NAME "VemoCreateRuntimeComponentInt"

extern "C" {
// The FFmpeg component library's maker of the runtime's own components; they
// trace through pTrace, the runtime's trace.
typedef VEMO_RESULT (*VemoCreateRuntimeComponentInt_Fn)(vemo::VemoContext* pContext, const wchar_t* id,
                                                        vemo::VemoTrace* pTrace,
                                                        vemo::VemoComponent** ppComponent);
}

namespace vemo {

// For the runtime: makes "VemoVideoConverter", "VemoVideoEncoderHmx_AVC",
// "VemoVideoEncoderHW_HEVC" or "VemoVideoEncoderHW_AV1" through the FFmpeg
// component library found beside the runtime library (loaded once, kept for
// the process). VEMO_NOT_SUPPORTED when the library or its entry is missing.
VEMO_RESULT CreateFfmpegRuntimeComponent(VemoContext* pContext, const wchar_t* id, VemoTrace* pTrace,
                                         VemoComponent** ppComponent);

}  // namespace vemo
