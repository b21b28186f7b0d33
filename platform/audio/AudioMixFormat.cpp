/*
 * Builds interleaved float formats with consistent derived fields, and renders a format as text
 * for traces.
 */
#include "AudioMixFormat.h"

namespace vemo {

AudioMixFormat AudioMixFormat::Float32(uint32_t sampleRate, uint16_t channelCount, uint32_t mask) {
    AudioMixFormat format;
    format.formatTag = kTagExtensible;
    format.channels = channelCount;
    format.samplesPerSec = sampleRate;
    format.bitsPerSample = 32;
    format.validBitsPerSample = 32;
    // A float sample takes 4 bytes, so stereo gives 8 bytes per frame, and 48,000 Hz then gives
    // 384,000 bytes per second. blockAlign must be set first because the byte rate uses it.
    format.blockAlign = static_cast<uint16_t>(channelCount * 4);
    format.avgBytesPerSec = sampleRate * format.blockAlign;
    format.channelMask = mask;
    format.subFormat = SubFormat::IeeeFloat;
    return format;
}

std::wstring FormatText(const AudioMixFormat& format) {
    return L"Format tag: " + std::to_wstring(format.formatTag) + L", channels: " + std::to_wstring(format.channels) +
           L", bits per sample: " + std::to_wstring(format.bitsPerSample) + L", samples per sec: " +
           std::to_wstring(format.samplesPerSec) + L", block align: " + std::to_wstring(format.blockAlign) +
           L", avg bytes/sec: " + std::to_wstring(format.avgBytesPerSec);
}

}  // namespace vemo
