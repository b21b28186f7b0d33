#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "D3D11StandIn.h"
#include "FakeVRHost.h"
#include "VRDriverInterfaces.h"

// What a host's server process does with a driver folder before it renders:
// loads the driver library and takes its provider from the factory, starts it
// on the recording host, activates the devices it announces, opens the
// headset's swap texture sets on a device of its own and makes a sync
// texture. Each step reports its failure on stderr and answers false.
class StandInHost {
public:
    struct EyeSet {
        vr::SharedTextureHandle_t handles[3] = {0, 0, 0};
        ID3D11Texture2D* textures[3] = {nullptr, nullptr, nullptr};
    };
    using DeviceAdded = std::function<void(const FakeVRHost::Device& device, vr::EVRInitError activated)>;

    StandInHost() = default;
    ~StandInHost() { Close(); }
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    bool Load(const std::string& driverFolder);
    // The Direct3D 11 device and the provider's Init.
    bool Init();
    // Every announced device, told to `added` as it is activated; the headset
    // is the one with direct mode.
    bool ActivateDevices(const DeviceAdded& added = nullptr);
    bool OpenSets(uint32_t width, uint32_t height);
    // The shared handle of a 4x4 texture with a keyed mutex; 0 when it fails.
    vr::SharedTextureHandle_t MakeSyncTexture();
    // Swap texture sets, textures, devices and the provider; the library
    // stays loaded, as a host never unloads a driver it ran.
    void Close();

    FakeVRHost& Recorder() { return m_Host; }
    vr::IServerTrackedDeviceProvider* Provider() { return m_pProvider; }
    vr::IVRDriverDirectModeComponent* Direct() { return m_pDirect; }
    uint32_t HeadsetId() const { return m_HeadsetId; }
    EyeSet& Eye(int eye) { return m_Eyes[eye]; }
    ID3D11Texture2D* SyncTexture() { return m_pSyncTexture; }
    const std::string& LibraryPath() const { return m_LibraryPath; }

private:
    FakeVRHost m_Host;
    std::string m_LibraryPath;
    void* m_pLibrary = nullptr;
    vr::IServerTrackedDeviceProvider* m_pProvider = nullptr;
    vr::IVRDriverDirectModeComponent* m_pDirect = nullptr;
    uint32_t m_HeadsetId = 0;
    ID3D11Device* m_pDevice = nullptr;
    ID3D11Texture2D* m_pSyncTexture = nullptr;
    EyeSet m_Eyes[2];
};
