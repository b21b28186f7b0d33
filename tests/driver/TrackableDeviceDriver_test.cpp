/*
 * Checks what the driver base class passes between a tracked device and the VR host. Poses go in
 * as JSON events through SendPose or a client rig, and come out through GetPose, the list of
 * recent poses or the updates recorded by the fake host. TestDeviceDriver adds only counters to
 * the base, and ShiftingCorrector moves poses by fixed amounts so that a correction is visible in
 * the numbers. Activation and connection are separate states here: the first decides whether the
 * host is told anything, the second what a pose contains.
 */
#include "TrackableDeviceDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DeviceDriverRig.h"
#include "TrackableDeviceBase.h"
#include "TraceCapture.h"

namespace {

// The base alone: it counts what the provider and the host call.
class TestDeviceDriver final : public TrackableDeviceDriver {
public:
    // One flag picks both the device class given to the base and the answer of IsDisplayDevice, so
    // the two cannot disagree.
    TestDeviceDriver(nerin::NerinTrackedDevice* pDevice, bool display, PoseCorrector* pCorrector)
        : TrackableDeviceDriver(pDevice, display ? vr::TrackedDeviceClass_HMD : vr::TrackedDeviceClass_Controller,
                                pCorrector),
          m_Display(display) {}

    // Counts the call and then yields 0, the value after the comma, with which Activate reports no
    // error.
    int Init() override { return ++inits, 0; }
    void Terminate() override { ++terminates; }
    bool IsDisplayDevice() override { return m_Display; }

    int inits = 0;
    int terminates = 0;

private:
    const bool m_Display;
};

// A room set-up that moves the driver's space by (5, 6, 7) and the
// display's matched poses by one metre along x.
class ShiftingCorrector final : public PoseCorrector {
public:
    // Only the translation is written, so the world rotation seen by the tests is the one the
    // driver itself filled in.
    void ApplyToDriverPose(vr::DriverPose_t& pose) override {
        pose.vecWorldFromDriverTranslation[0] = 5;
        pose.vecWorldFromDriverTranslation[1] = 6;
        pose.vecWorldFromDriverTranslation[2] = 7;
    }
    // Changes the position in place and leaves the orientation alone: a display pose at x = 0 is
    // kept as x = 1.
    void TransformPose(float position[3], float*) override { position[0] += 1.0f; }
};

// Makes one pose event for the device path. Frame 2 of "/hmd" becomes "/hmd/pose" with time 200000
// and frmIdx 2; the comma is added only when arrays follow, since a trailing one would not be
// valid JSON.
std::string PoseJson(const std::string& id, int64_t frame, const std::string& arrays) {
    return R"({"events":[{"id":")" + id + R"(/pose","data":[{"time":)" + std::to_string(frame * 100000) +
           R"(,"val":{"frmIdx":)" + std::to_string(frame) + (arrays.empty() ? "" : "," + arrays) + "}}]}]}";
}

// Delivers a pose straight to the device, without a client. A failed ASSERT leaves only this
// helper: the test is marked as failed, but its body goes on.
void SendPose(nerin::NerinTrackedDevice& device, const std::string& id, int64_t frame, const std::string& arrays) {
    const std::string bytes = "\x04" + PoseJson(id, frame, arrays);
    tarn::DeviceEvent event;
    ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(VEMO_OK, device.OnDeviceEvent(event));
}

// Every velocity and acceleration has a number of its own, 4 to 15, so swapped arrays would show.
// The orientation is in the order x, y, z, w and has length 1.
const char* kAllArrays =
    R"("orient":[0,0.6,0,0.8],"pos":[1,2,3],"orientV":[4,5,6],"posV":[7,8,9],"orientA":[10,11,12],"posA":[13,14,15])";

class TrackableDeviceDriverTest : public ::testing::Test {
protected:
    vemo::VemoInterfacePtr_T<TrackableDevice> NewPoseManager(const char* path) {
        return vemo::VemoInterfacePtr_T<TrackableDevice>(new TrackableDevice(path));
    }

