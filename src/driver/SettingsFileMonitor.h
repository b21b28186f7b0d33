#pragma once

#include <cstdint>
#include <string>

#include "VemoEvent.h"
#include "VemoSyncBase.h"
#include "VemoThread.h"

// Reloads the settings file and the paired-devices file when they change on
// disk: a modification time that differs (to the nanosecond) from the one
// last seen, a paired file that was seen and is gone. Each pass runs under
// the target's lock; between passes the thread waits on its stop event, so
// a stop is taken at once.
class SettingsFileMonitor : public vemo::VemoThread {
public:
    // What the monitor watches and what it calls.
    class Target {
    public:
        virtual std::wstring GetSettingsFilePath() = 0;
        virtual std::wstring GetPairedDevicesFilePath() = 0;
        virtual vemo::VemoSyncBase& GetMonitorLock() = 0;
        virtual void ReloadSettingsFile() = 0;
        virtual void ReloadPairedDevices() = 0;
        virtual void ClearPairedDevices() = 0;

    protected:
        ~Target() = default;
    };

    static constexpr uint32_t kDefaultIntervalMs = 1000;

    // Nanoseconds since 1970 of a file's last change; false when it does not exist.
    typedef bool (*ModificationTimeFn)(const std::wstring& path, int64_t* pNanoseconds);
    static bool ReadModificationTime(const std::wstring& path, int64_t* pNanoseconds);

    explicit SettingsFileMonitor(Target& target, uint32_t intervalMs = kDefaultIntervalMs,
                                 ModificationTimeFn modificationTime = &ReadModificationTime);

    // Takes the files' present times as the ones seen; Start does this first.
    void Begin();
    // One pass.
    void Check();

    bool Start() override;
    void Run() override;
    bool RequestStop() override;

private:
    struct Seen {
        bool present = false;
        int64_t time = 0;
    };

    Target& m_Target;
    const uint32_t m_IntervalMs;
    const ModificationTimeFn m_ModificationTime;
    vemo::VemoEvent m_StopEvent{true, false};
    std::wstring m_SettingsPath;
    std::wstring m_PairedPath;
    Seen m_Settings;
    Seen m_Paired;
};
