#include "DriverEntryPoints.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "AppSettings.h"
#include "IServerTrackedDeviceProviderImpl.h"
#include "IVRWatchdogProviderImpl.h"
#include "LibraryLoader.h"
#include "ManagementServer.h"
#include "NerinServerImpl.h"
#include "Settings.h"
#include "StringUtils.h"
#include "VRDriverInterfaces.h"

namespace DriverEntryPoints {

namespace {

std::mutex g_AttachLock;
uint32_t g_AttachCount = 0;
std::atomic<bool> g_RuntimeLoaded{false};
// Made on first use: Attach runs from the library's own static
// initialization, before this file's objects would be built.
std::string& ModuleFolder() {
    static std::string folder;
    return folder;
}

// The host program's run on loopback starts the streaming server's own
// management server on a port of the run, to show the server's statistics.
// It answers on loopback alone: its routes change settings and stop the
// server, with no login. The host never sets this.
IServerTrackedDeviceProviderImpl::Options OptionsOfTheRun() {
    IServerTrackedDeviceProviderImpl::Options options;
    const char* pPort = std::getenv("TARNVR_STATISTICS_PORT");
    char* pEnd = nullptr;
    const long port = pPort != nullptr ? std::strtol(pPort, &pEnd, 10) : 0;
    if (pPort != nullptr && *pEnd == '\0' && port > 0 && port <= 65535) {
        options.statisticsPort = static_cast<uint16_t>(port);
        options.statisticsWebRoot = tarn::ManagementServer::WebRootOf(GetModuleFolder());
        options.server.managementHost = "127.0.0.1";
    }
    return options;
}

// Made once and kept for the life of the process: the host may call a
// provider's Cleanup more than once, and never frees what it was handed.
IServerTrackedDeviceProviderImpl* TrackedDeviceProvider() {
    static std::once_flag once;
    static IServerTrackedDeviceProviderImpl* pProvider = nullptr;
    std::call_once(once, [] { pProvider = new IServerTrackedDeviceProviderImpl(OptionsOfTheRun()); });
    return pProvider;
}

IVRWatchdogProviderImpl* WatchdogProvider() {
    static std::once_flag once;
    static IVRWatchdogProviderImpl* pProvider = nullptr;
    std::call_once(once, [] { pProvider = new IVRWatchdogProviderImpl(); });
    return pProvider;
}

// The settings on a server of their own, as an outside program sees them.
struct OutsideSettings {
    vemo::VemoInterfacePtr_T<Settings> settings = Settings::GetInstance();
    vemo::VemoInterfacePtr_T<nerin::NerinServer> server;
    vemo::VemoInterfacePtr_T<AppSettings> app;

    OutsideSettings() {
        NerinServerImpl::Create(&server);
        app = new AppSettings();
        if (server) {
            server->SetStorage(app.GetPtr());
        }
        if (settings && server) {
            settings->Init(server.GetPtr(), app.GetPtr(), false);
        }
    }
};

}  // namespace

std::string DriverRoot(const std::string& moduleFolder) {
    std::filesystem::path folder(moduleFolder);
    if (!folder.has_filename()) {
        folder = folder.parent_path();  // the trailing slash
    }
    const std::filesystem::path root = folder.parent_path().parent_path();
    // A folder too shallow to have a root of its own is refused.
    return root == folder.root_path() ? std::string() : root.string();
}

bool Attach(VemoFactoryHelper& helper, const void* addressInLibrary) {
    std::lock_guard<std::mutex> lock(g_AttachLock);
    if (g_AttachCount++ != 0) {
        return g_RuntimeLoaded.load();
    }
    std::string& folder = ModuleFolder();
    folder = vemo::GetModuleFolder(addressInLibrary);
    if (!folder.empty()) {
        folder.push_back('/');
    }
    g_RuntimeLoaded = helper.Init() == VEMO_OK;
    return g_RuntimeLoaded.load();
}

void Detach(VemoFactoryHelper& helper) {
    std::lock_guard<std::mutex> lock(g_AttachLock);
    if (g_AttachCount == 0 || --g_AttachCount != 0) {
        return;
    }
    if (g_RuntimeLoaded.exchange(false)) {
        helper.Terminate();
    }
}

uint32_t GetAttachCount() {
    std::lock_guard<std::mutex> lock(g_AttachLock);
    return g_AttachCount;
}

bool IsRuntimeLoaded() { return g_RuntimeLoaded.load(); }

std::string GetModuleFolder() {
    std::lock_guard<std::mutex> lock(g_AttachLock);
    return ModuleFolder();
}

void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    auto answer = [pReturnCode](void* pResult, int code) {
        if (pReturnCode != nullptr) {
            *pReturnCode = code;
        }
        return pResult;
    };
    if (pInterfaceName == nullptr) {
        return answer(nullptr, vr::VRInitError_Init_InvalidInterfaceName);
    }
    const bool provider = std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0;
    const bool watchdog = std::strcmp(pInterfaceName, vr::IVRWatchdogProvider_Version) == 0;
    if (!provider && !watchdog) {
        return answer(nullptr, vr::VRInitError_Init_InterfaceNotFound);
    }
    // Without the runtime the driver would fail on its first frame.
    if (!g_RuntimeLoaded.load()) {
        return answer(nullptr, vr::VRInitError_Driver_Failed);
    }
    if (provider) {
        return answer(static_cast<vr::IServerTrackedDeviceProvider*>(TrackedDeviceProvider()), vr::VRInitError_None);
    }
    return answer(static_cast<vr::IVRWatchdogProvider*>(WatchdogProvider()), vr::VRInitError_None);
}

int RegisterDriverWorker(bool add, const DriverRegistration::Runner& runner) {
    OutsideSettings outside;
    if (!outside.settings || !outside.server) {
        std::fputs("SteamVR is not installed.\n", stderr);
        return 0;
    }
    outside.server->LoadSettings();
    const std::string root = DriverRoot(GetModuleFolder());
    const int result = DriverRegistration::Register(outside.settings->GetOpenVRPaths(), root, add, runner);
    if (result == 1) {
        outside.settings->LoadOpenVRPaths();
    }
    return result;
}

int GetProperties(vemo::VemoPropertyStorage** ppProperties) {
    OutsideSettings outside;
    if (outside.settings) {
        outside.settings->LoadHeadsetProfile();
    }
    if (ppProperties == nullptr || !outside.settings) {
        return 0;
    }
    vemo::VemoPropertyStorageEx* pStorage = outside.settings.GetPtr();
    pStorage->Acquire();
    *ppProperties = pStorage;
    return 1;
}

}  // namespace DriverEntryPoints
