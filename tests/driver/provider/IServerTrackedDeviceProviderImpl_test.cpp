#include "IServerTrackedDeviceProviderImpl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DisplayDriver.h"
#include "HostContext.h"
#include "OculusControllerDriver.h"
#include "ProviderRig.h"
#include "TraceCapture.h"
#include "ViveControllerDriver.h"
#include "WaitUntil.h"

namespace {

using vemo::VemoScopedVariant;

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rig.RuntimeLoaded()) {
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
    }
    IServerTrackedDeviceProviderImpl& Provider() {
        if (!rig.provider) {
            rig.provider = std::make_unique<IServerTrackedDeviceProviderImpl>(rig.options);
        }
        return *rig.provider;
    }
    vr::EVRInitError Init() { return Provider().Init(rig.host.Context()); }
    // The headset's serial is its pose manager's name, which the recording
    // server's pipeline does not have: it is found by its class.
    std::optional<FakeVRHost::Device> Headset() {
        for (const auto& device : rig.host.Devices()) {
            if (device.deviceClass == vr::TrackedDeviceClass_HMD) {
                return device;
            }
        }
        return std::nullopt;
    }
    size_t HeadsetCount() {
        size_t count = 0;
        for (const auto& device : rig.host.Devices()) {
            count += device.deviceClass == vr::TrackedDeviceClass_HMD ? 1 : 0;
        }
        return count;
    }
    size_t DevicesOf(const std::string& serial) {
        size_t count = 0;
        for (const auto& device : rig.host.Devices()) {
            count += device.serial == serial ? 1 : 0;
        }
        return count;
    }

    ProviderRig rig;
};

TEST_F(ProviderTest, EachRequiredHostInterfaceMissingGives105AndNothingIsMade) {
    for (const char* version : {vr::IVRServerDriverHost_Version, vr::IVRSettings_Version, vr::IVRDriverLog_Version,
                                vr::IVRDriverManager_Version, vr::IVRResources_Version}) {
        SCOPED_TRACE(version);
        FakeVRHost host;
        host.Withhold(version);
        EXPECT_EQ(Provider().Init(host.Context()), vr::VRInitError_Init_InterfaceNotFound);
        EXPECT_EQ(rig.ServersMade(), 0);
        EXPECT_TRUE(host.Devices().empty());
    }
    rig.host.Withhold(vr::IVRProperties_Version);
    EXPECT_EQ(Init(), vr::VRInitError_None);  // properties are taken as they come
}

TEST_F(ProviderTest, InitWritesTheHostSettingsAndAddsTheRedirectAndTheHeadsetOnce) {
    TraceCapture trace;
    ASSERT_EQ(Init(), vr::VRInitError_None);
    const auto settings = rig.host.HostSettings();
    EXPECT_EQ(settings.at("steamvr/supersampleScale"), std::to_string(1.0f));
    EXPECT_EQ(settings.at("steamvr/allowSupersampleFiltering"), "true");
    EXPECT_EQ(settings.at("steamvr/allowAsyncReprojection"), "false");
    EXPECT_EQ(settings.at("steamvr/allowInterleavedReprojection"), "false");
    EXPECT_GE(rig.host.SyncCount(), 2);
    EXPECT_TRUE(trace.Contains("Init() - OpenVR setting set"));
    ASSERT_TRUE(rig.host.FindDevice("/redirect"));
    EXPECT_EQ(rig.host.FindDevice("/redirect")->deviceClass, vr::TrackedDeviceClass_DisplayRedirect);
    ASSERT_TRUE(Headset());
    EXPECT_TRUE(Provider().FindDriver("/hmd"));
    EXPECT_EQ(rig.Server()->initializes, 1);
    EXPECT_EQ(rig.Server()->callbacks, 1);

    // A second Init does nothing more; so does a reconnected display.
    EXPECT_EQ(Init(), vr::VRInitError_None);
    Provider().OnDisplayConnected("/hmd");
    Provider().OnDisplayDisconnected(L"/hmd");
    Provider().OnDisplayConnected("/hmd");
    EXPECT_EQ(rig.ServersMade(), 1);
    EXPECT_EQ(rig.Server()->initializes, 1);
    EXPECT_EQ(DevicesOf("/redirect"), 1u);
    EXPECT_EQ(HeadsetCount(), 1u);
    const char* const* versions = Provider().GetInterfaceVersions();
    std::vector<std::string> names;
    for (; *versions != nullptr; ++versions) {
        names.push_back(*versions);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ITrackedDeviceServerDriver_005", "IVRDisplayComponent_002",
                                               "IServerTrackedDeviceProvider_004", "IVRWatchdogProvider_001",
                                               "IVRDriverDirectModeComponent_005"}));
}

