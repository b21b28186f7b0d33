/*
 * Measures what has been played into the virtual microphone inputs of an already loaded audio
 * runtime library. Open takes a handle to that library and asks its factory for a manager; Read
 * then walks the manager's inputs, adding up bytes and analysing the first input's 16-bit samples.
 * The handle and manager are held until the destructor, and Read returns an all-zero reading while
 * there is no manager.
 */
#include "MicrophoneTap.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "VemoRuntime.h"

namespace {

constexpr uint64_t kFrameworkVersion = 0x0001000400210000ull;
constexpr size_t kReadBytes = 1 << 16;

}  // namespace

bool MicrophoneTap::Open(const std::string& driverFolder) {
    const std::string library = driverFolder + "/bin/linux64/libvemort64.so";
    // Only the instance the driver loaded: its inputs are the driver's.
    m_pLibrary = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // RTLD_NOLOAD gives null for a library that is not yet in the process, yet on success it still
    // takes a reference, which the destructor's dlclose gives back.
    if (m_pLibrary == nullptr) {
        return false;
    }
    const auto create = reinterpret_cast<VemoCreateVirtualAudioManager_Fn>(
        dlsym(m_pLibrary, VEMO_CREATE_VIRTUAL_AUDIO_MANAGER_FUNCTION_NAME));
    return create != nullptr && create(kFrameworkVersion, nullptr, &m_pManager) == VEMO_OK && m_pManager != nullptr;
}

MicrophoneTap::~MicrophoneTap() {
    // The manager goes first, because its code lives in the library that dlclose may unmap.
    if (m_pManager != nullptr) {
        m_pManager->Release();
    }
    if (m_pLibrary != nullptr) {
        dlclose(m_pLibrary);
    }
}

MicrophoneTap::Reading MicrophoneTap::Read() {
    Reading reading;
    if (m_pManager == nullptr) {
        return reading;
    }
    reading.inputs = m_pManager->GetInputCount();
    for (size_t i = 0; i < reading.inputs; ++i) {
        vemo::VirtualAudioInput* pInput = nullptr;
        if (m_pManager->GetInputAt(i, &pInput) != VEMO_OK || pInput == nullptr) {
            continue;
        }
        vemo::VirtualAudioInputTap* pTap = nullptr;
        if (pInput->QueryInterface(vemo::VirtualAudioInputTap::IID(), reinterpret_cast<void**>(&pTap)) == VEMO_OK &&
            pTap != nullptr) {
            reading.submittedBytes += pTap->GetSubmittedBytes();
            vemo::VemoVirtualAudioFormat format{};
            if (i == 0 && pInput->GetFormat(&format) == VEMO_OK && format.bytesPerSample == 2 &&
                format.channelCount > 0 && format.sampleRate > 0) {
                reading.sampleRate = format.sampleRate;
                reading.channels = format.channelCount;
                m_Buffer.resize(kReadBytes);
                size_t read = 0;
                pTap->ReadSamples(m_Buffer.data(), m_Buffer.size(), &read);
                // A frame is one 2-byte sample per channel, so stereo has a stride of 4; the
                // division below drops an incomplete last frame.
                const size_t stride = static_cast<size_t>(format.channelCount) * 2;
                const size_t frames = read / stride;
                size_t crossings = 0;
                int16_t previous = 0;
                int32_t peak = 0;
                for (size_t f = 0; f < frames; ++f) {
                    const auto sample =
                        static_cast<int16_t>(m_Buffer[f * stride] | (m_Buffer[f * stride + 1] << 8));
                    // Widening to 32 bits lets -32768 become 32768, a peak of exactly 1.0.
                    peak = std::max<int32_t>(peak, std::abs(static_cast<int32_t>(sample)));
                    // The first sample has no predecessor, and zero counts as positive.
                    if (f > 0 && ((previous < 0) != (sample < 0))) {
                        ++crossings;
                    }
                    previous = sample;
                }
                if (frames > 0) {
                    // A tone crosses zero twice a cycle: 880 crossings in 48000 frames at 48000 Hz
                    // give 440 Hz.
                    reading.toneHz = static_cast<double>(crossings) / 2.0 * format.sampleRate /
                                     static_cast<double>(frames);
                    reading.peak = peak / 32768.0;
                }
            }
            pTap->Release();
        }
        pInput->Release();
    }
    return reading;
}
