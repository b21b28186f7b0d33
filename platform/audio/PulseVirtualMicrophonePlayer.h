#pragma once

#include <memory>
#include <string>

#include "VirtualMicrophonePlayer.h"

namespace vemo {

// The virtual microphone on the local sound server: a null sink of the given
// name, a source "<sink>_mic" that records its monitor (what desktop
// applications pick as the microphone), and a playback stream into the sink
// fed from a bounded buffer. Both modules go with the player.
class PulseVirtualMicrophonePlayer final : public VirtualMicrophonePlayer {
public:
    static constexpr const char* kDefaultSinkName = "tarnvr_microphone";
    static constexpr int kConnectTimeoutMs = 2000;
    // What waits for the sound server, in milliseconds of audio.
    static constexpr int kBufferedMs = 500;

    // Null when no sound server answers at the address (empty: libpulse's
    // default) or the modules cannot be loaded; the reason is traced once.
    static std::unique_ptr<PulseVirtualMicrophonePlayer> Create(const std::string& serverAddress,
                                                               const std::string& sinkName);
    ~PulseVirtualMicrophonePlayer() override;

    bool SetFormat(int32_t sampleRate, int32_t channelCount, int32_t bytesPerSample) override;
    void SetConnected(bool connected) override;
    size_t Submit(const uint8_t* pData, size_t size) override;

    std::string GetSinkName() const;
    std::string GetSourceName() const;

    struct State;

private:
    explicit PulseVirtualMicrophonePlayer(std::unique_ptr<State> pState);

    std::unique_ptr<State> m_pState;
};

}  // namespace vemo
