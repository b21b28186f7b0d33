#include "IServerTrackedDeviceProviderImpl.h"

#include <chrono>
#include <thread>

#include "ControllerDriver.h"
#include "DisplayDriver.h"
#include "HighPrecisionClock.h"
#include "HostContext.h"
#include "MicrophoneFeed.h"
#include "NerinAudioInput.h"
#include "NerinAudioOutput.h"
#include "NerinController.h"
#include "NerinManagementServer.h"
#include "NerinQoS.h"
#include "NerinVideoCompositor.h"
#include "OculusControllerDriver.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoFactoryHelper.h"
#include "VemoLock.h"
#include "VemoVariant.h"
#include "ViveControllerDriver.h"

namespace {

constexpr const wchar_t* kScope = L"IServerTrackedDeviceProviderImpl";

const char* const kInterfaceVersions[] = {
    vr::ITrackedDeviceServerDriver_Version, vr::IVRDisplayComponent_Version,
    vr::IServerTrackedDeviceProvider_Version, vr::IVRWatchdogProvider_Version,
    vr::IVRDriverDirectModeComponent_Version, nullptr,
};

template <class Storage>
bool ReadBool(Storage* pStorage, const wchar_t* name, bool* pValue) {
    vemo::VemoScopedVariant value;
    if (pStorage == nullptr || pStorage->GetProperty(name, &value) != VEMO_OK || value.type != vemo::VEMO_VARIANT_BOOL) {
        return false;
    }
    *pValue = value.boolValue;
    return true;
}

template <class Storage>
std::optional<int64_t> ReadInt64(Storage* pStorage, const wchar_t* name) {
    vemo::VemoScopedVariant value;
    if (pStorage == nullptr || pStorage->GetProperty(name, &value) != VEMO_OK ||
        value.type != vemo::VEMO_VARIANT_INT64) {
        return std::nullopt;
    }
    return value.int64Value;
}

template <class Storage>
float ReadFloat(Storage* pStorage, const wchar_t* name) {
    vemo::VemoScopedVariant value;
    if (pStorage == nullptr || pStorage->GetProperty(name, &value) != VEMO_OK) {
        return 0.0f;
    }
    switch (value.type) {
    case vemo::VEMO_VARIANT_FLOAT:
        return value.floatValue;
    case vemo::VEMO_VARIANT_DOUBLE:
        return static_cast<float>(value.doubleValue);
    case vemo::VEMO_VARIANT_INT64:
        return static_cast<float>(value.int64Value);
    default:
        return 0.0f;
    }
}

// A narrow text property; empty when it cannot be read.
std::string ReadText(vemo::VemoPropertyStorage* pStorage, const wchar_t* name) {
    vemo::VemoScopedVariant value;
    if (pStorage == nullptr || pStorage->GetProperty(name, &value) != VEMO_OK) {
        return {};
    }
    if (value.type == vemo::VEMO_VARIANT_STRING && value.stringValue != nullptr) {
        return value.stringValue;
    }
    if (value.type == vemo::VEMO_VARIANT_WSTRING && value.wstringValue != nullptr) {
        return vemo::ConvertUtf16ToUtf8(value.wstringValue);
    }
    return {};
}

VEMO_RESULT CreateRuntimeContext(vemo::VemoContext** ppContext) {
    vemo::VemoFactory* pFactory = g_VemoFactoryHelper.GetFactory();
    return pFactory == nullptr ? VEMO_NOT_INITIALIZED : pFactory->CreateContext(ppContext);
}

}  // namespace

IServerTrackedDeviceProviderImpl::IServerTrackedDeviceProviderImpl() : IServerTrackedDeviceProviderImpl(Options{}) {}

IServerTrackedDeviceProviderImpl::IServerTrackedDeviceProviderImpl(Options options)
    : m_Options(std::move(options)), m_AudioCaptureThread(this) {
    m_pCurrentTime = new vemo::VemoCurrentTimeImpl();
}

IServerTrackedDeviceProviderImpl::~IServerTrackedDeviceProviderImpl() { Cleanup(); }

