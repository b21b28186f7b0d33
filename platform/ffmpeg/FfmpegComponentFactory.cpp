/*
 * Turns an identifier into a new component. Video encoders are looked up in a table by name and
 * backend, while the converter and the audio components are matched one by one. The set decides
 * which names count: it selects the backend for the table search and then which of the remaining
 * names are compared.
 */
#include "FfmpegComponentFactory.h"

#include <new>
#include <string_view>

#include "AudioConverterComponent.h"
#include "AudioDecoderComponent.h"
#include "AudioEncoderComponent.h"
#include "VideoConverterComponent.h"
#include "VideoEncoderComponent.h"

namespace vemo {

namespace {

struct VideoEncoderId {
    const wchar_t* id;
    VideoCodecKind codec;
    VideoEncoderBackend backend;
};

// Each codec stands here twice, once under a software identifier and once under a hardware-first
// one.
constexpr VideoEncoderId kVideoEncoders[] = {
    {VEMO_FFMPEG_H264_ENCODER, VideoCodecKind::AVC, VideoEncoderBackend::Software},
    {VEMO_FFMPEG_HEVC_ENCODER, VideoCodecKind::HEVC, VideoEncoderBackend::Software},
    {VEMO_FFMPEG_AV1_ENCODER, VideoCodecKind::AV1, VideoEncoderBackend::Software},
    {VEMO_VIDEO_ENCODER_AVC, VideoCodecKind::AVC, VideoEncoderBackend::HardwareFirst},
    {VEMO_VIDEO_ENCODER_HEVC, VideoCodecKind::HEVC, VideoEncoderBackend::HardwareFirst},
    {VEMO_VIDEO_ENCODER_AV1, VideoCodecKind::AV1, VideoEncoderBackend::HardwareFirst},
};

template <class T, class... Args>
VEMO_RESULT Make(VemoComponent** ppComponent, Args&&... args) {
    // The nothrow form turns a failed allocation into a null pointer, so it is reported as a
    // result code and not thrown at the caller.
    T* pComponent = new (std::nothrow) T(std::forward<Args>(args)...);
    if (pComponent == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return VemoCreateAcquired(pComponent, ppComponent);
}

}  // namespace

VEMO_RESULT CreateFfmpegComponent(FfmpegComponentSet set, VemoContext* pContext, const wchar_t* id,
                                  VemoTrace* pTrace, VemoComponent** ppComponent) {
    if (pContext == nullptr || id == nullptr || ppComponent == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppComponent = nullptr;
    // A view makes the comparisons below go by the characters; two wchar_t pointers would compare
    // by address.
    const std::wstring_view name(id);
    const VideoEncoderBackend backend =
        set == FfmpegComponentSet::Runtime ? VideoEncoderBackend::HardwareFirst : VideoEncoderBackend::Software;
    for (const VideoEncoderId& entry : kVideoEncoders) {
        // Both must match: a hardware-first name asked of ComponentLibrary passes through the
        // whole table and ends in VEMO_NOT_SUPPORTED.
        if (name == entry.id && entry.backend == backend) {
            // This asks for the software encoder even when the backend is HardwareFirst, because
            // that is what opening falls back to.
            if (!FfmpegVideoEncoder::IsAvailable(entry.codec)) {
                return VEMO_CODEC_NOT_FOUND;
            }
            // The component gets the table's own identifier string, which lives as long as the
            // program, and not the caller's pointer.
            return Make<VideoEncoderComponent>(ppComponent, pContext, pTrace, entry.id, entry.codec, entry.backend);
        }
    }
    if (set == FfmpegComponentSet::Runtime) {
        if (name == VEMO_VIDEO_CONVERTER) {
            return Make<VideoConverterComponent>(ppComponent, pContext, pTrace);
        }
        return VEMO_NOT_SUPPORTED;
    }
    if (name == VEMO_FFMPEG_AUDIO_ENCODER) {
        return Make<AudioEncoderComponent>(ppComponent, pContext, pTrace);
    }
    if (name == VEMO_FFMPEG_AUDIO_DECODER) {
        return Make<AudioDecoderComponent>(ppComponent, pContext, pTrace);
    }
    if (name == VEMO_FFMPEG_AUDIO_CONVERTER) {
        return Make<AudioConverterComponent>(ppComponent, pContext, pTrace);
    }
    return VEMO_NOT_SUPPORTED;
}

}  // namespace vemo
