#include "HostContext.h"

#include <atomic>

namespace {

enum Slot { kServerDriverHost, kSettings, kProperties, kDriverLog, kDriverManager, kResources, kDriverInput,
            kWatchdogHost, kSlotCount };

constexpr const char* kVersions[kSlotCount] = {
    vr::IVRServerDriverHost_Version, vr::IVRSettings_Version,  vr::IVRProperties_Version,
    vr::IVRDriverLog_Version,        vr::IVRDriverManager_Version, vr::IVRResources_Version,
    vr::IVRDriverInput_Version,      vr::IVRWatchdogHost_Version,
};

std::atomic<vr::IVRDriverContext*> g_pContext{nullptr};
std::atomic<void*> g_Interfaces[kSlotCount];

void ClearInterfaces() {
    for (std::atomic<void*>& slot : g_Interfaces) {
        slot.store(nullptr);
    }
}

void* Fetch(Slot slot) {
    void* pInterface = g_Interfaces[slot].load();
    if (pInterface != nullptr) {
        return pInterface;
    }
    vr::IVRDriverContext* pContext = g_pContext.load();
    if (pContext == nullptr) {
        return nullptr;
    }
    vr::EVRInitError error = vr::VRInitError_None;
    pInterface = pContext->GetGenericInterface(kVersions[slot], &error);
    if (error != vr::VRInitError_None) {
        pInterface = nullptr;
    }
    g_Interfaces[slot].store(pInterface);
    return pInterface;
}

}  // namespace

namespace HostContext {

void SetContext(vr::IVRDriverContext* pContext) {
    g_pContext.store(pContext);
    ClearInterfaces();
}

vr::IVRDriverContext* GetContext() { return g_pContext.load(); }

void Clear() { SetContext(nullptr); }

vr::IVRServerDriverHost* ServerDriverHost() {
    return static_cast<vr::IVRServerDriverHost*>(Fetch(kServerDriverHost));
}
vr::IVRSettings* Settings() { return static_cast<vr::IVRSettings*>(Fetch(kSettings)); }
vr::IVRProperties* Properties() { return static_cast<vr::IVRProperties*>(Fetch(kProperties)); }
vr::IVRDriverLog* DriverLog() { return static_cast<vr::IVRDriverLog*>(Fetch(kDriverLog)); }
vr::IVRDriverManager* DriverManager() { return static_cast<vr::IVRDriverManager*>(Fetch(kDriverManager)); }
vr::IVRResources* Resources() { return static_cast<vr::IVRResources*>(Fetch(kResources)); }
vr::IVRDriverInput* DriverInput() { return static_cast<vr::IVRDriverInput*>(Fetch(kDriverInput)); }
vr::IVRWatchdogHost* WatchdogHost() { return static_cast<vr::IVRWatchdogHost*>(Fetch(kWatchdogHost)); }

}  // namespace HostContext
