#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VemoRuntime.h"

namespace vemo::runtime {

// Where a virtual microphone's samples are played for the desktop (a sound
// server's null sink). An input without one only records.
class VirtualAudioSink {
public:
    virtual ~VirtualAudioSink() = default;

    virtual void OnFormat(const VemoVirtualAudioFormat& format) = 0;
    virtual void OnStatus(VEMO_VIRTUAL_AUDIO_STATUS status) = 0;
    // Must not block: called on the thread that submits.
    virtual void OnSamples(const uint8_t* pData, size_t size) = 0;
};

// The sink for a new input; none yet.
std::unique_ptr<VirtualAudioSink> CreateVirtualAudioSink();

}  // namespace vemo::runtime