TEST_F(ProviderTest, AContextFailureGives200AndTheNextInitStartsOverOnceTheCauseIsGone) {
    TraceCapture trace;
    rig.failContext = true;
    EXPECT_EQ(Init(), vr::VRInitError_Driver_Failed);
    EXPECT_TRUE(trace.Contains("CreateContext() failed"));
    EXPECT_EQ(rig.Server()->initializes, 0);
    EXPECT_TRUE(rig.host.Devices().empty());
    EXPECT_EQ(Init(), vr::VRInitError_Driver_Failed);  // still failing: still nothing running
    rig.failContext = false;
    ASSERT_EQ(Init(), vr::VRInitError_None);
    EXPECT_EQ(rig.Server()->initializes, 1);
    EXPECT_NE(Provider().GetContext(), nullptr);
    EXPECT_TRUE(Headset());
    EXPECT_EQ(rig.ServersMade(), 1);
}

TEST_F(ProviderTest, CleanupStopsEverythingInOrderAndAnInitAfterItRunsAgain) {
    rig.microphone = true;
    ASSERT_EQ(Init(), vr::VRInitError_None);
    EXPECT_TRUE(Provider().IsMicrophoneThreadRunning());
    auto pHeadset = Provider().FindDriver("/hmd");
    ASSERT_TRUE(pHeadset);
    ASSERT_TRUE(Headset());
    ASSERT_EQ(rig.host.ActivateDevice(Headset()->serial), vr::VRInitError_None);
    Provider().Cleanup();
    EXPECT_FALSE(Provider().IsMicrophoneThreadRunning());
    EXPECT_FALSE(Provider().FindDriver("/hmd"));
    EXPECT_FALSE(Provider().GetRedirectDriver());
    EXPECT_EQ(Provider().GetContext(), nullptr);
    EXPECT_EQ(HostContext::GetContext(), nullptr);
    ProviderServer* pServer = rig.Server();
    EXPECT_EQ(pServer->calls, (std::vector<std::string>{"AddCallback", "Initialize", "RemoveCallback", "Stop"}));
    Provider().Cleanup();  // a second Cleanup changes nothing
    EXPECT_EQ(pServer->stops, 1);

    ASSERT_EQ(Init(), vr::VRInitError_None);
    EXPECT_TRUE(Provider().IsMicrophoneThreadRunning());
    EXPECT_EQ(pServer->initializes, 2);
    EXPECT_TRUE(Provider().FindDriver("/hmd"));
    Provider().Cleanup();
    EXPECT_FALSE(Provider().IsMicrophoneThreadRunning());
}

// ---- pairing

TEST_F(ProviderTest, PairingAdmissionFollowsTheSettingsTheListAndTheHeadsetType) {
    ASSERT_EQ(Init(), vr::VRInitError_None);
    ASSERT_TRUE(rig.settings->PairHeadset("known", "Quest"));
    const struct {
        bool pairedOnly;
        bool pairingMode;
        const char* id;
        const char* type;
        bool admitted;
        bool pairedAfter;
        bool pairingModeAfter;
    } cases[] = {
        {false, false, "stranger", "Quest", true, false, false},
        {true, false, "known", "Quest", true, true, false},
        {true, false, "stranger", "Quest", false, false, false},
        {true, true, "stranger", "", true, false, true},  // no type: admitted, not paired, mode stays on
        {true, true, "stranger", "Quest", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " type '" + c.type + "' pairedOnly " + std::to_string(c.pairedOnly) +
                     " pairingMode " + std::to_string(c.pairingMode));
        ASSERT_EQ(rig.settings->SetProperty(L"PairedHeadsetsOnly", VemoScopedVariant(c.pairedOnly)), VEMO_OK);
        ASSERT_EQ(rig.settings->SetProperty(L"PairingModeEnabled", VemoScopedVariant(c.pairingMode)), VEMO_OK);
        rig.Server()->SetHeadsetType(c.type);
        EXPECT_EQ(Provider().OnUserConnecting(c.id, nullptr, false), c.admitted);
        EXPECT_EQ(rig.settings->IsHeadsetPaired(c.id), c.pairedAfter);
        VemoScopedVariant mode;
        ASSERT_EQ(rig.settings->GetProperty(L"PairingModeEnabled", &mode), VEMO_OK);
        EXPECT_EQ(mode.boolValue, c.pairingModeAfter);
    }
    // Once paired through pairing mode, the next stranger is refused.
    rig.Server()->SetHeadsetType("Quest");
    EXPECT_FALSE(Provider().OnUserConnecting("another", nullptr, false));
}

