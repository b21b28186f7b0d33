#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "NerinServer.h"
#include "OpenVRCmd.h"
#include "OpenVRPaths.h"
#include "PairedDevicesFile.h"
#include "SettingsBase.h"
#include "SettingsFileMonitor.h"
#include "SharedStatusBlock.h"
#include "VemoCriticalSection.h"
#include "VemoPropertyStorageExImpl.h"

// The driver-wide settings: one instance per process. Its properties are the
// driver's public settings; most are forwarded to their owner (the streaming
// server, its video pipeline, the application settings), the rest are held
// here. It also keeps the paired headsets, the shared status block, the
// host's path registry and the settings-file monitor, and answers the
// driver's commands.
//
// Everything runs under the settings lock, which is taken before the status
// block's guard and is held while the server and the application settings
// are called (their own locks come after it).
namespace tarn {
class ManagementServer;
}

class Settings final : public vemo::VemoInterfaceBase,
                       public vemo::VemoPropertyStorageExImpl<vemo::VemoPropertyStorageEx>,
                       public OpenVRCmd,
                       private SettingsBase,
                       private SettingsFileMonitor::Target {
public:
    typedef SettingsFileMonitor FileMonitor;

    // What the settings find outside the process. Tests name their own, so
    // that runs side by side never share a block, a guard or a file.
    struct Environment {
        std::wstring localAppData;
        std::wstring moduleFolder;  // the library's own folder, without a trailing slash
        std::string statusBlockName;
        std::string guardName;
        uint32_t guardTimeoutMs;
        uint32_t monitorIntervalMs;
        // The interface the management server listens on: "*" is every one.
        std::string managementHost = "*";

        static Environment Default();
    };

    static constexpr const char* kStatusBlockName = "/Quorva.OpenVR";
    static constexpr const char* kGuardName = "/Quorva.OpenVR.Guard";
    // Long enough for any writer of 4 KiB; short enough that a dead holder
    // costs the host's thread one stutter, not a hang.
    static constexpr uint32_t kGuardTimeoutMs = 1000;

    // The process-wide instance, made on first use, with a reference for the
    // caller; it lives while someone holds one.
    static vemo::VemoInterfacePtr_T<Settings> GetInstance();

    // An instance of its own (tests); not the process-wide one.
    explicit Settings(const Environment& environment);

    // Keeps the server and the application settings, maps the status block
    // and runs the loaders of the path registry and the paired headsets; true
    // when any of the three succeeded. Later calls answer true at once.
    bool Init(nerin::NerinServer* pServer, AppSettings* pAppSettings, bool isDriverProcess);

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override;
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // Checked here first, then set at the owner, then stored here: the
    // owner's refusal is the answer and nothing is stored. 13 without a server.
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;

    // The status block's record of the streaming headset; a text that cannot
    // be stored leaves the block unchanged.
    void SetActiveHeadset(const std::string& id, const std::string& type);
    void ClearActiveHeadset(bool running);

    // True when a new headset was added (and saved, and pairing mode turned off).
    bool PairHeadset(const std::string& id, const std::string& type);
    bool IsHeadsetPaired(const std::string& id);
    // A file that does not parse keeps the list in memory.
    bool LoadPairedDevices();
    bool SavePairedDevices();
    const std::wstring& GetPairedDevicesPath() const { return m_PairedDevicesPath; }

    bool LoadOpenVRPaths();
    OpenVRPaths GetOpenVRPaths();
    // Reloads the server's settings file, then overlays the headset profile
    // that the application setting "HeadsetProfile" names.
    bool LoadHeadsetProfile();

    VEMO_RESULT Execute(uint32_t cmd, uint32_t numOfInParams, const vemo::VemoVariant* inParams,
                        uint32_t* numOfOutParams, vemo::VemoVariant** outParams) override;
    // Both answer 0. The management server listens only when the application
    // setting "EnableManagementServer" is on; a running one is stopped first.
    VEMO_RESULT StartManagementServer() override;
    VEMO_RESULT StopManagementServer() override;

private:
    ~Settings() override;

    struct Forward;
    static const Forward* FindForward(const wchar_t* name);
    VEMO_RESULT SetAtOwner(const Forward& forward, const vemo::VemoVariant& value, bool* pOwnerFound);
    VEMO_RESULT GetFromOwner(const Forward& forward, vemo::VemoVariant* pValue, bool* pOwnerFound);

    bool CreateStatusBlock();
    std::string ClearedStatusText(bool running) const;
    VEMO_RESULT GetActiveHeadset(uint32_t* pCount, vemo::VemoVariant** ppOut);
    VEMO_RESULT UnpairHeadsets(uint32_t count, const vemo::VemoVariant* pIds);
    VEMO_RESULT ResetPairings();
    VEMO_RESULT GetPairedHeadsets(uint32_t* pCount, vemo::VemoVariant** ppOut);
    VEMO_RESULT SetHeadsetName(uint32_t count, const vemo::VemoVariant* pParams);
    static VEMO_RESULT WriteOutputs(const std::vector<std::string>& values, uint32_t* pCount,
                                    vemo::VemoVariant** ppOut);

    std::wstring HeadsetProfileFolder() const;

    // The monitor's view.
    std::wstring GetSettingsFilePath() override;
    std::wstring GetPairedDevicesFilePath() override { return m_PairedDevicesPath; }
    vemo::VemoSyncBase& GetMonitorLock() override { return m_Lock; }
    void ReloadSettingsFile() override { LoadHeadsetProfile(); }
    void ReloadPairedDevices() override { LoadPairedDevices(); }
    void ClearPairedDevices() override;

    const Environment m_Environment;
    vemo::VemoCriticalSection m_Lock;
    OpenVRPaths m_OpenVRPaths;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    vemo::VemoInterfacePtr_T<AppSettings> m_pAppSettings;
    std::wstring m_PairedDevicesPath;
    PairedHeadsetMap m_PairedHeadsets;
    bool m_IsDriverProcess = false;
    bool m_Initialized = false;
    SharedStatusBlock m_StatusBlock;
    std::unique_ptr<SettingsFileMonitor> m_pFileMonitor;
    // Taken only by the start and stop of the management server, never by
    // its serving thread: that thread takes the settings lock, so the server
    // is stopped outside it.
    std::mutex m_ManagementLock;
    std::shared_ptr<tarn::ManagementServer> m_pManagementServer;
};