vr::EVRInitError IServerTrackedDeviceProviderImpl::Init(vr::IVRDriverContext* pDriverContext) {
    HostContext::SetContext(pDriverContext);
    if (HostContext::ServerDriverHost() == nullptr || HostContext::Settings() == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    HostContext::Properties();  // taken as it comes
    if (HostContext::DriverLog() == nullptr || HostContext::DriverManager() == nullptr ||
        HostContext::Resources() == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    if (m_bInitialized) {
        return vr::VRInitError_None;
    }
    VEMO_TRACE_I(kScope, L"Init()");

    // The server and the application settings are made once: the
    // process-wide driver settings stay bound to the first ones, so a later
    // Init (after a failed one, or after Cleanup) starts them again.
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer;
    vemo::VemoInterfacePtr_T<AppSettings> pAppSettings;
    vemo::VemoInterfacePtr_T<Settings> pSettings;
    {
        vemo::VemoLock lock(m_Lock);
        pServer = m_pServer ? m_pServer : m_pRetiredServer;
        pAppSettings = m_pAppSettings;
        pSettings = m_pSettings;
    }
    if (!pServer) {
        const VEMO_RESULT created = m_Options.createServer ? m_Options.createServer(&pServer)
                                                           : NerinServerImpl::Create(&pServer, m_Options.server);
        if (created != VEMO_OK || !pServer) {
            return vr::VRInitError_Driver_Failed;
        }
    }
    if (!pAppSettings) {
        pAppSettings = m_Options.localAppData.empty() ? new AppSettings() : new AppSettings(m_Options.localAppData);
        pServer->SetStorage(pAppSettings.GetPtr());
    }
    if (!pSettings) {
        pSettings = m_Options.getSettings ? m_Options.getSettings() : Settings::GetInstance();
    }
    {
        vemo::VemoLock lock(m_Lock);
        m_pServer = pServer;
        m_pRetiredServer.Reset();
        m_pAppSettings = pAppSettings;
        m_pSettings = pSettings;
    }

    if (pSettings) {
        pSettings->Init(pServer.GetPtr(), pAppSettings.GetPtr(), true);
        pSettings->LoadHeadsetProfile();
        pSettings->LoadPairedDevices();
        pSettings->StartManagementServer();
        const OpenVRPaths paths = pSettings->GetOpenVRPaths();
        if (!paths.log.empty()) {
            pServer->SetProperty(L"LogPath", vemo::VemoScopedVariant(paths.log.front().c_str()));
        }
    }
    if (m_Options.configureServer) {
        m_Options.configureServer(pServer.GetPtr());
    }

    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    const VEMO_RESULT res =
        m_Options.createContext ? m_Options.createContext(&pContext) : CreateRuntimeContext(&pContext);
    if (res != VEMO_OK || !pContext) {
        VEMO_TRACE_E(kScope, L"Assertion failed: res == VEMO_OK CreateContext() failed");
        return vr::VRInitError_Driver_Failed;
    }
    if (pContext->InitDX11(nullptr, vemo::VEMO_DX11_0) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to initialize DX11 context");
        pContext->Terminate();
        return vr::VRInitError_Driver_Failed;
    }
    {
        vemo::VemoLock lock(m_Lock);
        m_pContext = pContext;
    }

    m_PoseCorrector.Init(pAppSettings.GetPtr(), pSettings.GetPtr());
    InitAudio();
    pServer->AddCallback(this);
    pServer->Initialize(pContext.GetPtr());
    StartStatisticsServer(pServer.GetPtr());
    WriteHostSettings();
    m_bInitialized = true;
    OnDisplayConnected("/hmd");
    return vr::VRInitError_None;
}

void IServerTrackedDeviceProviderImpl::WriteHostSettings() {
    vr::IVRSettings* pHostSettings = HostContext::Settings();
    if (pHostSettings == nullptr) {
        return;
    }
    pHostSettings->Sync(true);
    pHostSettings->SetFloat("steamvr", "supersampleScale", 1.0f);
    pHostSettings->SetBool("steamvr", "allowSupersampleFiltering", true);
    pHostSettings->SetBool("steamvr", "allowAsyncReprojection", false);
    pHostSettings->SetBool("steamvr", "allowInterleavedReprojection", false);
    pHostSettings->Sync(true);
    if (pHostSettings->GetBool("steamvr", "allowInterleavedReprojection")) {
        VEMO_TRACE_I(kScope, L"Init() - OpenVR setting failed to set");
    } else {
        VEMO_TRACE_I(kScope, L"Init() - OpenVR setting set");
    }
}

void IServerTrackedDeviceProviderImpl::Cleanup() {
    m_AudioCaptureThread.RequestStop();
    m_AudioCaptureThread.WaitForStop();

    std::map<std::string, std::shared_ptr<TrackableDeviceDriver>> drivers;
    std::shared_ptr<DisplayDriver> pRedirect;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    vemo::VemoInterfacePtr_T<Settings> pSettings;
    {
        vemo::VemoLock lock(m_Lock);
        for (auto& entry : m_Drivers) {
            entry.second->Terminate();
        }
        drivers.swap(m_Drivers);
        pRedirect = std::move(m_pRedirectDriver);
        pServer = std::move(m_pServer);
        if (pServer) {
            m_pRetiredServer = pServer;
        }
        pContext = std::move(m_pContext);
        pSettings = m_pSettings;
        m_bInitialized = false;
    }
    if (pServer) {
        StopStatisticsServer(pServer.GetPtr());
        pServer->RemoveCallback(this);
        pServer->Stop();
    }
    if (pSettings) {
        pSettings->ClearActiveHeadset(false);
        pSettings->StopManagementServer();
    }
    if (pContext) {
        pContext->Terminate();
        pContext.Reset();
    }
    // The host keeps no pointer to a driver past Cleanup.
    drivers.clear();
    pRedirect.reset();
    HostContext::Clear();
}

const char* const* IServerTrackedDeviceProviderImpl::GetInterfaceVersions() { return kInterfaceVersions; }

void IServerTrackedDeviceProviderImpl::RunFrame() {
    if (vr::IVRServerDriverHost* pHost = HostContext::ServerDriverHost()) {
        vr::VREvent_t event{};
        while (pHost->PollNextEvent(&event, sizeof event)) {
            vemo::VemoLock lock(m_Lock);
            for (auto& entry : m_Drivers) {
                entry.second->ProcessEvent(event);
            }
        }
    }
    LogLatency();
}

void IServerTrackedDeviceProviderImpl::LogLatency() {
    vemo::VemoLock lock(m_Lock);
    if (!m_pServer) {
        return;
    }
    const int64_t now = vemo::HighPrecisionClock();
    if (now - m_LastLatencyLog <= kLatencyLogPeriod) {
        return;
    }
    m_LastLatencyLog = now;
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pStats;
    if (m_pServer->GetUser(0, &pUser) != VEMO_OK || !pUser || pUser->GetStatistics(&pStats) != VEMO_OK) {
        return;
    }
    float fps = ReadFloat(pStats.GetPtr(), L"VideoFpsRx");
    if (fps == 0.0f) {
        fps = ReadFloat(pStats.GetPtr(), L"VideoFpsTx");
    }
    VEMO_TRACE_I(kScope,
                 L"Average latency (ms): full %5.2f, client %5.2f, server %5.2f, encoder %5.2f, network %5.2f, "
                 L"decoder %5.2f, fps: %5.2f bandwidth: %5.2f Mbps",
                 ReadFloat(pStats.GetPtr(), L"FullLatency"), ReadFloat(pStats.GetPtr(), L"ClientLatency"),
                 ReadFloat(pStats.GetPtr(), L"ServerLatency"), ReadFloat(pStats.GetPtr(), L"EncoderLatency"),
                 ReadFloat(pStats.GetPtr(), L"NetworkLatency"), ReadFloat(pStats.GetPtr(), L"DecoderLatency"), fps,
                 ReadFloat(pStats.GetPtr(), L"BandwidthEstimate") / 1048576.0f);
}

void IServerTrackedDeviceProviderImpl::StartStatisticsServer(nerin::NerinServer* pServer) {
    if (m_Options.statisticsPort == 0) {
        return;
    }
    vemo::VemoInterfacePtr pInterface;
    if (pServer->GetManagementServer(&pInterface) != VEMO_OK || !pInterface) {
        return;
    }
    const auto pManagement = vemo::VemoInterfacePtr_T<nerin::NerinManagementServer>::QueryFrom(pInterface.GetPtr());
    if (!pManagement) {
        return;
    }
    pManagement->SetProperty(L"WebRoot", vemo::VemoScopedVariant(m_Options.statisticsWebRoot.c_str()));
    pManagement->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{m_Options.statisticsPort}));
    const VEMO_RESULT started = pManagement->Start();
    VEMO_TRACE_I(kScope, L"Streaming server's management server on port %u: %d",
                 static_cast<unsigned>(m_Options.statisticsPort), static_cast<int>(started));
}

