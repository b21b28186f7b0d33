#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo::runtime {

// Bounds of what one allocation may ask for; larger requests are refused
// with VEMO_OUT_OF_RANGE before any arithmetic can overflow.
constexpr size_t kMaxBufferSize = size_t{1} << 30;
constexpr int32_t kMaxSurfaceDimension = 16384;
constexpr int32_t kMaxAudioChannels = 64;
constexpr int32_t kMaxAudioSampleRate = 768000;
constexpr int32_t kMaxAudioSamples = 1 << 24;

}  // namespace vemo::runtime
