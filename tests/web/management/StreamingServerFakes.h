/*
 * Gives tests a streaming server they can steer from outside. A test fills users, sets failSave or
 * swaps the quality controller, and then asks through the management server, which reads the same
 * objects. Calls that carry no data for these tests return a fixed result and do nothing.
 */
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "FakeNerinServer.h"
#include "ManagementServerImpl.h"
#include "NerinQoS.h"
#include "NerinUser.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoPropertyStorageImpl.h"

// A quality-of-service controller with one property; tells when it is gone.
class FakeQoS final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<nerin::NerinQoS>> {
public:
    // The counter is borrowed, not owned: it must outlive the controller, whose destructor writes
    // to it. Null means that nobody counts.
    explicit FakeQoS(std::atomic<int>* pDestroyed = nullptr);
    ~FakeQoS() override;

    VEMO_RESULT Start() override { return VEMO_OK; }
    VEMO_RESULT Stop() override { return VEMO_OK; }
    VEMO_RESULT Update() override { return VEMO_OK; }
    VEMO_RESULT RegisterCallback(nerin::NerinQoSCallback*) override { return VEMO_OK; }
    VEMO_RESULT UnregisterCallback(nerin::NerinQoSCallback*) override { return VEMO_OK; }
    VEMO_RESULT OnClientFpsRequest(float) override { return VEMO_OK; }
    VEMO_RESULT OnClientBitrateRequest(int64_t) override { return VEMO_OK; }
    VEMO_RESULT OnClientResolutionRequest(vemo::VemoSize) override { return VEMO_OK; }
    void OnPropertyChanged(const wchar_t*) override {}

private:
    std::atomic<int>* m_pDestroyed;
};

// One connected user with a few statistics.
class FakeUser final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<nerin::NerinUser>> {
public:
    FakeUser(std::string id, std::string address, std::string platform, uint32_t status, double latencyMs);

    // The text getters return pointers into the user's own strings. No method changes these, so
    // the pointers hold as long as the user does.
    const char* GetID() override { return m_Id.c_str(); }
    // The same for each user, so it cannot be used to tell users apart.
    const char* GetSessionID() override { return "session"; }
    const char* GetIPAddress() override { return m_Address.c_str(); }
    const char* GetPlatformInfo() override { return m_Platform.c_str(); }
    VEMO_RESULT GetAudioInput(nerin::NerinAudioInput**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT AddMessageCallback(nerin::NerinUserMessageCallback*) override { return VEMO_OK; }
    VEMO_RESULT AddCallback(nerin::NerinUserCallback*) override { return VEMO_OK; }
    VEMO_RESULT RemoveMessageCallback(nerin::NerinUserMessageCallback*) override { return VEMO_OK; }
    VEMO_RESULT RemoveCallback(nerin::NerinUserCallback*) override { return VEMO_OK; }
    // Gives this result for index 0 too, so a loop over controllers ends at once.
    VEMO_RESULT GetController(int32_t, nerin::NerinController**) override { return VEMO_OUT_OF_RANGE; }
    bool SendUserMessage(const uint8_t*, uint32_t) override { return false; }
    uint32_t GetStatus() override { return m_Status; }
    VEMO_RESULT GetStatistics(vemo::VemoPropertyStorage** ppStatistics) override;

private:
    std::string m_Id;
    std::string m_Address;
    std::string m_Platform;
    uint32_t m_Status;
    double m_LatencyMs;
};

// The streaming server as its management server reaches it: the driver
// tests' fake server with a quality controller, users and a management
// server of its own on 127.0.0.1.
class StreamingServerFake final : public FakeNerinServer {
public:
    explicit StreamingServerFake(const std::wstring& settingsFile);

    VEMO_RESULT SaveSettings() override;
    VEMO_RESULT GetUser(int32_t index, nerin::NerinUser** ppUser) override;
    VEMO_RESULT GetQoS(nerin::NerinQoS** ppQoS) override;
    VEMO_RESULT SetQoS(nerin::NerinQoS* pQoS) override;
    VEMO_RESULT GetManagementServer(vemo::VemoInterface** ppSrv) override;

    nerin::ManagementServerImpl& Management() { return m_Management; }
    // The position in this list is the index that GetUser takes. No lock guards it, so change it
    // only while no request is being served.
    std::vector<vemo::VemoInterfacePtr_T<FakeUser>> users;
    // Atomic, so a test can switch it while another thread is in SaveSettings.
    std::atomic<bool> failSave{false};

private:
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> m_pQoS;
    // Declared last, so it is built after the members above and destroyed before them. It holds a
    // pointer to this server and must not outlive the users and the controller it can reach
    // through it.
    nerin::ManagementServerImpl m_Management;
};