void IServerTrackedDeviceProviderImpl::StopStatisticsServer(nerin::NerinServer* pServer) {
    if (m_Options.statisticsPort == 0) {
        return;
    }
    vemo::VemoInterfacePtr pInterface;
    if (pServer->GetManagementServer(&pInterface) == VEMO_OK && pInterface) {
        const auto pManagement = vemo::VemoInterfacePtr_T<nerin::NerinManagementServer>::QueryFrom(pInterface.GetPtr());
        if (pManagement) {
            pManagement->Stop();
        }
    }
}

// ---- devices

bool IServerTrackedDeviceProviderImpl::CreateDeviceDriver(const std::string& id, DeviceKind kind) {
    vemo::VemoLock lock(m_Lock);
    if (!m_pServer) {
        return false;
    }
    const auto existing = m_Drivers.find(id);
    if (existing != m_Drivers.end()) {
        VEMO_TRACE_I(kScope, L"CreateDeviceDriver(): Device '%S' already exists.", id.c_str());
        if (kind == DeviceKind::kController) {
            if (auto pController = FindTrackedDevice(id)) {
                auto pDevice = vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pController.GetPtr());
                if (pDevice) {
                    existing->second->SetTrackedDevice(pDevice.GetPtr());
                }
            }
        }
        existing->second->OnConnected();
        return true;
    }

    vr::IVRServerDriverHost* pHost = HostContext::ServerDriverHost();
    std::shared_ptr<TrackableDeviceDriver> pDriver;
    if (kind == DeviceKind::kDisplay) {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
        m_pServer->GetVideoPipeline(&pPipeline);
        // The redirect device is made once: a reconnected display finds it.
        if (!m_pRedirectDriver) {
            m_pRedirectDriver =
                std::make_shared<DisplayDriver>(&m_PoseCorrector, m_pContext.GetPtr(), pPipeline.GetPtr(),
                                                m_pAppSettings.GetPtr(), m_pCurrentTime.GetPtr(), true);
            if (pHost == nullptr ||
                !pHost->TrackedDeviceAdded("/redirect", m_pRedirectDriver->GetDeviceClass(), m_pRedirectDriver.get())) {
                VEMO_TRACE_E(kScope, L"CreateDeviceDriver(): Failed to add a redirect for device '%S'.", id.c_str());
            }
        }
        pDriver = std::make_shared<DisplayDriver>(&m_PoseCorrector, m_pContext.GetPtr(), pPipeline.GetPtr(),
                                                  m_pAppSettings.GetPtr(), m_pCurrentTime.GetPtr(), false);
    } else {
        pDriver = CreateControllerDriver(id);
        if (!pDriver) {
            return false;
        }
    }

    if (pDriver->Init() != 0) {
        VEMO_TRACE_E(kScope, L"CreateDeviceDriver(): Device '%S' failed to initialize.", id.c_str());
        return false;
    }
    const std::string serial = pDriver->QueryDeviceName();
    if (pHost == nullptr || !pHost->TrackedDeviceAdded(serial.c_str(), pDriver->GetDeviceClass(), pDriver.get())) {
        VEMO_TRACE_E(kScope, L"Init() - failed to add tracked device '%S'", serial.c_str());
        pDriver->Terminate();
        return false;
    }
    m_Drivers[id] = pDriver;
    VEMO_TRACE_I(kScope, L"CreateDeviceDriver(): Device '%S' initialized.", id.c_str());
    pDriver->OnConnected();
    return true;
}

