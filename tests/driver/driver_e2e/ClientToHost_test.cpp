// From the headset test client through the real network server and the
// streaming server to the recording host: the client's poses arrive as the
// host's pose updates with the room set-up's correction, and a controller's
// input as its component's update.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "ControllerDriver.h"
#include "DeviceDriverRig.h"
#include "HeadsetClient.h"
#include "LoopbackUdpSocket.h"
#include "ServerTestFixture.h"
#include "SettingsSandbox.h"
#include "TarnProtocol.h"

using tarn::client::ClientConfig;
using tarn::client::ClientTransport;
using tarn::client::HeadsetClient;
using tarn::client::HelloOutcome;

namespace {

// Upper limit for the waits below, not a delay: WaitUntil returns as soon as its condition holds,
// so the ten seconds are spent only when something fails to arrive.
constexpr auto kBound = std::chrono::seconds(10);

// The headset as the display driver presents it, without its display.
class HeadsetDriver final : public TrackableDeviceDriver {
public:
    HeadsetDriver(nerin::NerinTrackedDevice* pDevice, PoseCorrector* pCorrector)
        : TrackableDeviceDriver(pDevice, vr::TrackedDeviceClass_HMD, pCorrector) {}
    int Init() override { return 0; }
    void Terminate() override {}
    bool IsDisplayDevice() override { return true; }
};

// Builds one message as the opcode byte followed directly by the JSON bytes, with no length field
// and no terminating zero. Opcode 4 with {"a":1} gives 8 bytes.
std::vector<uint8_t> Message(uint8_t opcode, const std::string& json) {
    const std::string text = std::string(1, static_cast<char>(opcode)) + json;
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Polls on the calling thread, so the condition may run many times and must be repeatable.
template <class Condition>
bool WaitUntil(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return condition();
}

class ClientToHostTest : public servertest::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Pairing is enforced: the provider's part, accepting the headset.
        m_pServer->AddCallback(&m_Accepting);
        // The room set-up: one metre to the side and a quarter turn.
        const std::string config = sandbox.AppData() + "/config";
        // The folder has to exist before the room file is written into it, and its path goes into
        // the "config" entry of the paths file.
        std::filesystem::create_directories(config);
        WriteFile(sandbox.OpenVRPathsFile(), R"({"config": [")" + config +
                                                 R"("], "runtime": ["/r"], "log": [], "external_drivers": []})");
        WriteFile(config + "/chaperone_info.vrchap",
                  R"({"universes": [{"universeID": 10, "standing": {"translation": [1, 0, 0], "yaw": 1.5707963267948966}}]})");
        // Order matters: both files are on disk before the paths are loaded, and the corrector
        // reads the room set-up last. The 10 passed there has to match the universeID written
        // above.
        settings.settings->LoadOpenVRPaths();
        corrector.Init(settings.app, settings.settings);
        corrector.ReadCorrectionFromChaperoneSetup(10);
    }

    // The client may still be null when a test stopped early. The drivers are released only after
    // the server is down, because a delivery on its way could still reach them.
    void TearDown() override {
        if (pClient) {
            pClient->Close();
        }
        ServerTest::TearDown();  // no deliveries after this
        pController.reset();
        pHeadset.reset();
    }

    HostRig host;
    SettingsSandbox sandbox;
    SettingsRig settings{sandbox};
    // Both drivers are given this object's address, so it is declared before them and outlives
    // them.
    PoseCorrector corrector;
    std::unique_ptr<HeadsetClient> pClient;
    std::unique_ptr<HeadsetDriver> pHeadset;
    std::shared_ptr<ControllerDriver> pController;
    servertest::AcceptingServerCallback m_Accepting;
};