// ---- controllers

TEST_F(ProviderTest, ControllerDriversFollowUseControllersTheNameAndTheHeadsetProfile) {
    TraceCapture trace;
    ASSERT_EQ(Init(), vr::VRInitError_None);
    ProviderClient client("client-1");
    rig.Server()->AddUser(client.user.GetPtr());
    client.AddController("/ctrlLeft", "Oculus6DoF");
    client.AddController("/ctrlRight", "Vive3DoF");
    client.AddController("/ctrlThird");
    auto app = Provider().GetAppSettings();
    const struct {
        bool useControllers;
        int64_t profile;
        const char* name;
        const char* family;  // "", "vive" or "touch"
        const char* trace;
    } cases[] = {
        {false, 0, "/ctrlLeft", "", nullptr},
        {true, 0, "/ctrlThird", "", nullptr},
        {true, 2, "/ctrlLeft", "vive", "Added Vive controller driver"},
        {true, 5, "/ctrlRight", "touch", "Added Oculus Touch controller driver"},
        {true, 7, "/ctrlLeft", "touch", "Added Oculus Touch controller driver"},
        {true, 3, "/ctrlRight", "vive", "Added Vive controller driver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " profile " + std::to_string(c.profile));
        trace.Clear();
        ASSERT_EQ(app->SetProperty(L"UseControllers", VemoScopedVariant(c.useControllers)), VEMO_OK);
        // The application settings take only the profiles they list.
        ASSERT_EQ(app->SetProperty(L"HeadsetProfile", VemoScopedVariant(c.profile)), VEMO_OK);
        Provider().OnControllerConnected(c.name);
        auto pDriver = Provider().FindDriver(c.name);
        const std::string family = !pDriver ? ""
                                   : std::dynamic_pointer_cast<OculusControllerDriver>(pDriver) ? "touch"
                                                                                                : "vive";
        EXPECT_EQ(family, c.family);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << trace.Log();
        }
        // Each case starts without the driver: drop it the way Cleanup would not, by a fresh provider.
        if (pDriver) {
            Provider().Cleanup();
            rig.provider.reset();
            ASSERT_EQ(Init(), vr::VRInitError_None);
            app = Provider().GetAppSettings();
            rig.Server()->AddUser(client.user.GetPtr());
        }
    }
}

TEST_F(ProviderTest, AReconnectedControllerIsReboundNotAddedAgain) {
    ASSERT_EQ(Init(), vr::VRInitError_None);
    ProviderClient client("client-1");
    rig.Server()->AddUser(client.user.GetPtr());
    client.AddController("/ctrlLeft");
    Provider().GetAppSettings()->SetProperty(L"UseControllers", VemoScopedVariant(true));
    Provider().OnControllerConnected("/ctrlLeft");
    auto pDriver = Provider().FindDriver("/ctrlLeft");
    ASSERT_TRUE(pDriver);
    Provider().OnControllerDisconnected("/ctrlLeft");
    EXPECT_FALSE(pDriver->IsConnected());
    client.AddController("/ctrlLeft");
    Provider().OnControllerConnected("/ctrlLeft");
    EXPECT_EQ(Provider().FindDriver("/ctrlLeft"), pDriver);
    EXPECT_TRUE(pDriver->IsConnected());
    EXPECT_EQ(DevicesOf("/ctrlLeft"), 1u);

    TraceCapture trace;
    Provider().OnControllerDisconnected("/ctrlNever");
    EXPECT_TRUE(trace.Contains("OnDeviceDisconnected(): Device '/ctrlNever' is not connected."));
    Provider().OnControllerConnected("/ctrlRight");  // no such controller
    EXPECT_TRUE(trace.Contains("CreateDeviceDriver(): Controller not found '/ctrlRight'"));
    EXPECT_FALSE(Provider().FindDriver("/ctrlRight"));
}

// ---- quality of service and the microphone