std::shared_ptr<TrackableDeviceDriver> IServerTrackedDeviceProviderImpl::CreateControllerDriver(
    const std::string& id) {
    bool useControllers = false;
    if (!ReadBool(m_pAppSettings.GetPtr(), L"UseControllers", &useControllers) || !useControllers ||
        (id != "/ctrlLeft" && id != "/ctrlRight")) {
        return nullptr;
    }
    auto pController = FindTrackedDevice(id);
    if (!pController) {
        VEMO_TRACE_E(kScope, L"CreateDeviceDriver(): Controller not found '%S'", id.c_str());
        return nullptr;
    }
    bool oculus = false;
    const std::optional<int64_t> profile = ReadInt64(m_pAppSettings.GetPtr(), L"HeadsetProfile");
    if (!profile) {
        oculus = ReadText(pController.GetPtr(), L"Description") == "Oculus6DoF";
        VEMO_TRACE_I(kScope, oculus ? L"Added Oculus Touch controller driver" : L"Added Vive controller driver");
    } else if (*profile >= 0 && *profile <= 3) {
        VEMO_TRACE_I(kScope, L"Added Vive controller driver");
    } else if (*profile >= 4 && *profile <= 7) {
        oculus = true;
        VEMO_TRACE_I(kScope, L"Added Oculus Touch controller driver");
    } else {
        oculus = true;
        VEMO_TRACE_I(kScope, L"Defaulted to a Touch controller driver");
    }
    if (oculus) {
        return std::make_shared<OculusControllerDriver>(pController.GetPtr(), &m_PoseCorrector, m_pAppSettings.GetPtr());
    }
    return std::make_shared<ViveControllerDriver>(pController.GetPtr(), &m_PoseCorrector, m_pAppSettings.GetPtr());
}

