/*
 * Turns endpoint notifications into a single time stamp that the source polls. Notifications
 * arrive on the backend's thread and stamp the clock when they concern the watched id;
 * TakeSettledChange later consumes the stamp. The id is guarded by the lock, while the stamp is
 * atomic and read without it.
 */
#include "AudioDeviceNotification.h"

#include <algorithm>

#include "TraceAdapter.h"

namespace vemo {

namespace {
constexpr const wchar_t* kScope = L"WASAPISource";
}

void AudioDeviceNotification::Watch(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_WatchedId = id;
    m_ChangeTime.store(0);
}

bool AudioDeviceNotification::TakeSettledChange() {
    const int64_t changeTime = m_ChangeTime.load();
    // Each new change overwrites the stamp, so a burst restarts the wait. A change at tick 1,000
    // is reported from tick 2,001,001 on.
    if (changeTime == 0 || m_Clock.Now() - changeTime <= kSettleTicks) {
        return false;
    }
    // A change noted meanwhile stays pending for the re-opened source.
    int64_t expected = changeTime;
    m_ChangeTime.compare_exchange_strong(expected, 0);
    return true;
}

bool AudioDeviceNotification::IsWatched(const std::wstring& id) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return !m_WatchedId.empty() && id == m_WatchedId;
}

void AudioDeviceNotification::NoteChange() {
    // 0 means "none": a clock that starts at 0 must not lose a change made then.
    m_ChangeTime.store(std::max<int64_t>(m_Clock.Now(), 1));
}

void AudioDeviceNotification::OnDeviceStateChanged(const std::wstring& id, uint32_t newState) {
    (void)newState;
    if (IsWatched(id)) {
        VEMO_TRACE_I(kScope, L"OnDeviceStateChanged %s", id.c_str());
        NoteChange();
    }
}

void AudioDeviceNotification::OnDeviceRemoved(const std::wstring& id) {
    if (IsWatched(id)) {
        VEMO_TRACE_I(kScope, L"OnDeviceRemoved %s", id.c_str());
        NoteChange();
    }
}

void AudioDeviceNotification::OnDefaultDeviceChanged(const std::wstring& id) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // An empty new id means no default is left, which is not noted as a change.
        changed = !m_WatchedId.empty() && !id.empty() && id != m_WatchedId;
    }
    if (changed) {
        VEMO_TRACE_I(kScope, L"OnDefaultDeviceChanged %s", id.c_str());
        NoteChange();
    }
}

}  // namespace vemo
