#pragma once

#include "VemoRuntime.h"

namespace vemo {

// Which identifiers a caller may ask for.
enum class FfmpegComponentSet {
    // "AudioEncoderFFMPEG", "AudioDecoderFFMPEG", "AudioConverterFFMPEG",
    // "H264EncoderFFMPEG", "HEVCEncoderFFMPEG", "AV1EncoderFFMPEG"
    ComponentLibrary,
    // "VemoVideoConverter", "VemoVideoEncoderHmx_AVC", "VemoVideoEncoderHW_HEVC",
    // "VemoVideoEncoderHW_AV1": the runtime's own, VAAPI first for encoders
    Runtime,
};

// Makes a component on FFmpeg by identifier. VEMO_NOT_SUPPORTED for an
// identifier outside the set, VEMO_CODEC_NOT_FOUND when this machine's
// libavcodec lacks the encoder. The component traces through pTrace (may be
// null).
VEMO_RESULT CreateFfmpegComponent(FfmpegComponentSet set, VemoContext* pContext, const wchar_t* id,
                                  VemoTrace* pTrace, VemoComponent** ppComponent);

}  // namespace vemo