vemo::VemoInterfacePtr_T<nerin::NerinController> IServerTrackedDeviceProviderImpl::FindTrackedDevice(
    const std::string& name) {
    const std::wstring wide = vemo::ConvertUtf8ToUtf16(name);
    for (int32_t u = 0; m_pServer; ++u) {
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        if (m_pServer->GetUser(u, &pUser) != VEMO_OK || !pUser) {
            break;
        }
        for (int32_t c = 0;; ++c) {
            vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
            if (pUser->GetController(c, &pController) != VEMO_OK || !pController) {
                break;
            }
            const wchar_t* controllerName = pController->GetName();
            if (controllerName != nullptr && wide == controllerName) {
                return pController;
            }
        }
    }
    return {};
}

void IServerTrackedDeviceProviderImpl::OnDeviceDisconnected(const std::string& id) {
    vemo::VemoLock lock(m_Lock);
    const auto entry = m_Drivers.find(id);
    if (entry == m_Drivers.end()) {
        VEMO_TRACE_E(kScope, L"OnDeviceDisconnected(): Device '%S' is not connected.", id.c_str());
        return;
    }
    VEMO_TRACE_I(kScope, L"OnDeviceDisconnected(%S)", id.c_str());
    entry->second->OnDisconnected();
}

void IServerTrackedDeviceProviderImpl::OnDisplayConnected(const char* name) {
    if (name == nullptr) {
        return;
    }
    vemo::VemoLock lock(m_Lock);
    CreateDeviceDriver(name, DeviceKind::kDisplay);
}

void IServerTrackedDeviceProviderImpl::OnDisplayDisconnected(const wchar_t* name) {
    vemo::VemoInterfacePtr_T<Settings> pSettings;
    {
        vemo::VemoLock lock(m_Lock);
        pSettings = m_pSettings;
    }
    if (pSettings) {
        pSettings->ClearActiveHeadset(false);
    }
    OnDeviceDisconnected(name == nullptr ? std::string() : vemo::ConvertUtf16ToUtf8(name));
}

void IServerTrackedDeviceProviderImpl::OnControllerConnected(const char* name) {
    if (name == nullptr) {
        return;
    }
    vemo::VemoLock lock(m_Lock);
    CreateDeviceDriver(name, DeviceKind::kController);
}

void IServerTrackedDeviceProviderImpl::OnControllerDisconnected(const char* name) {
    OnDeviceDisconnected(name == nullptr ? std::string() : name);
}