    HostRig rig;
    // Drivers get this as a plain pointer. As a fixture member it outlives them, since they are
    // locals of the test bodies.
    ShiftingCorrector corrector;
};

// A connected device shows its last pose, or a stand at 1.7 high when it has none. A disconnected
// one shows that stand too, even if a pose was sent, and gets no correction. Only the controller
// passes on motion, and only when every array came with the pose.
TEST_F(TrackableDeviceDriverTest, GetPoseFollowsConnectionDeviceKindAndValidityBits) {
    struct Case {
        const char* name;
        bool display;
        bool connected;
        const char* arrays;  // null: no pose at all
        bool expectConnected;
        // The order differs from the JSON, which puts w last: [0,0.6,0,0.8] is expected here as
        // {0.8, 0, 0.6, 0}. A quaternion of length 2 has to come out scaled to length 1.
        double rotation[4];  // w, x, y, z
        double position[3];
        bool expectMotion;   // velocities and accelerations passed on
        bool expectCorrection;
    };
    const Case cases[] = {
        {"headset with every array", true, true, kAllArrays, true, {0.8, 0, 0.6, 0}, {1, 2, 3}, false, true},
        {"controller with every array", false, true, kAllArrays, true, {0.8, 0, 0.6, 0}, {1, 2, 3}, true, true},
        {"controller with orientation and position", false, true, R"("orient":[0,0,0,1],"pos":[1,2,3])", true,
         {1, 0, 0, 0}, {1, 2, 3}, false, true},
        {"controller with a quaternion of norm 2", false, true, R"("orient":[0,0,0,2],"pos":[1,2,3])", true,
         {1, 0, 0, 0}, {1, 2, 3}, false, true},
        {"controller with position only", false, true, R"("pos":[1,2,3])", true, {1, 0, 0, 0}, {1, 2, 3}, false,
         true},
        {"controller before any pose", false, true, nullptr, true, {1, 0, 0, 0}, {0, 1.7, 0}, false, true},
        {"disconnected controller", false, false, kAllArrays, false, {1, 0, 0, 0}, {0, 1.7, 0}, false, false},
        {"disconnected headset", true, false, kAllArrays, true, {1, 0, 0, 0}, {0, 1.7, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Manager and driver are new for each case, so no pose or connection is carried over from
        // the row before.
        auto pManager = NewPoseManager("/dev");
        TestDeviceDriver driver(pManager.GetPtr(), c.display, &corrector);
        // The pose is sent before the driver is connected; it still has to be found by GetPose
        // afterwards.
        if (c.arrays != nullptr) {
            SendPose(*pManager, "/dev", 1, c.arrays);
        }
        if (c.connected) {
            driver.OnConnected();
        }
        const vr::DriverPose_t pose = driver.GetPose();
        // Validity and tracking result stay good even for a disconnected device; the loss shows
        // only in deviceIsConnected, and for the headset not even there.
        EXPECT_TRUE(pose.poseIsValid);
        EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
        EXPECT_EQ(pose.deviceIsConnected, c.expectConnected);
        EXPECT_EQ(pose.qDriverFromHeadRotation.w, 1.0);
        EXPECT_NEAR(pose.qRotation.w, c.rotation[0], 1e-6);
        EXPECT_NEAR(pose.qRotation.x, c.rotation[1], 1e-6);
        EXPECT_NEAR(pose.qRotation.y, c.rotation[2], 1e-6);
        EXPECT_NEAR(pose.qRotation.z, c.rotation[3], 1e-6);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pose.vecPosition[i], c.position[i], 1e-6) << i;
            // Follows the numbers of kAllArrays: for i = 2 a controller gives 4 + 2 = 6, the third
            // value of orientV. Without motion each of these must be exactly 0.
            EXPECT_EQ(pose.vecAngularVelocity[i], c.expectMotion ? 4 + i : 0) << i;
            EXPECT_EQ(pose.vecVelocity[i], c.expectMotion ? 7 + i : 0) << i;
            EXPECT_EQ(pose.vecAngularAcceleration[i], c.expectMotion ? 10 + i : 0) << i;
            EXPECT_EQ(pose.vecAcceleration[i], c.expectMotion ? 13 + i : 0) << i;
            EXPECT_EQ(pose.vecWorldFromDriverTranslation[i], c.expectCorrection ? 5 + i : 0) << i;
        }
        EXPECT_EQ(pose.qWorldFromDriverRotation.w, 1.0);
    }
}

TEST_F(TrackableDeviceDriverTest, TheHeadsetKeepsTheLastFiftyPosesItHandedOut) {
    auto pManager = NewPoseManager("/hmd");
    TestDeviceDriver driver(pManager.GetPtr(), true, &corrector);
    driver.OnConnected();
    for (int64_t frame = 1; frame <= 51; ++frame) {
        // The height equals the frame number, so a stored position tells which frame it came from.
        SendPose(*pManager, "/hmd", frame, R"("orient":[0,0,0,1],"pos":[0,)" + std::to_string(frame) + ",0]");
        driver.GetPose();
        // Grows by one for each GetPose until it reaches the limit: 49 after frame 49, 50 after
        // frame 50 and still 50 after frame 51.
        EXPECT_EQ(driver.GetRecentPoseCount(), std::min<size_t>(frame, TrackableDeviceDriver::kMaxRecentPoses));
    }
    TrackableDeviceDriver::RecentPose oldest{};
    TrackableDeviceDriver::RecentPose newest{};
    // Index 0 is the oldest entry and 49 the newest. With 50 entries, index 50 is past the end and
    // has to be refused.
    ASSERT_TRUE(driver.CopyRecentPose(0, &oldest));
    ASSERT_TRUE(driver.CopyRecentPose(49, &newest));
    EXPECT_FALSE(driver.CopyRecentPose(50, &newest));
    EXPECT_EQ(oldest.pose.frameId, 2u);  // the first went with the 51st
    EXPECT_EQ(newest.pose.frameId, 51u);
    // What the host got, corrected as the host corrects it.
    EXPECT_EQ(newest.position[0], 1.0f);
    // The kept pose has been through the corrector: x went from 0 to 1, while y still is the 51 of
    // the last frame.
    EXPECT_EQ(newest.position[1], 51.0f);
    EXPECT_EQ(newest.position[3], 0.0f);
    EXPECT_EQ(newest.orientation[3], 1.0f);

    // Controllers keep none.
    auto pController = NewPoseManager("/ctrlLeft");
    TestDeviceDriver controller(pController.GetPtr(), false, &corrector);
    controller.OnConnected();
    controller.GetPose();
    EXPECT_EQ(controller.GetRecentPoseCount(), 0u);
}

TEST_F(TrackableDeviceDriverTest, ActivationWritesTheCommonPropertiesAndRunsInit) {
    auto pManager = NewPoseManager("/hmd");
    TestDeviceDriver driver(pManager.GetPtr(), true, &corrector);
    EXPECT_EQ(driver.Activate(3), vr::VRInitError_None);
    // The fake host numbers its containers by object id, so device 3 is found at the base plus 3.
    const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase + 3;
    EXPECT_EQ(driver.GetObjectId(), 3u);
    EXPECT_EQ(driver.GetPropertyContainer(), container);
    EXPECT_EQ(rig.host.GetString(container, vr::Prop_ResourceRoot_String), driver.GetResourceRoot());
    EXPECT_NE(driver.GetResourceRoot().find("/../../resources"), std::string::npos);
    EXPECT_EQ(rig.host.GetUint64(container, vr::Prop_CurrentUniverseId_Uint64), 1u);
    EXPECT_EQ(rig.host.GetUint64(container, vr::Prop_PreviousUniverseId_Uint64), 1u);
    // The battery starts as full; later tests rely on this 1.0 to see whether a reported level
    // arrived.
    EXPECT_EQ(rig.host.GetFloat(container, vr::Prop_DeviceBatteryPercentage_Float), 1.0f);
    EXPECT_EQ(driver.inits, 1);

    // Besides calling Terminate, this takes back the id and the container, so that nothing can be
    // sent under the old ones.
    driver.Deactivate();
    EXPECT_EQ(driver.terminates, 1);
    EXPECT_EQ(driver.GetObjectId(), TrackableDeviceDriver::kInvalidObjectId);
    EXPECT_EQ(driver.GetPropertyContainer(), vr::k_ulInvalidPropertyContainer);
}

// The device stays connected all through, so activation alone decides. Nothing is recorded before
// it, and after Deactivate both ways of sending, UpdatePose and an arriving pose, are silent
// again.
TEST_F(TrackableDeviceDriverTest, PosesReachTheHostOnlyWhileActivated) {
    auto pManager = NewPoseManager("/hmd");
    TestDeviceDriver driver(pManager.GetPtr(), true, &corrector);
    driver.OnConnected();
    SendPose(*pManager, "/hmd", 1, R"("orient":[0,0,0,1],"pos":[1,2,3])");
    driver.UpdatePose();
    EXPECT_TRUE(rig.host.PoseUpdates().empty());

    driver.Activate(0);
    driver.UpdatePose();
    SendPose(*pManager, "/hmd", 2, R"("orient":[0,0,0,1],"pos":[4,5,6])");  // through OnPoseUpdated
    const auto updates = rig.host.PoseUpdates();
    // One update comes from UpdatePose with the pose sent before activation, the other from the
    // event. Activate itself therefore sends none.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].objectId, 0u);
    EXPECT_EQ(updates[0].size, 280u);
    EXPECT_EQ(updates[0].pose.vecPosition[0], 1.0);
    EXPECT_EQ(updates[1].pose.vecPosition[0], 4.0);

    driver.Deactivate();
    driver.UpdatePose();
    SendPose(*pManager, "/hmd", 3, R"("orient":[0,0,0,1],"pos":[7,8,9])");
    EXPECT_EQ(rig.host.PoseUpdates().size(), 2u);
}

// Both devices go through the same steps and each yields a single pose for the host. The
// controller's says disconnected, the headset's still says connected.
TEST_F(TrackableDeviceDriverTest, ADisconnectedControllerTellsTheHostTheHeadsetStaysConnected) {
    auto pHeadsetManager = NewPoseManager("/hmd");
    auto pControllerManager = NewPoseManager("/ctrlLeft");
    TestDeviceDriver headset(pHeadsetManager.GetPtr(), true, &corrector);
    TestDeviceDriver controller(pControllerManager.GetPtr(), false, &corrector);
    headset.Activate(0);
    controller.Activate(1);
    headset.OnConnected();
    controller.OnConnected();
    headset.OnDisconnected();
    controller.OnDisconnected();
    const auto headsetPoses = rig.host.PoseUpdatesOf(0);
    const auto controllerPoses = rig.host.PoseUpdatesOf(1);
    ASSERT_EQ(headsetPoses.size(), 1u);
    ASSERT_EQ(controllerPoses.size(), 1u);
    EXPECT_TRUE(headsetPoses[0].pose.deviceIsConnected);
    EXPECT_FALSE(controllerPoses[0].pose.deviceIsConnected);
}

TEST_F(TrackableDeviceDriverTest, OnlyTheExactBatteryPathSetsTheBatteryLevel) {
    ClientRig client;
    auto pController = client.AddController("/ctrlRight", {"/battery", "/batteryx"});
    // Held to the end of the test, so the left controller is there when its battery value is sent.
    auto pOther = client.AddController("/ctrlLeft", {"/battery"});
    auto pManager = vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pController);
    ASSERT_TRUE(pManager);
    TestDeviceDriver driver(pManager.GetPtr(), false, &corrector);
    driver.OnConnected();
    // The driver is activated as object 2 further down, which fixes its container in advance.
    const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase + 2;

