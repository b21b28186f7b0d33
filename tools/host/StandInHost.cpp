/*
 * Brings a driver up in stages and takes it down again. Load yields the provider, Init the
 * Direct3D device and a started provider, and ActivateDevices the headset's direct mode component;
 * OpenSets needs that component and the device, while MakeSyncTexture needs only the device. The
 * results are kept in members, so a stage that fails halfway leaves what it made for Close to
 * release.
 */
#include "StandInHost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

bool StandInHost::Load(const std::string& driverFolder) {
    if (!std::filesystem::exists(driverFolder + "/driver.vrdrivermanifest")) {
        std::fprintf(stderr, "no driver.vrdrivermanifest in %s\n", driverFolder.c_str());
        return false;
    }
    m_LibraryPath = driverFolder + "/bin/linux64/driver_tarnvr.so";
    m_pLibrary = dlopen(m_LibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pLibrary == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", m_LibraryPath.c_str(), dlerror());
        return false;
    }
    using Factory = void* (*)(const char*, int*);
    const auto factory = reinterpret_cast<Factory>(dlsym(m_pLibrary, "HmdDriverFactory"));
    if (factory == nullptr) {
        std::fprintf(stderr, "%s has no HmdDriverFactory\n", m_LibraryPath.c_str());
        return false;
    }
    // Stays -1 in the message below if the factory gives no provider and sets no code.
    int code = -1;
    m_pProvider = static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, &code));
    if (m_pProvider == nullptr) {
        std::fprintf(stderr, "the driver gave no provider (%d)\n", code);
        return false;
    }
    return true;
}

bool StandInHost::Init() {
    if (D3D11CreateStandInDevice(&m_pDevice) != S_OK) {
        std::fprintf(stderr, "no Direct3D 11 device\n");
        return false;
    }
    const vr::EVRInitError init = m_pProvider->Init(m_Host.Context());
    if (init != vr::VRInitError_None) {
        std::fprintf(stderr, "the provider's Init failed (%d)\n", static_cast<int>(init));
        // Without a provider, Close skips both the deactivation of devices and Cleanup for a
        // driver that did not start.
        m_pProvider = nullptr;
        return false;
    }
    return true;
}

bool StandInHost::ActivateDevices(const DeviceAdded& added) {
    vr::ITrackedDeviceServerDriver* pHeadset = nullptr;
    for (const FakeVRHost::Device& device : m_Host.Devices()) {
        // A failed activation does not end the loop; its code is only handed to the callback,
        // which may be empty.
        const vr::EVRInitError activated = m_Host.ActivateDevice(device.serial);
        if (added) {
            added(device, activated);
        }
        // If several headsets are announced, the last one is used.
        if (device.deviceClass == vr::TrackedDeviceClass_HMD) {
            pHeadset = device.pDriver;
            m_HeadsetId = device.objectId;
        }
    }
    m_pDirect = pHeadset ? static_cast<vr::IVRDriverDirectModeComponent*>(
                               pHeadset->GetComponent(vr::IVRDriverDirectModeComponent_Version))
                         : nullptr;
    if (m_pDirect == nullptr) {
        std::fprintf(stderr, "the driver announced no headset with direct mode\n");
        return false;
    }
    return true;
}

bool StandInHost::OpenSets(uint32_t width, uint32_t height) {
    const vr::SwapTextureSetDesc_t desc{width, height, DXGI_FORMAT_R8G8B8A8_UNORM, 1};
    for (EyeSet& eye : m_Eyes) {
        // The sets are created under this process's id, the same id by which Close has them all
        // destroyed.
        m_pDirect->CreateSwapTextureSet(static_cast<uint32_t>(getpid()), &desc, &eye.handles);
        for (int i = 0; i < 3; ++i) {
            // No result is taken from CreateSwapTextureSet, so a zero handle is what shows that it
            // failed. Each of the three handles is then opened on this host's own device, which
            // gives a texture reference to release later.
            if (eye.handles[i] == 0 ||
                m_pDevice->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t{eye.handles[i]}),
                                              ID3D11Texture2D::IID(),
                                              reinterpret_cast<void**>(&eye.textures[i])) != S_OK) {
                std::fprintf(stderr, "the driver made no swap texture set\n");
                return false;
            }
        }
    }
    return true;
}

vr::SharedTextureHandle_t StandInHost::MakeSyncTexture() {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    if (m_pDevice->CreateTexture2D(&desc, nullptr, &m_pSyncTexture) != S_OK) {
        std::fprintf(stderr, "no sync texture\n");
        return 0;
    }
    IDXGIResource* pResource = nullptr;
    HANDLE handle = nullptr;
    // The handle stays null if the query fails, so the caller gets 0. Only the interface reference
    // is released here; m_pSyncTexture keeps the texture itself alive while the handle is in use.
    if (m_pSyncTexture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&pResource)) == S_OK) {
        pResource->GetSharedHandle(&handle);
        pResource->Release();
    }
    return reinterpret_cast<uintptr_t>(handle);
}

// Each pointer is cleared once it is released, so a second call, such as the destructor's after an
// explicit Close, finds nothing left to do.
void StandInHost::Close() {
    // The driver's sets are destroyed while the provider still runs, since the component belongs
    // to one of its devices.
    if (m_pDirect != nullptr) {
        m_pDirect->DestroyAllSwapTextureSets(static_cast<uint32_t>(getpid()));
        m_pDirect = nullptr;
    }
    for (EyeSet& eye : m_Eyes) {
        for (ID3D11Texture2D*& pTexture : eye.textures) {
            if (pTexture != nullptr) {
                pTexture->Release();
                pTexture = nullptr;
            }
        }
    }
    if (m_pSyncTexture != nullptr) {
        m_pSyncTexture->Release();
        m_pSyncTexture = nullptr;
    }
    if (m_pProvider != nullptr) {
        // Devices are deactivated before Cleanup, while the driver still has its state.
        for (const FakeVRHost::Device& device : m_Host.Devices()) {
            m_Host.DeactivateDevice(device.serial);
        }
        m_pProvider->Cleanup();
        m_pProvider = nullptr;
    }
    if (m_pDevice != nullptr) {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}