// ---- users

bool IServerTrackedDeviceProviderImpl::OnUserConnecting(const char* deviceId, tarn::TarnSession*, bool) {
    vemo::VemoLock lock(m_Lock);
    if (deviceId == nullptr || !m_pSettings || !m_pServer) {
        return deviceId != nullptr;
    }
    const std::string id = deviceId;
    const std::string headsetType = ReadText(m_pServer.GetPtr(), L"HeadsetType");
    bool admitted = true;
    bool pairedOnly = false;
    if (ReadBool(m_pSettings.GetPtr(), L"PairedHeadsetsOnly", &pairedOnly) && pairedOnly) {
        admitted = m_pSettings->IsHeadsetPaired(id);
        if (!admitted) {
            bool pairingMode = false;
            if (ReadBool(m_pSettings.GetPtr(), L"PairingModeEnabled", &pairingMode) && pairingMode) {
                admitted = true;
                if (!headsetType.empty()) {
                    m_pSettings->PairHeadset(id, headsetType);
                    m_pSettings->SetProperty(L"PairingModeEnabled", vemo::VemoScopedVariant(false));
                }
            }
        }
    }
    if (admitted && !headsetType.empty()) {
        m_pSettings->SetActiveHeadset(id, headsetType);
    }
    return admitted;
}

uint32_t IServerTrackedDeviceProviderImpl::OnUserConnected(const char* userId) {
    const std::string id = userId == nullptr ? std::string() : userId;
    VEMO_TRACE_I(kScope, L"OnUserConnected(%S)", id.c_str());
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer = GetServer();
    if (!pServer) {
        return 0;
    }
    for (int32_t index = 0;; ++index) {
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        if (pServer->GetUser(index, &pUser) != VEMO_OK || !pUser) {
            break;
        }
        const bool microphone = ServerBool(L"Microphone");
        vemo::VemoLock lock(m_Lock);
        const char* userIdOfUser = pUser->GetID();
        if (userIdOfUser == nullptr || id != userIdOfUser) {
            continue;
        }
        pUser->AddCallback(this);  // 12 when already there
        m_pCurrentUser = pUser;
        if (microphone && InitVirtualMicrophone() == VEMO_OK) {
            VEMO_TRACE_I(kScope, L"OnUserConnected(%S) - Initialize Virtual Microphone for user", id.c_str());
            vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> pAudioInput;
            pUser->GetAudioInput(&pAudioInput);
            SetVirtualMicrophoneProperties(pAudioInput.GetPtr());
            if (m_pVirtualMicrophone->SetStatus(vemo::VEMO_VAS_CONNECTED) != VEMO_OK) {
                VEMO_TRACE_E(kScope, L"SetStatus(vemo::VEMO_VAS_CONNECTED) failed");
            }
        }
        break;
    }
    {
        vemo::VemoLock lock(m_Lock);
        m_LastLatencyLog = vemo::HighPrecisionClock();
    }
    ConfigureQoS();
    return 0;
}

