#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioEndpointApi.h"

namespace vemo {

// A clock that only moves when told to or when someone sleeps on it: a
// capture loop over it runs through seconds of audio in no wall time.
class ManualAudioClock final : public AudioClock {
public:
    explicit ManualAudioClock(int64_t start = 0) : m_Now(start) {}
    int64_t Now() override { return m_Now.load(); }
    void SleepMs(uint32_t milliseconds) override;
    void Advance(int64_t ticks) { m_Now.fetch_add(ticks); }
    void Set(int64_t ticks) { m_Now.store(ticks); }

private:
    std::atomic<int64_t> m_Now;
};

// Endpoints made up by a test or by a run without a sound server: render and
// capture endpoints with their mix formats, scripted packets with flags, a
// tone generator paced by the clock, and injected failures, device loss and
// default-endpoint changes (with their notifications).
class SyntheticAudioEndpointBackend final : public AudioEndpointBackend {
public:
    // One scripted packet. Data shorter than the frames is padded with zeros;
    // a packet with no frames answers "no packet yet" once.
    struct Packet {
        uint32_t frames = 0;
        uint32_t flags = 0;
        std::vector<uint8_t> data;
        // The device position handed out; -1 takes the running count.
        int64_t devicePosition = -1;
    };

    // Calls that can be made to fail.
    enum class Call { CreateEnumerator, EnumCaptureEndpoints, GetDefaultRenderEndpoint, Activate, GetMixFormat,
                      IsFormatSupported, Initialize, Start, GetNextPacketSize, GetBuffer, ReleaseBuffer,
                      GetCurrentPadding, RegisterNotificationClient };

    explicit SyntheticAudioEndpointBackend(AudioClock& clock = GetSystemAudioClock());
    ~SyntheticAudioEndpointBackend() override;

    AudioStatus CreateEnumerator(std::unique_ptr<AudioDeviceEnumerator>* pEnumerator) override;
    AudioClock& Clock() override { return m_Clock; }

    // The first render endpoint added becomes the default.
    void AddRenderEndpoint(const std::wstring& id, const std::wstring& name, const AudioMixFormat& format);
    void AddCaptureEndpoint(const std::wstring& id, const std::wstring& name, const AudioMixFormat& format);
    // Notifies the default change; streams on the old default keep running.
    void SetDefaultRenderEndpoint(const std::wstring& id);
    // The endpoint is gone: its streams answer "device invalidated" and the
    // removal is notified. A removed default render endpoint hands the
    // default to the next render endpoint, if any.
    void RemoveEndpoint(const std::wstring& id);
    // The endpoint's format for streams opened from now on.
    void SetMixFormat(const std::wstring& id, const AudioMixFormat& format);
    // Format answered by IsFormatSupported as closest match when the asked
    // format differs from it; unset means the mix format.
    void SetSupportedFormat(const std::wstring& id, const AudioMixFormat& format);

    // Packets for the endpoint's capture streams, handed out in order before
    // any tone.
    void QueuePacket(const std::wstring& id, Packet packet);
    // From each stream's start, a sine of the frequency and peak on every
    // channel, in packets of packetFrames handed out as the clock passes
    // their end. Float formats get floats, 16-bit PCM gets integers.
    void SetTone(const std::wstring& id, double frequencyHz, double peak, uint32_t packetFrames);

    // The call answers the status until cleared with kAudioOk.
    void SetFailure(Call call, AudioStatus status);

    // Counts for tests.
    int32_t OpenClientCount() const;
    int32_t NotificationClientCount() const;
    uint64_t RenderedSilenceFrames() const;

private:
    struct EndpointState;
    class Enumerator;
    class Client;

    AudioStatus Failure(Call call) const;
    std::shared_ptr<EndpointState> Find(const std::wstring& id) const;
    void Notify(const std::function<void(AudioNotificationClient*)>& notify);

    AudioClock& m_Clock;
    mutable std::mutex m_Lock;  // guards what follows
    std::vector<std::shared_ptr<EndpointState>> m_Endpoints;
    std::wstring m_DefaultRender;
    std::map<Call, AudioStatus> m_Failures;
    std::atomic<int32_t> m_OpenClients{0};
    std::atomic<uint64_t> m_RenderedSilenceFrames{0};
    // Held while clients are called, so none is called after unregistering.
    mutable std::recursive_mutex m_NotifyLock;
    std::vector<AudioNotificationClient*> m_NotificationClients;
};

}  // namespace vemo