TEST_F(ProviderTest, AUserConnectingConfiguresAndStartsTheQualityOfServiceEvenWhenItIsNotFound) {
    ASSERT_EQ(Init(), vr::VRInitError_None);
    RecordingQoS& qos = *rig.Server()->qos.GetPtr();
    EXPECT_EQ(Provider().OnUserConnected("nobody"), 0u);
    std::vector<std::wstring> names;
    for (const auto& write : qos.writes) {
        names.push_back(write.first);
    }
    // The fake pipeline has no "MaxVideoBitrate": that write is left out.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"QoSStrategy", L"QoSMinFPS", L"QoSMaxFPS", L"QoSFPSStep",
                                                L"QoSPeriodFPS", L"QoSMinVideoBitrate", L"QoSVideoBitrateStep",
                                                L"QoSPeriodVBitrate", L"QoSTimeBeforePanic"}));
    EXPECT_EQ(qos.writes[0].second.int64Value, 769);
    EXPECT_EQ(qos.writes[1].second.floatValue, 30.0f);  // the pipeline's "MinFramerate"
    EXPECT_EQ(qos.writes[6].second.int64Value, 5000000);
    EXPECT_EQ(qos.starts, 1);
    ASSERT_EQ(qos.callbacks.size(), 1u);
    Provider().OnUserConnected("nobody");
    EXPECT_EQ(qos.callbacks.size(), 1u);  // registered once
    Provider().OnUserDisconnected("nobody");
    EXPECT_TRUE(qos.callbacks.empty());
    EXPECT_EQ(qos.stops, 1);

    // Without the bit-rate step the controller is not started.
    qos.refuse = L"QoSVideoBitrateStep";
    Provider().OnUserConnected("nobody");
    EXPECT_EQ(qos.starts, 2);
    EXPECT_TRUE(qos.callbacks.empty());
}

TEST_F(ProviderTest, WithTheMicrophoneOnTheUsersAudioReachesTheVirtualMicrophone) {
    rig.microphone = true;
    ASSERT_EQ(Init(), vr::VRInitError_None);
    ProviderClient client("client-1");
    client.audio->SetInt64(L"In_SampleRate", 48000);
    client.audio->SetInt64(L"In_Channels", 1);
    client.audio->SetInt64(L"In_SampleFormat", 1);
    rig.Server()->AddUser(client.user.GetPtr());
    Provider().OnUserConnected("client-1");
    auto pMicrophone = Provider().GetVirtualMicrophone();
    ASSERT_TRUE(pMicrophone);
    vemo::VemoVirtualAudioFormat format{};
    ASSERT_EQ(pMicrophone->GetInput()->GetFormat(&format), VEMO_OK);
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channelCount, 1);
    EXPECT_EQ(format.bytesPerSample, 2);
    EXPECT_EQ(pMicrophone->GetInput()->GetStatus(), vemo::VEMO_VAS_CONNECTED);

    vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    ASSERT_EQ(Provider().GetContext()->AllocAudioBuffer(vemo::VEMO_MEMORY_HOST, vemo::VEMO_AUDIO_FORMAT_S16, 480,
                                                        48000, 1, &pBuffer),
              VEMO_OK);
    client.audio->Push(pBuffer.GetPtr());
    auto pTap = vemo::VemoInterfacePtr_T<vemo::VirtualAudioInputTap>::QueryFrom(pMicrophone->GetInput());
    ASSERT_TRUE(pTap);
    EXPECT_TRUE(WaitUntil([&] { return pTap->GetSubmittedBytes() == 960u; }));

    // A second connection makes a new microphone; a disconnection keeps it.
    Provider().OnUserConnected("client-1");
    EXPECT_NE(Provider().GetVirtualMicrophone(), pMicrophone);
    Provider().OnUserDisconnected("client-1");
    EXPECT_TRUE(Provider().GetVirtualMicrophone());
    client.audio->Push(pBuffer.GetPtr());
    // No current user: the buffer waits.
    EXPECT_FALSE(WaitUntil([&] { return client.audio->Queued() == 0; }, std::chrono::milliseconds(100)));
}

TEST_F(ProviderTest, WithTheMicrophoneOffThereIsNoThreadAndNoVirtualMicrophone) {
    ASSERT_EQ(Init(), vr::VRInitError_None);
    EXPECT_FALSE(Provider().IsMicrophoneThreadRunning());
    ProviderClient client("client-1");
    rig.Server()->AddUser(client.user.GetPtr());
    Provider().OnUserConnected("client-1");
    EXPECT_FALSE(Provider().GetVirtualMicrophone());
}

}  // namespace