void IServerTrackedDeviceProviderImpl::ConfigureQoS() {
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer = GetServer();
    if (!pServer) {
        return;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
    if (pServer->GetQoS(&pQoS) != VEMO_OK || !pQoS) {
        return;
    }
    pServer->GetVideoPipeline(&pPipeline);
    VEMO_RESULT res = pQoS->SetProperty(L"QoSStrategy", vemo::VemoScopedVariant(kQoSStrategy));
    if (res != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS strategy to %lld, %d", static_cast<long long>(kQoSStrategy), res);
    }
    const float minFps = ReadFloat(pPipeline.GetPtr(), L"MinFramerate");
    if ((res = pQoS->SetProperty(L"QoSMinFPS", vemo::VemoScopedVariant(minFps))) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS minimum FPS to %5.2f, %d", minFps, res);
    }
    const float maxFps = ReadFloat(pPipeline.GetPtr(), L"MaxFramerate");
    if ((res = pQoS->SetProperty(L"QoSMaxFPS", vemo::VemoScopedVariant(maxFps))) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS maximum FPS to %5.2f, %d", maxFps, res);
    }
    if ((res = pQoS->SetProperty(L"QoSFPSStep", vemo::VemoScopedVariant(10.0f))) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS FPS step to %5.2f, %d", 10.0f, res);
    }
    pQoS->SetProperty(L"QoSPeriodFPS", vemo::VemoScopedVariant(int64_t{50000000}));
    const int64_t maxBitrate = ReadInt64(pPipeline.GetPtr(), L"MaxVideoBitrate").value_or(0);
    if (maxBitrate != 0 &&
        (res = pQoS->SetProperty(L"QoSMaxVideoBitrate", vemo::VemoScopedVariant(maxBitrate))) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS max video bitrate to %5.2f, %d", static_cast<double>(maxBitrate), res);
    }
    if ((res = pQoS->SetProperty(L"QoSMinVideoBitrate", vemo::VemoScopedVariant(int64_t{5000000}))) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS min video bitrate to %5.2f, %d", 5000000.0, res);
    }
    const VEMO_RESULT stepResult = pQoS->SetProperty(L"QoSVideoBitrateStep", vemo::VemoScopedVariant(int64_t{5000000}));
    if (stepResult != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to set QoS video bitrate step to %5.2f, %d", 5000000.0, stepResult);
    }
    pQoS->SetProperty(L"QoSPeriodVBitrate", vemo::VemoScopedVariant(int64_t{50000000}));
    pQoS->SetProperty(L"QoSTimeBeforePanic", vemo::VemoScopedVariant(int64_t{70000000}));
    if (stepResult == VEMO_OK) {
        pQoS->Start();
        pQoS->RegisterCallback(this);  // 12 when already registered
    }
}

void IServerTrackedDeviceProviderImpl::OnUserDisconnected(const char*) {
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer = GetServer();
    if (pServer) {
        vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
        if (pServer->GetQoS(&pQoS) == VEMO_OK && pQoS) {
            pQoS->UnregisterCallback(this);
            pQoS->Stop();
        }
    }
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    vemo::VemoInterfacePtr_T<Settings> pSettings;
    {
        vemo::VemoLock lock(m_Lock);
        pUser = std::move(m_pCurrentUser);
        pSettings = m_pSettings;
        if (pSettings) {
            pSettings->ClearActiveHeadset(false);
        }
    }
}

void IServerTrackedDeviceProviderImpl::OnQoSEvent(int32_t eventCode, const vemo::VemoVariant& value) {
    switch (eventCode) {
    case 0:
        if (value.type == vemo::VEMO_VARIANT_INT64 && value.int64Value == 0) {
            VEMO_TRACE_W(kScope, L"PANIC!!! - QoS is panicing - no data from the client");
        } else if (value.type == vemo::VEMO_VARIANT_INT64 && value.int64Value == 1) {
            VEMO_TRACE_W(kScope, L"PANIC!!! - QoS is panicing - too many IDR requests from client");
        }
        break;
    case 1:
        VEMO_TRACE_I(kScope, L"QoS panic ended");
        break;
    case 2:
        VEMO_TRACE_I(kScope, L"QoS is changing fps to %5.2f fps", value.floatValue);
        break;
    case 4:
        VEMO_TRACE_I(kScope, L"QoS changed fps to %5.2f fps by client's request", value.floatValue);
        break;
    case 7:
        VEMO_TRACE_I(kScope, L"QoS is changing video bitrate to %5.2fMbps", value.int64Value / 1000000.0);
        break;
    case 9:
        VEMO_TRACE_I(kScope, L"QoS changed video bitrate to %5.2fMbps by client's request",
                     value.int64Value / 1000000.0);
        break;
    case 14:
        VEMO_TRACE_I(kScope, L"QoS is changing video resolution to %dx%d", value.sizeValue.width,
                     value.sizeValue.height);
        break;
    case 16:
        VEMO_TRACE_I(kScope, L"QoS changed video resolution to %dx%d by client's request", value.sizeValue.width,
                     value.sizeValue.height);
        break;
    case 17:
        VEMO_TRACE_W(kScope, L"QoS: video encoder queue is over threshold");
        break;
    default:
        break;
    }
}

// ---- microphone

VEMO_RESULT IServerTrackedDeviceProviderImpl::InitAudio() {
    VEMO_TRACE_I(kScope, L"InitAudio()");
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer = GetServer();
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    if (pServer && pServer->GetAudioPipeline(&pAudio) == VEMO_OK && pAudio) {
        pAudio->SetCaptureMode(1);
        pAudio->SetProperty(L"CurrentTimeInterface", vemo::VemoScopedVariant(m_pCurrentTime.GetPtr()));
    }
    if (ServerBool(L"Microphone")) {
        VEMO_TRACE_I(kScope, L"InitAudio() - Start Audio Capture");
        m_AudioCaptureThread.Start();
    }
    return VEMO_OK;
}

VEMO_RESULT IServerTrackedDeviceProviderImpl::InitVirtualMicrophone() {
    vemo::VemoLock lock(m_Lock);
    auto pMicrophone = m_Options.createMicrophone ? m_Options.createMicrophone()
                                                  : std::make_shared<nerin::VirtualMicrophoneAudioInput>();
    m_pVirtualMicrophone = pMicrophone;
    const VEMO_RESULT res = pMicrophone ? pMicrophone->Init() : VEMO_FAIL;
    if (res != VEMO_OK) {
        if (pMicrophone) {
            pMicrophone->Terminate();
        }
        m_pVirtualMicrophone.reset();
        std::wstring line;
        vemo::FormatResult(line, res);
        VEMO_TRACE_E(kScope, L"Assertion failed: m_pVirtualMicrophone->Init() %ls", line.c_str());
        return res;
    }
    return VEMO_OK;
}

VEMO_RESULT IServerTrackedDeviceProviderImpl::SetVirtualMicrophoneProperties(nerin::NerinAudioInput* pAudioInput) {
    vemo::VemoLock lock(m_Lock);
    if (!m_pVirtualMicrophone) {
        return VEMO_NOT_INITIALIZED;
    }
    const vemo::VemoVirtualAudioFormat format = MicrophoneFeed::ReadFormat(pAudioInput);
    return m_pVirtualMicrophone->SetFormat(&format);
}

bool IServerTrackedDeviceProviderImpl::FeedMicrophone() {
    vemo::VemoLock lock(m_Lock);
    if (!m_pCurrentUser) {
        return false;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> pAudioInput;
    if (m_pCurrentUser->GetAudioInput(&pAudioInput) != VEMO_OK || !pAudioInput) {
        return false;
    }
    return MicrophoneFeed::Drain(pAudioInput.GetPtr(), m_pVirtualMicrophone.get()) > 0;
}

void IServerTrackedDeviceProviderImpl::AudioCaptureThread::Run() {
    VEMO_TRACE_I(kScope, L"AudioCaptureThread::Run()");
    while (!StopRequested()) {
        if (!m_pOwner->FeedMicrophone()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// ---- accessors

bool IServerTrackedDeviceProviderImpl::ServerBool(const wchar_t* name) {
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer = GetServer();
    bool value = false;
    return ReadBool(pServer.GetPtr(), name, &value) && value;
}

vemo::VemoInterfacePtr_T<nerin::NerinServer> IServerTrackedDeviceProviderImpl::GetServer() {
    vemo::VemoLock lock(m_Lock);
    return m_pServer;
}

std::shared_ptr<TrackableDeviceDriver> IServerTrackedDeviceProviderImpl::FindDriver(const std::string& id) {
    vemo::VemoLock lock(m_Lock);
    const auto entry = m_Drivers.find(id);
    return entry == m_Drivers.end() ? nullptr : entry->second;
}

std::shared_ptr<DisplayDriver> IServerTrackedDeviceProviderImpl::GetRedirectDriver() {
    vemo::VemoLock lock(m_Lock);
    return m_pRedirectDriver;
}

std::shared_ptr<nerin::VirtualMicrophoneAudioInput> IServerTrackedDeviceProviderImpl::GetVirtualMicrophone() {
    vemo::VemoLock lock(m_Lock);
    return m_pVirtualMicrophone;
}

vemo::VemoInterfacePtr_T<AppSettings> IServerTrackedDeviceProviderImpl::GetAppSettings() {
    vemo::VemoLock lock(m_Lock);
    return m_pAppSettings;
}
