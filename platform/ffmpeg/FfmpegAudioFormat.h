#pragma once

#include <cstdint>

#include "FfmpegHandles.h"
#include "VemoRuntime.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vemo {

// The runtime's sample formats number as libavutil's do.
static_assert(int{VEMO_AUDIO_FORMAT_U8} == int{AV_SAMPLE_FMT_U8} && int{VEMO_AUDIO_FORMAT_FLT} == int{AV_SAMPLE_FMT_FLT} &&
              int{VEMO_AUDIO_FORMAT_FLTP} == int{AV_SAMPLE_FMT_FLTP} && int{VEMO_AUDIO_FORMAT_DBLP} == int{AV_SAMPLE_FMT_DBLP});

constexpr int32_t kMaxAudioChannels = 16;
constexpr int32_t kMaxSampleRate = 384000;
constexpr int64_t kAudioTicksPerSecond = 10000000;  // 100 ns units

inline bool IsKnownSampleFormat(int64_t format) {
    return format >= VEMO_AUDIO_FORMAT_U8 && format <= VEMO_AUDIO_FORMAT_DBLP;
}

// A sample rate and channel count these components take.
inline bool IsValidStreamShape(int64_t sampleRate, int64_t channels) {
    return sampleRate > 0 && sampleRate <= kMaxSampleRate && channels >= 1 && channels <= kMaxAudioChannels;
}

// A speaker mask (the wave format's bits, which libavutil's native order
// shares); 0 takes the usual layout of the channel count.
inline void MakeChannelLayout(int64_t mask, int32_t channels, AVChannelLayout* pLayout) {
    if (mask > 0 && av_popcount64(static_cast<uint64_t>(mask)) == channels) {
        av_channel_layout_from_mask(pLayout, static_cast<uint64_t>(mask));
    } else {
        av_channel_layout_default(pLayout, channels);
    }
}

inline int64_t ChannelMask(const AVChannelLayout& layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(layout.u.mask) : 0;
}

// The speaker mask of the layout MakeChannelLayout makes of these.
inline int64_t ChannelMaskFor(int64_t mask, int32_t channels) {
    AVChannelLayout layout{};
    MakeChannelLayout(mask, channels, &layout);
    const int64_t result = ChannelMask(layout);
    av_channel_layout_uninit(&layout);
    return result;
}

// The plane pointers of an audio buffer: one for interleaved samples, one per
// channel (back to back, each of the buffer's sample count) for planar ones.
inline int PlanesOf(VemoAudioBuffer* pBuffer, uint8_t** planes, int maxPlanes) {
    auto* pBase = static_cast<uint8_t*>(pBuffer->GetNative());
    const VEMO_AUDIO_FORMAT format = pBuffer->GetSampleFormat();
    if (!VemoAudioFormatIsPlanar(format)) {
        planes[0] = pBase;
        return 1;
    }
    const int count = pBuffer->GetChannelCount();
    if (count > maxPlanes) {
        return 0;
    }
    const size_t planeBytes = pBuffer->GetSize() / static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        planes[i] = pBase + planeBytes * static_cast<size_t>(i);
    }
    return count;
}

}  // namespace vemo