TEST_F(ClientToHostTest, PosesAndButtonsOfTheClientReachTheHost) {
    // Borrows a free port number from the system. The probe must be closed before the server
    // starts, or it would still hold the port the server is to bind; the client is given the same
    // number below.
    tarn::test::LoopbackUdpSocket probe;
    ASSERT_TRUE(probe.Open(4));
    const uint16_t port = probe.Port();
    probe.Close();
    m_pServer->SetProperty(L"BindInterface", vemo::VemoScopedVariant(L"127.0.0.1"));
    m_pServer->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{port}));
    ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);

    // The headset device, as the provider adds it when the display connects.
    pHeadset = std::make_unique<HeadsetDriver>(m_pVideo.GetPtr(), &corrector);
    ASSERT_TRUE(host.host.TrackedDeviceAdded("/hmd", vr::TrackedDeviceClass_HMD, pHeadset.get()));
    ASSERT_EQ(host.host.ActivateDevice("/hmd"), vr::VRInitError_None);
    pHeadset->OnConnected();
    // The host hands out the object id during activation, so it can be read only from here on. The
    // pose updates are looked up by it.
    const uint32_t headsetId = pHeadset->GetObjectId();

    ClientConfig config;
    config.port = port;
    config.hello.deviceId = "headset";
    pClient = std::make_unique<HeadsetClient>(config);
    ASSERT_TRUE(pClient->Connect(ClientTransport::Udp));
    ASSERT_EQ(pClient->Hello(kBound).kind, HelloOutcome::Kind::Accepted);
    // Announces the left controller with its inputs and its haptic output. The server's controller
    // object, awaited below, comes from this message.
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SENSORS_IN,
                              Message(tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS,
                                      R"({"id":"/ctrlLeft","class":"ctrl","desc":"Vive3DoF","DoF":true,)"
                                      R"("inputs":["/ctrlLeft/trigger/click","/ctrlLeft/trigger/value"],)"
                                      R"("outputs":["/ctrlLeft/haptic"]})")));

    // The controller device, as the provider adds it when the controller connects.
    vemo::VemoInterfacePtr_T<nerin::NerinController> pClientController;
    // Sending does not wait for the server to handle the message, hence the polling. The && keeps
    // pUser from being used when GetUser failed, and the controller pointer lives outside the
    // lambda to survive the successful try.
    ASSERT_TRUE(WaitUntil([&] {
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        return m_pServer->GetUser(0, &pUser) == VEMO_OK && pUser->GetController(0, &pClientController) == VEMO_OK;
    }));
    pController = ControllerDriver::Create(pClientController.GetPtr(), &corrector, settings.app.GetPtr());
    ASSERT_TRUE(host.host.TrackedDeviceAdded("/ctrlLeft", vr::TrackedDeviceClass_Controller, pController.get()));
    ASSERT_EQ(host.host.ActivateDevice("/ctrlLeft"), vr::VRInitError_None);
    pController->OnConnected();
    const vr::PropertyContainerHandle_t container = pController->GetPropertyContainer();
    // The client's path /ctrlLeft/trigger/click appears at the host as /input/trigger/click in the
    // controller's own property container.
    const auto click = host.host.FindComponent(container, "/input/trigger/click");
    ASSERT_TRUE(click);

    // Counted before sending, so updates recorded during activation and connection cannot satisfy
    // the wait for before + 1.
    const size_t before = host.host.PoseUpdatesOf(headsetId).size();
    ASSERT_TRUE(pClient->Send(
        tarn::CHANNEL_SENSORS_IN,
        Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT,
                R"({"events":[{"id":"/hmd/pose","data":[{"time":10,"val":{"frmIdx":7,"orient":[0,0,0,1],"pos":[1,1.5,0]}}]},)"
                R"({"id":"/ctrlLeft/trigger/click","data":[{"time":10,"val":true}]}]})")));
    ASSERT_TRUE(host.host.WaitForPoseUpdates(headsetId, before + 1, kBound));
    ASSERT_TRUE(host.host.WaitForComponentUpdates(click->handle, 1, kBound));

    const vr::DriverPose_t pose = host.host.PoseUpdatesOf(headsetId).back().pose;
    EXPECT_TRUE(pose.deviceIsConnected);
    // Exact comparison is fine, since 1.0 and 1.5 have exact binary forms and the client's
    // position is passed on unchanged. The correction travels in the separate world-from-driver
    // fields.
    EXPECT_EQ(pose.vecPosition[0], 1.0);
    EXPECT_EQ(pose.vecPosition[1], 1.5);
    EXPECT_EQ(pose.qRotation.w, 1.0);
    // The correction: translation negated, the yaw as a quarter turn about y.
    EXPECT_EQ(pose.vecWorldFromDriverTranslation[0], -1.0);
    // A turn by 90 degrees has the half angle 45, so w = cos 45 and y = sin 45, both about 0.7071.
    EXPECT_NEAR(pose.qWorldFromDriverRotation.w, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(pose.qWorldFromDriverRotation.y, std::sqrt(0.5), 1e-6);
    // What the host renders with: (1, 1.5, 0) turned to (0, 1.5, -1), then moved by -1 along x.
    TrackableDeviceDriver::RecentPose recent{};
    // The highest index is the newest pose. The turn maps (x, y, z) to (z, y, -x) and has to come
    // before the move: moving first would give (0, 1.5, 0), which the turn leaves as it is.
    ASSERT_TRUE(pHeadset->CopyRecentPose(pHeadset->GetRecentPoseCount() - 1, &recent));
    EXPECT_EQ(recent.pose.frameId, 7u);
    EXPECT_NEAR(recent.position[0], -1.0f, 1e-5);
    EXPECT_NEAR(recent.position[1], 1.5f, 1e-5);
    EXPECT_NEAR(recent.position[2], -1.0f, 1e-5);

    const auto updates = host.host.UpdatesOf(click->handle);
    // One press must give exactly one update, and the check also guards the index below.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].boolValue);
}

}  // namespace