    client.SendValue("/ctrlRight/battery", "0.25");  // before activation: ignored
    EXPECT_EQ(rig.host.GetFloat(container, vr::Prop_DeviceBatteryPercentage_Float), std::nullopt);

    driver.Activate(2);
    TraceCapture trace;
    struct Case {
        const char* path;
        const char* value;
        float expected;
    };
    // The rows build on each other. The first sets 0.5; the next two, a longer path with the same
    // beginning and the other controller's battery, must leave it there; the last moves it to 1.
    const Case cases[] = {
        {"/ctrlRight/battery", "0.5", 0.5f},
        {"/ctrlRight/batteryx", "0.75", 0.5f},
        {"/ctrlLeft/battery", "0.75", 0.5f},
        {"/ctrlRight/battery", "1", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        client.SendValue(c.path, c.value);
        EXPECT_EQ(rig.host.GetFloat(container, vr::Prop_DeviceBatteryPercentage_Float), c.expected);
    }
    EXPECT_TRUE(trace.Contains("Device (/ctrlRight) battery level is  0.50"));
    EXPECT_EQ(driver.QueryDeviceName(), "/ctrlRight");
    (void)pOther;
}

// Both clients have a controller with the same path, so only the device the driver is registered
// with can tell their events apart.
TEST_F(TrackableDeviceDriverTest, RebindingMovesBothCallbacksToTheNewDevice) {
    ClientRig first;
    ClientRig second;
    auto pOld = first.AddController("/ctrlLeft", {"/battery"});
    auto pNew = second.AddController("/ctrlLeft", {"/battery"});
    // The queried pointer ends with this statement. The device lives on because pOld holds it, as
    // pNew does for the second one.
    TestDeviceDriver driver(vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pOld).GetPtr(), false,
                            &corrector);
    driver.Activate(0);
    driver.OnConnected();
    const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase;

