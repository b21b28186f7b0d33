#pragma once

#include "VemoRuntime.h"

namespace vemo {

// Makes a component on FFmpeg by identifier: the FFmpeg library's own
// ("AudioEncoderFFMPEG", ..., "AV1EncoderFFMPEG") and the runtime's
// ("VemoVideoConverter", "VemoVideoEncoderHmx_AVC", "VemoVideoEncoderHW_HEVC",
// "VemoVideoEncoderHW_AV1"). VEMO_NOT_SUPPORTED for any other identifier,
// VEMO_CODEC_NOT_FOUND when this machine's libavcodec lacks the encoder.
// The component traces through pTrace (may be null).
VEMO_RESULT CreateFfmpegComponent(VemoContext* pContext, const wchar_t* id, VemoTrace* pTrace,
                                  VemoComponent** ppComponent);

}  // namespace vemo
