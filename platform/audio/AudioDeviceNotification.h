#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "AudioEndpointApi.h"

namespace vemo {

// Notes when the watched endpoint changes state, goes away or stops being the
// default, and tells the source once the change has settled: endpoint
// notifications come in bursts, and re-opening in the middle of one would
// land on an endpoint that is about to change again.
class AudioDeviceNotification final : public AudioNotificationClient {
public:
    static constexpr int64_t kSettleTicks = 2'000'000;  // 200 ms

    explicit AudioDeviceNotification(AudioClock& clock) : m_Clock(clock) {}

    // The endpoint to watch; empty watches none.
    void Watch(const std::wstring& id);

    // True, once, when a change was noted more than kSettleTicks ago; the
    // note is cleared then.
    bool TakeSettledChange();
    // 100 ns ticks of the last change, 0 when none is pending.
    int64_t ChangeTime() const { return m_ChangeTime.load(); }

    // Called on the backend's thread; they only write the time stamp.
    void OnDeviceStateChanged(const std::wstring& id, uint32_t newState) override;
    void OnDeviceAdded(const std::wstring& id) override { (void)id; }
    void OnDeviceRemoved(const std::wstring& id) override;
    void OnDefaultDeviceChanged(const std::wstring& id) override;
    void OnPropertyValueChanged(const std::wstring& id) override { (void)id; }

private:
    bool IsWatched(const std::wstring& id);
    void NoteChange();

    AudioClock& m_Clock;
    std::mutex m_Lock;  // guards m_WatchedId
    std::wstring m_WatchedId;
    std::atomic<int64_t> m_ChangeTime{0};
};

}  // namespace vemo
