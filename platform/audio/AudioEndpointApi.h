#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioMixFormat.h"

// The audio endpoint seam: the calls the WASAPI source makes on the system's
// audio stack, with its status codes, buffer flags and notifications. A
// backend (the synthetic one, the local sound server) implements them; the
// source above holds all the policy.
namespace vemo {

// Status of an endpoint call, in the stack's own numbering: 0 success, 1 "not
// quite" (a format answered with a closest match), high bit set a failure.
typedef uint32_t AudioStatus;
constexpr AudioStatus kAudioOk = 0;
constexpr AudioStatus kAudioFalse = 1;
constexpr AudioStatus kAudioFail = 0x80004005;
constexpr AudioStatus kAudioNotFound = 0x80070490;
constexpr AudioStatus kAudioNotInitialized = 0x88890001;
constexpr AudioStatus kAudioDeviceInvalidated = 0x88890004;
constexpr AudioStatus kAudioUnsupportedFormat = 0x88890008;
constexpr AudioStatus kAudioServiceNotRunning = 0x88890010;

inline bool AudioFailed(AudioStatus status) { return (status & 0x80000000u) != 0; }

// Flags of one captured packet.
constexpr uint32_t kAudioBufferDiscontinuity = 0x1;
constexpr uint32_t kAudioBufferSilent = 0x2;
constexpr uint32_t kAudioBufferTimestampError = 0x4;
// Stream flag of Initialize: capture what a render endpoint plays.
constexpr uint32_t kAudioStreamLoopback = 0x20000;

// Endpoint states as the notifications report them.
constexpr uint32_t kAudioEndpointActive = 0x1;
constexpr uint32_t kAudioEndpointUnplugged = 0x8;

// Time for the source: 100 ns ticks and a sleep. Tests give a fake one whose
// sleep moves its time on, so that a run of packets costs no wall time.
class AudioClock {
public:
    virtual ~AudioClock() = default;
    virtual int64_t Now() = 0;
    virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The monotonic clock of the framework and a real sleep.
AudioClock& GetSystemAudioClock();

struct AudioEndpoint {
    std::wstring id;            // stable while the endpoint exists
    std::wstring friendlyName;  // shown to the user
};

// Endpoint changes, delivered on the backend's own thread. A client is not
// called after UnregisterNotificationClient has returned.
class AudioNotificationClient {
public:
    virtual void OnDeviceStateChanged(const std::wstring& id, uint32_t newState) = 0;
    virtual void OnDeviceAdded(const std::wstring& id) = 0;
    virtual void OnDeviceRemoved(const std::wstring& id) = 0;
    // The default render endpoint is now `id` (empty when there is none).
    virtual void OnDefaultDeviceChanged(const std::wstring& id) = 0;
    virtual void OnPropertyValueChanged(const std::wstring& id) = 0;

protected:
    ~AudioNotificationClient() = default;
};

// One stream on an endpoint. Initialized with the loopback flag on a render
// endpoint it captures what plays there; without it a render endpoint plays
// and a capture endpoint records.
class AudioClient {
public:
    virtual ~AudioClient() = default;

    virtual AudioStatus GetMixFormat(AudioMixFormat* pFormat) = 0;
    // kAudioOk when supported as is; kAudioFalse with the closest match it
    // takes instead; kAudioUnsupportedFormat when nothing near is taken.
    virtual AudioStatus IsFormatSupported(const AudioMixFormat& format, AudioMixFormat* pClosest) = 0;
    virtual AudioStatus Initialize(uint32_t streamFlags, int64_t bufferDurationTicks, const AudioMixFormat& format) = 0;
    virtual AudioStatus GetBufferSize(uint32_t* pFrames) = 0;
    virtual AudioStatus Start() = 0;
    virtual AudioStatus Stop() = 0;

    // Capture side. A packet handed out by GetBuffer stays valid until
    // ReleaseBuffer.
    virtual AudioStatus GetNextPacketSize(uint32_t* pFrames) = 0;
    virtual AudioStatus GetBuffer(uint8_t** ppData, uint32_t* pFrames, uint32_t* pFlags, uint64_t* pDevicePosition,
                                  uint64_t* pCounterPosition) = 0;
    virtual AudioStatus ReleaseBuffer(uint32_t frames) = 0;

    // Render side.
    virtual AudioStatus GetCurrentPadding(uint32_t* pFrames) = 0;
    virtual AudioStatus GetRenderBuffer(uint32_t frames, uint8_t** ppData) = 0;
    virtual AudioStatus ReleaseRenderBuffer(uint32_t frames, uint32_t flags) = 0;
};

// The endpoints of the system's audio stack.
class AudioDeviceEnumerator {
public:
    virtual ~AudioDeviceEnumerator() = default;

    // The active capture endpoints, in a stable order.
    virtual AudioStatus EnumCaptureEndpoints(std::vector<AudioEndpoint>* pEndpoints) = 0;
    virtual AudioStatus GetDefaultRenderEndpoint(AudioEndpoint* pEndpoint) = 0;
    virtual AudioStatus Activate(const AudioEndpoint& endpoint, std::unique_ptr<AudioClient>* pClient) = 0;
    virtual AudioStatus RegisterNotificationClient(AudioNotificationClient* pClient) = 0;
    virtual AudioStatus UnregisterNotificationClient(AudioNotificationClient* pClient) = 0;
};

// Where a source gets its enumerator and its time.
class AudioEndpointBackend {
public:
    virtual ~AudioEndpointBackend() = default;
    virtual AudioStatus CreateEnumerator(std::unique_ptr<AudioDeviceEnumerator>* pEnumerator) = 0;
    virtual AudioClock& Clock() = 0;
};

}  // namespace vemo
