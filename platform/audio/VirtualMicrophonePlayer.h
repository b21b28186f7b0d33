#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo {

// Where the virtual microphone's samples are played so that desktop
// applications can record them (a sound server's null sink). Every call is
// quick and never waits for the sound server.
class VirtualMicrophonePlayer {
public:
    virtual ~VirtualMicrophonePlayer() = default;

    // Interleaved samples of this rate, channel count and sample size (1 U8,
    // 2 S16, 4 float, 8 double) follow; false when the format cannot play.
    virtual bool SetFormat(int32_t sampleRate, int32_t channelCount, int32_t bytesPerSample) = 0;
    virtual void SetConnected(bool connected) = 0;
    // Takes whole frames of the set format; when the sound server falls
    // behind, the oldest waiting samples go. Returns the bytes dropped.
    virtual size_t Submit(const uint8_t* pData, size_t size) = 0;
};

}  // namespace vemo
