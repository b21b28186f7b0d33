#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeNerinServer.h"
#include "FakeVRHost.h"
#include "IServerTrackedDeviceProviderImpl.h"
#include "NerinQoS.h"
#include "NerinUserImpl.h"
#include "QueuedAudioInput.h"
#include "ServerFakes.h"
#include "SettingsSandbox.h"
#include "VemoPropertyStorageExImpl.h"

// The quality-of-service controller as the provider configures it.
class RecordingQoS final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<nerin::NerinQoS>> {
public:
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT Start() override;
    VEMO_RESULT Stop() override;
    VEMO_RESULT Update() override { return VEMO_OK; }
    VEMO_RESULT RegisterCallback(nerin::NerinQoSCallback* pCallback) override;
    VEMO_RESULT UnregisterCallback(nerin::NerinQoSCallback* pCallback) override;
    VEMO_RESULT OnClientFpsRequest(float) override { return VEMO_OK; }
    VEMO_RESULT OnClientBitrateRequest(int64_t) override { return VEMO_OK; }
    VEMO_RESULT OnClientResolutionRequest(vemo::VemoSize) override { return VEMO_OK; }
    void OnPropertyChanged(const wchar_t*) override {}

    std::mutex lock;
    std::vector<std::pair<std::wstring, vemo::VemoScopedVariant>> writes;
    // A write of this name fails.
    std::wstring refuse;
    int starts = 0;
    int stops = 0;
    std::vector<nerin::NerinQoSCallback*> callbacks;
};

// The streaming server as the provider sees it: users the test adds, the
// recording controller, and counts of what the provider asked.
class ProviderServer final : public FakeNerinServer {
public:
    explicit ProviderServer(const std::wstring& settingsFile);

    VEMO_RESULT GetUser(int32_t index, nerin::NerinUser** ppUser) override;
    VEMO_RESULT GetQoS(nerin::NerinQoS** ppQoS) override;
    VEMO_RESULT AddCallback(nerin::NerinServerCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinServerCallback* pCallback) override;
    VEMO_RESULT Initialize(vemo::VemoContext*) override;
    VEMO_RESULT Stop() override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;

    void AddUser(nerin::NerinUser* pUser);
    void SetHeadsetType(const std::string& type);

    vemo::VemoInterfacePtr_T<RecordingQoS> qos;
    std::atomic<int> initializes{0};
    std::atomic<int> stops{0};
    std::atomic<int> callbacks{0};  // registered now
    // What happened, in order: "AddCallback", "Initialize", "RemoveCallback", "Stop".
    std::vector<std::string> calls;

private:
    std::mutex m_Lock;
    std::vector<vemo::VemoInterfacePtr_T<nerin::NerinUser>> m_Users;
    std::string m_HeadsetType;
};

// A client the way the provider finds it: a user with an identifier, its
// controllers and its microphone input.
class ProviderClient {
public:
    explicit ProviderClient(const std::string& id);
    ~ProviderClient();

    vemo::VemoInterfacePtr_T<nerin::NerinController> AddController(const std::string& id,
                                                                    const std::string& description = "Vive3DoF");

    vemo::VemoInterfacePtr_T<NerinUserImpl> user;
    vemo::VemoInterfacePtr_T<QueuedAudioInput> audio;

private:
    vemo::VemoInterfacePtr_T<servertest::FakeTarnSession> m_pSession;
};

// A provider on the recording host over its own settings and a recording
// server; the runtime stand-in gives the context.
class ProviderRig {
public:
    ProviderRig();
    ~ProviderRig();

    bool RuntimeLoaded() const { return m_bRuntime; }
    // The last server the provider made.
    ProviderServer* Server();
    int ServersMade() const { return m_ServersMade; }

    FakeVRHost host;
    SettingsSandbox sandbox;
    vemo::VemoInterfacePtr_T<Settings> settings;
    IServerTrackedDeviceProviderImpl::Options options;
    // Fails context creation while set.
    std::atomic<bool> failContext{false};
    std::unique_ptr<IServerTrackedDeviceProviderImpl> provider;
    // Set on each new server before the provider sees it.
    bool microphone = false;

private:
    bool m_bRuntime = false;
    std::mutex m_Lock;
    std::vector<vemo::VemoInterfacePtr_T<ProviderServer>> m_Servers;
    int m_ServersMade = 0;
};
