#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vemo {
class VirtualAudioManager;
}

// The host's ear on the driver's virtual microphone: finds the inputs of the
// runtime library the driver loaded and reads what was played into them.
class MicrophoneTap {
public:
    struct Reading {
        size_t inputs = 0;
        uint64_t submittedBytes = 0;  // of every input, since it was made
        int32_t sampleRate = 0;       // of the first input
        int32_t channels = 0;
        // Of the 16-bit samples read since the last reading (first channel):
        // zero crossings per second, halved, and the peak of full scale.
        double toneHz = 0;
        double peak = 0;
    };

    // The runtime library as the driver loaded it; false when it is not loaded.
    bool Open(const std::string& driverFolder);
    ~MicrophoneTap();
    Reading Read();

private:
    vemo::VirtualAudioManager* m_pManager = nullptr;
    void* m_pLibrary = nullptr;
    std::vector<uint8_t> m_Buffer;
};
