#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioDeviceNotification.h"
#include "AudioEndpointApi.h"
#include "VemoResult.h"

namespace vemo {

// The audio capture's view of the system's audio endpoints: the loopback of
// the default render endpoint, kept running by a silent render stream on it,
// or a capture endpoint chosen by index; one packet at a time with its flags
// and position. When the watched endpoint changes, it closes itself once the
// change has settled and answers 13, so that its owner re-opens on whatever
// endpoint is current then. Used from one thread at a time (the capture's
// polling thread or its owner under the owner's lock).
class VemoWASAPISourceImpl {
public:
    // Results of CaptureOnePacket besides VEMO_OK and VEMO_FAIL.
    static constexpr VEMO_RESULT kNotInitialized = VEMO_NOT_INITIALIZED;
    static constexpr int64_t kCaptureBufferTicks = 500'000;         // 50 ms
    static constexpr int64_t kSilenceBufferTicks = 5'000'000;       // 500 ms
    static constexpr uint32_t kEmptyPacketSleepMs = 20;
    static constexpr int kPacketTries = 2;

    explicit VemoWASAPISourceImpl(std::shared_ptr<AudioEndpointBackend> pBackend);
    ~VemoWASAPISourceImpl();
    VemoWASAPISourceImpl(const VemoWASAPISourceImpl&) = delete;
    VemoWASAPISourceImpl& operator=(const VemoWASAPISourceImpl&) = delete;

    // Makes the endpoint enumerator; the opens make it when it is missing.
    VEMO_RESULT CreateEnumerator();
    VEMO_RESULT OpenCaptureEndpoint(int64_t index, int64_t bufferDurationTicks);
    VEMO_RESULT OpenLoopback(int64_t bufferDurationTicks);

    // One packet: data (null for silence), frames, device position (-1 after
    // a time-stamp error) and the discontinuity flag. 0 with or without a
    // packet, 1 on failure, 13 when the source is (no longer) open.
    VEMO_RESULT CaptureOnePacket(uint8_t** ppData, uint32_t* pFrames, int64_t* pPosition, bool* pDiscontinuity);
    // Gives the packet of the last CaptureOnePacket back.
    VEMO_RESULT CaptureOnePacketDone();

    // Friendly names of the active capture endpoints.
    VEMO_RESULT GetCaptureEndpointNames(std::vector<std::wstring>* pNames);

    const AudioMixFormat& GetMixFormat() const { return m_MixFormat; }
    uint32_t GetBufferFrameCount() const { return m_BufferFrameCount; }
    bool IsOpen() const { return m_pCaptureClient != nullptr; }

    void Terminate();

private:
    VEMO_RESULT SettleFormat(AudioClient& client, AudioMixFormat* pFormat);
    VEMO_RESULT OpenSilenceRenderer();
    void RenderSilence();

    std::shared_ptr<AudioEndpointBackend> m_pBackend;
    AudioClock& m_Clock;
    std::unique_ptr<AudioDeviceEnumerator> m_pEnumerator;
    AudioEndpoint m_Endpoint;
    std::unique_ptr<AudioClient> m_pCaptureClient;
    std::unique_ptr<AudioClient> m_pSilenceClient;
    AudioMixFormat m_MixFormat;
    uint32_t m_BufferFrameCount = 0;
    uint32_t m_SilenceBufferFrames = 0;
    uint32_t m_HeldFrames = 0;
    bool m_bSilenceRunning = false;
    bool m_bNotificationRegistered = false;
    AudioDeviceNotification m_Notification;
};

}  // namespace vemo