    driver.SetTrackedDevice(vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pNew).GetPtr());
    // Counted after the switch, so a pose that the switch itself might send does not disturb the
    // comparisons below.
    const size_t posesBefore = rig.host.PoseUpdates().size();
    first.Send(PoseJson("/ctrlLeft", 1, R"("pos":[1,1,1])"));
    first.SendValue("/ctrlLeft/battery", "0.25");
    EXPECT_EQ(rig.host.PoseUpdates().size(), posesBefore);
    // Still the full level written at activation, not the old device's 0.25.
    EXPECT_EQ(rig.host.GetFloat(container, vr::Prop_DeviceBatteryPercentage_Float), 1.0f);

    second.Send(PoseJson("/ctrlLeft", 1, R"("pos":[2,2,2])"));
    second.SendValue("/ctrlLeft/battery", "0.5");
    const auto poses = rig.host.PoseUpdates();
    // Exactly one more: the new device's pose arrives, and it arrives once.
    ASSERT_EQ(poses.size(), posesBefore + 1);
    EXPECT_EQ(poses.back().pose.vecPosition[0], 2.0);
    EXPECT_EQ(rig.host.GetFloat(container, vr::Prop_DeviceBatteryPercentage_Float), 0.5f);
}

TEST_F(TrackableDeviceDriverTest, TheHostsSmallRequestsChangeNothing) {
    auto pManager = NewPoseManager("/hmd");
    TestDeviceDriver driver(pManager.GetPtr(), true, &corrector);
    // Filled beforehand, so the empty string below shows that the request wrote to the buffer.
    char response[8] = "unset";
    driver.DebugRequest("status", response, sizeof(response));
    EXPECT_STREQ(response, "");
    // A null buffer of size 0 must be accepted without being written to.
    driver.DebugRequest(nullptr, nullptr, 0);
    driver.EnterStandby();
    EXPECT_EQ(driver.GetComponent("IVRDisplayComponent_002"), nullptr);
    EXPECT_EQ(driver.QueryDeviceName(), "");  // a pose manager alone has no name
}

}  // namespace
