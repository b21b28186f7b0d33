#pragma once

#include <cstdint>
#include <string>

#include "AppSettings.h"
#include "FakeNerinServer.h"
#include "Settings.h"
#include "TempFolder.h"

// What one test's driver settings live in, shared with no other run: a local
// application data folder, a driver folder with the library's folder and the
// profile folder, and names of a status block and a guard of its own.
class SettingsSandbox {
public:
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    // The monitor waits an hour unless a test asks for less.
    Settings::Environment Environment(uint32_t monitorIntervalMs = 3600u * 1000u) const;

    std::string AppData() const { return m_Folder.File("appdata"); }
    std::string ModuleFolder() const { return m_Folder.File("driver/bin/linux64"); }
    std::string ProfileFolder() const { return m_Folder.File("driver/settings"); }
    std::string SettingsFolder() const { return AppData() + "/Quorva/OpenVR/settings"; }
    std::string PairedFile() const { return SettingsFolder() + "/paired_devices.json"; }
    std::string SettingsFile() const { return SettingsFolder() + "/settings.json"; }
    std::string OpenVRPathsFile() const { return AppData() + "/openvr/openvrpaths.vrpath"; }

    const std::string& BlockName() const { return m_BlockName; }
    const std::string& GuardName() const { return m_GuardName; }
    // Provides the guard, free, as the outside program would.
    bool CreateGuard();

private:
    TempFolder m_Folder;
    std::string m_BlockName;
    std::string m_GuardName;
    bool m_GuardCreated = false;
};

// Driver settings on a fake server, with application settings as the server's storage.
struct SettingsRig {
    explicit SettingsRig(const SettingsSandbox& sandbox, bool init = true, bool isDriverProcess = true,
                         uint32_t monitorIntervalMs = 3600u * 1000u);

    vemo::VemoInterfacePtr_T<AppSettings> app;
    vemo::VemoInterfacePtr_T<FakeNerinServer> server;
    vemo::VemoInterfacePtr_T<Settings> settings;
};

void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Sets the file's modification time to the second and nanosecond given.
bool SetModificationTime(const std::string& path, int64_t seconds, int64_t nanoseconds);
