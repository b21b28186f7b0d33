#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AppSettings.h"
#include "NerinQoSCallback.h"
#include "NerinServer.h"
#include "NerinServerCallback.h"
#include "NerinServerImpl.h"
#include "NerinUser.h"
#include "NerinUserCallback.h"
#include "PoseCorrector.h"
#include "Settings.h"
#include "TrackableDeviceDriver.h"
#include "VRDriverInterfaces.h"
#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"
#include "VemoRuntime.h"
#include "VemoThread.h"
#include "VirtualMicrophoneAudioInput.h"

class DisplayDriver;

// What the host's server process asks for first: starts and stops the whole
// system inside the host (the streaming server, the settings, the framework
// context), presents the headset, the display-redirect device and the
// controllers, and feeds the client's microphone into the virtual microphone.
//
// Lock order: the quality-of-service controller's lock, the provider lock,
// the display lock, a driver's lock. The streaming server is called to stop
// or drop the provider only outside the provider lock.
class IServerTrackedDeviceProviderImpl final : public vr::IServerTrackedDeviceProvider,
                                               public nerin::NerinServerCallback,
                                               public nerin::NerinUserCallback,
                                               public nerin::NerinQoSCallback {
public:
    // The seams of tests and the host program; the factory's instance leaves
    // them empty.
    struct Options {
        // Default: the process-wide driver settings.
        std::function<vemo::VemoInterfacePtr_T<Settings>()> getSettings;
        // Default: the local application data folder of the environment.
        std::wstring localAppData;
        NerinServerImpl::Options server;
        // Default: a NerinServerImpl named "OpenVR" with the options above.
        std::function<VEMO_RESULT(nerin::NerinServer**)> createServer;
        // Default: the runtime's factory.
        std::function<VEMO_RESULT(vemo::VemoContext**)> createContext;
        // Called before the server starts: after its settings file and the
        // headset profile were read.
        std::function<void(nerin::NerinServer*)> configureServer;
        // Default: the virtual microphone over the loaded runtime.
        std::function<std::shared_ptr<nerin::VirtualMicrophoneAudioInput>()> createMicrophone;
        // A port starts the streaming server's own management server there
        // (its statistics for the host program's run); 0 leaves it off.
        uint16_t statisticsPort = 0;
        std::string statisticsWebRoot;
    };

    static constexpr int64_t kQoSStrategy = 769;
    static constexpr int64_t kLatencyLogPeriod = 30000000;  // 3 s of 100 ns

    IServerTrackedDeviceProviderImpl();
    explicit IServerTrackedDeviceProviderImpl(Options options);
    ~IServerTrackedDeviceProviderImpl();
    IServerTrackedDeviceProviderImpl(const IServerTrackedDeviceProviderImpl&) = delete;
    IServerTrackedDeviceProviderImpl& operator=(const IServerTrackedDeviceProviderImpl&) = delete;

    // vr::IServerTrackedDeviceProvider
    vr::EVRInitError Init(vr::IVRDriverContext* pDriverContext) override;
    void Cleanup() override;
    const char* const* GetInterfaceVersions() override;
    void RunFrame() override;
    bool ShouldBlockStandbyMode() override { return false; }
    void EnterStandby() override {}
    void LeaveStandby() override {}
    virtual VEMO_RESULT InitVirtualMicrophone();

    // nerin::NerinServerCallback
    void OnDisplayConnected(const char* name) override;
    void OnDisplayDisconnected(const wchar_t* name) override;
    bool OnUserConnecting(const char* deviceId, tarn::TarnSession* pSession, bool discovery) override;
    uint32_t OnUserConnected(const char* userId) override;
    void OnUserDisconnected(const char* userId) override;
    // nerin::NerinUserCallback
    void OnControllerConnected(const char* name) override;
    void OnControllerDisconnected(const char* name) override;
    // nerin::NerinQoSCallback
    void OnQoSEvent(int32_t eventCode, const vemo::VemoVariant& value) override;

    // For the host program and tests.
    vemo::VemoInterfacePtr_T<nerin::NerinServer> GetServer();
    std::shared_ptr<TrackableDeviceDriver> FindDriver(const std::string& id);
    std::shared_ptr<DisplayDriver> GetRedirectDriver();
    std::shared_ptr<nerin::VirtualMicrophoneAudioInput> GetVirtualMicrophone();
    bool IsMicrophoneThreadRunning() { return m_AudioCaptureThread.IsRunning(); }
    vemo::VemoInterfacePtr_T<AppSettings> GetAppSettings();
    vemo::VemoContext* GetContext() { return m_pContext.GetPtr(); }

private:
    // Moves the current user's decoded microphone audio to the virtual microphone.
    class AudioCaptureThread final : public vemo::VemoThread {
    public:
        explicit AudioCaptureThread(IServerTrackedDeviceProviderImpl* pOwner) : m_pOwner(pOwner) {}
        void Run() override;

    private:
        IServerTrackedDeviceProviderImpl* const m_pOwner;
    };

    enum class DeviceKind { kDisplay = 1, kController = 2 };

    VEMO_RESULT InitAudio();
    VEMO_RESULT SetVirtualMicrophoneProperties(nerin::NerinAudioInput* pAudioInput);
    // Under the provider lock.
    bool CreateDeviceDriver(const std::string& id, DeviceKind kind);
    std::shared_ptr<TrackableDeviceDriver> CreateControllerDriver(const std::string& id);
    vemo::VemoInterfacePtr_T<nerin::NerinController> FindTrackedDevice(const std::string& name);
    void OnDeviceDisconnected(const std::string& id);
    void ConfigureQoS();
    void LogLatency();
    void StartStatisticsServer(nerin::NerinServer* pServer);
    void StopStatisticsServer(nerin::NerinServer* pServer);
    void WriteHostSettings();
    bool ServerBool(const wchar_t* name);
    // One pass of the feeding thread; true when a buffer moved.
    bool FeedMicrophone();

    const Options m_Options;
    vemo::VemoCriticalSection m_Lock;  // the provider lock, recursive
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    // The stopped server after Cleanup, started again by the next Init.
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pRetiredServer;
    vemo::VemoInterfacePtr_T<AppSettings> m_pAppSettings;
    vemo::VemoInterfacePtr_T<Settings> m_pSettings;
    vemo::VemoInterfacePtr_T<nerin::NerinUser> m_pCurrentUser;
    std::shared_ptr<nerin::VirtualMicrophoneAudioInput> m_pVirtualMicrophone;
    AudioCaptureThread m_AudioCaptureThread;
    std::map<std::string, std::shared_ptr<TrackableDeviceDriver>> m_Drivers;
    PoseCorrector m_PoseCorrector;
    std::shared_ptr<DisplayDriver> m_pRedirectDriver;
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> m_pCurrentTime;
    int64_t m_LastLatencyLog = 0;
    // True from a successful Init to Cleanup: an Init that failed on the way
    // starts again from scratch.
    bool m_bInitialized = false;
};
