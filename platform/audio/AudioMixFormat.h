#pragma once

#include <cstdint>
#include <string>

namespace vemo {

// The layout of an endpoint's sample stream, in the fields of a wave format
// with its extensible part. Endpoints here always deliver interleaved frames.
struct AudioMixFormat {
    static constexpr uint16_t kTagPcm = 1;
    static constexpr uint16_t kTagIeeeFloat = 3;
    static constexpr uint16_t kTagExtensible = 0xFFFE;

    enum class SubFormat : uint8_t { None, Pcm, IeeeFloat, Other };

    uint16_t formatTag = kTagExtensible;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 48000;
    uint32_t avgBytesPerSec = 48000 * 8;
    uint16_t blockAlign = 8;
    uint16_t bitsPerSample = 32;
    // Only with the extensible tag.
    uint16_t validBitsPerSample = 32;
    uint32_t channelMask = 0;  // speaker bits; 0 when the format names none
    SubFormat subFormat = SubFormat::IeeeFloat;

    bool IsExtensible() const { return formatTag == kTagExtensible; }

    // Interleaved 32-bit float frames of the given shape.
    static AudioMixFormat Float32(uint32_t sampleRate, uint16_t channelCount, uint32_t mask);

    friend bool operator==(const AudioMixFormat&, const AudioMixFormat&) = default;
};

// Speaker bits of a channel mask.
constexpr uint32_t kSpeakerFrontLeft = 0x1;
constexpr uint32_t kSpeakerFrontRight = 0x2;
constexpr uint32_t kSpeakerFrontCenter = 0x4;
constexpr uint32_t kSpeakerLowFrequency = 0x8;
constexpr uint32_t kSpeakerBackLeft = 0x10;
constexpr uint32_t kSpeakerBackRight = 0x20;
constexpr uint32_t kSpeakerFrontLeftOfCenter = 0x40;
constexpr uint32_t kSpeakerFrontRightOfCenter = 0x80;
constexpr uint32_t kSpeakerBackCenter = 0x100;
constexpr uint32_t kSpeakerSideLeft = 0x200;
constexpr uint32_t kSpeakerSideRight = 0x400;

// "Format tag: 65534, channels: 2, bits per sample: 32, ..." for traces.
std::wstring FormatText(const AudioMixFormat& format);

}  // namespace vemo
