/*
 * Sends hand-made device events into a pose manager and checks what it stores, derives, finds and
 * reports. Each event is built as JSON, parsed into a DeviceEvent and given to OnDeviceEvent; the
 * results are read back through GetPose, CopyLatestPose, CopyPoseAt and FindPose. The clock is a
 * fake behind a global, so receive times are predictable. One observer calls back into the
 * manager, also from a second thread, to prove that notifications run without the pose lock.
 */
#include "TrackableDeviceBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include "DeviceEvent.h"
#include "TraceCapture.h"

namespace {

typedef TrackableDevice PoseManagerImpl;

// The clock is handed over as a function without state, so its value has to be global. Poses get
// it as inTimestamp, whereas sensorTime comes from the event.
std::atomic<int64_t> g_Now{1000};
int64_t FakeClock() { return g_Now.load(); }

// A pose manager of its own, counted like every framework object.
vemo::VemoInterfacePtr_T<PoseManagerImpl> MakeManager(const char* path = "/hmd") {
    return vemo::VemoInterfacePtr_T<PoseManagerImpl>(new PoseManagerImpl(path, FakeClock));
}

// The message is one byte of value 4 followed by the JSON text. A parse failure is reported with
// EXPECT because ASSERT needs a function that returns void.
tarn::DeviceEvent Event(const std::string& json) {
    tarn::DeviceEvent event;
    const std::string bytes = std::string(1, '\x04') + json;
    EXPECT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << json;
    return event;
}

// One "/pose" element of the client: frame index, time and the arrays given.
std::string PoseEvent(const std::string& id, int64_t frame, int64_t time, const std::string& arrays) {
    // The base frame is always one less than the frame, so frame 6 arrives with base 5. With no
    // arrays the comma is left out too, which keeps the JSON valid.
    return R"({"events":[{"id":")" + id + R"(","data":[{"time":)" + std::to_string(time) +
           R"(,"val":{"frmIdx":)" + std::to_string(frame) + R"(,"baseFrmIdx":)" + std::to_string(frame - 1) +
           (arrays.empty() ? "" : "," + arrays) + "}}]}]}";
}

// ASSERT only leaves this helper, not the calling test. Events the manager ignores must return
// VEMO_OK as well, since tests send those through here too.
void Send(PoseManagerImpl& manager, int64_t frame, int64_t time, const std::string& arrays,
          const std::string& id = "/hmd/pose") {
    ASSERT_EQ(manager.OnDeviceEvent(Event(PoseEvent(id, frame, time, arrays))), VEMO_OK);
}

TEST(TrackableDeviceBase, TakesOnlyThePoseElementsOfItsOwnPath) {
    auto manager = MakeManager();
    // Three near misses: another device's pose, a name that merely begins with the right one, and
    // another element of the right device. None may be stored and none is an error.
    Send(*manager, 5, 100, R"("orient":[0,0,0,1],"pos":[1,2,3])", "/ctrlLeft/pose");
    Send(*manager, 5, 100, R"("orient":[0,0,0,1])", "/hmd/poses");
    Send(*manager, 5, 100, R"("orient":[0,0,0,1])", "/hmd/battery");
    EXPECT_EQ(manager->GetPoseCount(), 0u);
    nerin::NerinPose pose;
    EXPECT_EQ(manager->GetPose(&pose), VEMO_NOT_FOUND);
    EXPECT_EQ(pose.valid, 0u);

    // 0.6 and 0.8 make a unit quaternion (0.36 + 0.64 = 1), so normalising it would not change the
    // expected values.
    Send(*manager, 6, 200, R"("orient":[0,0.6,0,0.8],"pos":[1,2,3])");
    ASSERT_EQ(manager->GetPose(&pose), VEMO_OK);
    EXPECT_EQ(pose.frameId, 6u);
    EXPECT_EQ(pose.valid, nerin::NERIN_POSE_ORIENT | nerin::NERIN_POSE_POS);
    EXPECT_FLOAT_EQ(pose.orient[1], 0.6f);
    EXPECT_FLOAT_EQ(pose.pos[2], 3.0f);
    nerin::NerinTrackedPose tracked;
    ASSERT_EQ(manager->CopyLatestPose(&tracked), VEMO_OK);
    EXPECT_EQ(tracked.sensorTime, 200);
    EXPECT_EQ(tracked.baseFrameId, 5u);
    EXPECT_EQ(tracked.inTimestamp, g_Now.load());
}

TEST(TrackableDeviceBase, DerivesMissingVelocitiesAndAccelerationsFromThePreviousPose) {
    auto manager = MakeManager();
    // 10 ms apart in the client's 100 ns ticks; a quarter turn per second about y.
    const float half = 0.25f * 3.14159265f / 2.0f * 0.01f;  // half the angle turned in 10 ms
    // The times differ by 100000 ticks of 100 ns, which is 0.01 s. Moving 0.01 m in that time
    // gives the expected posV of 1 m/s.
    Send(*manager, 1, 1000000, R"("orient":[0,0,0,1],"pos":[0,0,0])");
    Send(*manager, 2, 1100000,
         R"("orient":[0,)" + std::to_string(std::sin(half)) + ",0," + std::to_string(std::cos(half)) +
             R"(],"pos":[0.01,0,0])");
    nerin::NerinPose pose;
    ASSERT_EQ(manager->GetPose(&pose), VEMO_OK);
    EXPECT_TRUE(pose.valid & nerin::NERIN_POSE_POS_V);
    EXPECT_TRUE(pose.valid & nerin::NERIN_POSE_ORIENT_V);
    EXPECT_NEAR(pose.posV[0], 1.0f, 1e-3f);
    // A turn by angle a about y is the quaternion (0, sin(a/2), 0, cos(a/2)). Here a/2 is
    // 0.003927, so a is 0.00785 rad, and over 0.01 s that makes 0.785 rad/s.
    EXPECT_NEAR(pose.orientV[1], 0.25f * 3.14159265f, 1e-3f);
    EXPECT_FALSE(pose.valid & nerin::NERIN_POSE_POS_A) << "the first pose had no velocity";

    // 0.02 m in 10 ms is 2 m/s. The acceleration, (2 - 1) / 0.01 = 100, needs the derived velocity
    // of the pose before, so derived values must be stored and not just returned.
    Send(*manager, 3, 1200000, R"("orient":[0,0,0,1],"pos":[0.03,0,0])");
    ASSERT_EQ(manager->GetPose(&pose), VEMO_OK);
    EXPECT_NEAR(pose.posV[0], 2.0f, 1e-3f);
    EXPECT_TRUE(pose.valid & nerin::NERIN_POSE_POS_A);
    EXPECT_NEAR(pose.posA[0], 100.0f, 0.1f);  // 1 m/s more in 10 ms

    // What the client gives is kept as given.
    Send(*manager, 4, 1300000, R"("orient":[0,0,0,1],"pos":[0.03,0,0],"posV":[7,8,9])");
    // The position did not move, so a derived velocity would be 0; reading 8 proves that the
    // client's array won.
    ASSERT_EQ(manager->GetPose(&pose), VEMO_OK);
    EXPECT_FLOAT_EQ(pose.posV[1], 8.0f);
}

TEST(TrackableDeviceBase, ZeroQuaternionIsStoredAsTheIdentityAndTracedOnce) {
    TraceCapture trace;
    auto manager = MakeManager();
    Send(*manager, 1, 100, R"("orient":[0,0,0,0])");
    // A second zero quaternion shows that the trace is not repeated for each pose, which would
    // flood the log at pose rate.
    Send(*manager, 2, 200, R"("orient":[0,0,0,0])");
    nerin::NerinPose pose;
    ASSERT_EQ(manager->GetPose(&pose), VEMO_OK);
    EXPECT_FLOAT_EQ(pose.orient[3], 1.0f);
    EXPECT_EQ(trace.Count("Zero orientation received for /hmd/pose"), 1u);
}

TEST(TrackableDeviceBase, KeepsABoundedListOfRecentPoses) {
    auto manager = MakeManager();
    // Twenty more than the list holds, so the oldest twenty must fall out. Index 0 is the newest
    // pose, and the last valid index holds frame 21.
    const size_t sent = TrackableDeviceBase::kMaxRecentPoses + 20;
    for (size_t i = 1; i <= sent; ++i) {
        Send(*manager, static_cast<int64_t>(i), static_cast<int64_t>(i) * 1000, R"("orient":[0,0,0,1])");
    }
    EXPECT_EQ(manager->GetPoseCount(), TrackableDeviceBase::kMaxRecentPoses);
    nerin::NerinTrackedPose pose;
    ASSERT_EQ(manager->CopyPoseAt(0, &pose), VEMO_OK);
    EXPECT_EQ(pose.pose.frameId, sent);
    ASSERT_EQ(manager->CopyPoseAt(TrackableDeviceBase::kMaxRecentPoses - 1, &pose), VEMO_OK);
    EXPECT_EQ(pose.pose.frameId, sent - TrackableDeviceBase::kMaxRecentPoses + 1);
    EXPECT_EQ(manager->CopyPoseAt(TrackableDeviceBase::kMaxRecentPoses, &pose), VEMO_OUT_OF_RANGE);
}

TEST(TrackableDeviceBase, FindPoseByFrameIdentifierAndByPose) {
    auto manager = MakeManager();
    Send(*manager, 10, 1000, R"("orient":[0,0,0,1],"pos":[1,1,1])");
    Send(*manager, 11, 2000, R"("orient":[0,0.6,0,0.8],"pos":[2,2,2])");
    Send(*manager, 12, 3000, R"("orient":[0,0,0,1],"pos":[3,3,3])");

    nerin::NerinTrackedPose found;
    nerin::NerinPoseQuery byId;
    // The mask selects what is compared. With the frame identifier alone, the pose fields of the
    // query play no part.
    byId.mask = nerin::NERIN_QUERY_FRAME_ID;
    byId.frameId = 11;
    ASSERT_EQ(manager->FindPose(byId, &found), VEMO_OK);
    EXPECT_EQ(found.sensorTime, 2000);
    byId.frameId = 99;
    EXPECT_EQ(manager->FindPose(byId, &found), VEMO_NOT_FOUND);

    // One pose query and its outcome; frame is only looked at when the result is VEMO_OK.
    struct Case {
        const char* name;
        uint32_t mask;
        float orient[4];
        float pos[3];
        VEMO_RESULT result;
        uint64_t frame;
    };
    // Frames 10 and 12 share an orientation, so the search must run from the newest. Position {2,
    // 2, 2} exists only with another orientation, so both parts must match in the same pose. An
    // offset of 0.000001 is accepted and 0.0001 is not, which brackets the tolerance. An empty
    // mask matches nothing.
    const Case cases[] = {
        {"orientation and position", nerin::NERIN_POSE_ORIENT | nerin::NERIN_POSE_POS, {0, 0.6f, 0, 0.8f},
         {2, 2, 2}, VEMO_OK, 11},
        {"the newest of equal poses", nerin::NERIN_POSE_ORIENT, {0, 0, 0, 1}, {0, 0, 0}, VEMO_OK, 12},
        {"position only", nerin::NERIN_POSE_POS, {0, 0, 0, 1}, {1, 1, 1.000001f}, VEMO_OK, 10},
        {"just beyond the distance", nerin::NERIN_POSE_POS, {0, 0, 0, 1}, {1, 1, 1.0001f}, VEMO_NOT_FOUND, 0},
        {"no pose there", nerin::NERIN_POSE_ORIENT | nerin::NERIN_POSE_POS, {0, 0, 0, 1}, {2, 2, 2},
         VEMO_NOT_FOUND, 0},
        {"nothing asked", 0, {0, 0, 0, 1}, {1, 1, 1}, VEMO_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nerin::NerinPoseQuery query;
        query.mask = c.mask;
        std::copy(c.orient, c.orient + 4, query.orient);
        std::copy(c.pos, c.pos + 3, query.pos);
        nerin::NerinTrackedPose pose;
        EXPECT_EQ(manager->FindPose(query, &pose), c.result);
        if (c.result == VEMO_OK) {
            EXPECT_EQ(pose.pose.frameId, c.frame);
        }
    }
}

// Calls back into the manager from its notification, as the host driver's
// pose push does: with the pose lock still held by the notifying thread a
// second thread's call would deadlock, and the state read would be stale.
class CallingBackObserver : public nerin::NerinTrackedDeviceCallback {
public:
    explicit CallingBackObserver(PoseManagerImpl& manager) : m_Manager(manager) {}

    void OnPoseUpdated(nerin::NerinTrackedDevice* pDevice) override {
        EXPECT_EQ(pDevice, static_cast<nerin::NerinTrackedDevice*>(&m_Manager));
        nerin::NerinPose pose;
        EXPECT_EQ(pDevice->GetPose(&pose), VEMO_OK);
        m_LastFrame = pose.frameId;
        ++m_Calls;
        // Another thread must get the lock while the notification runs.
        auto pRead = std::make_shared<std::promise<void>>();
        std::future<void> read = pRead->get_future();
        PoseManagerImpl* pManager = &m_Manager;
        // The thread shares ownership of the promise and captures no local by reference, because
        // after a timeout it is detached and may outlive this call.
        std::thread other([pManager, pRead] {
            nerin::NerinTrackedPose latest;
            pManager->CopyLatestPose(&latest);
            pRead->set_value();
        });
        // The time limit turns a deadlock into a test failure. Joining is done only after the read
        // finished, as it would otherwise hang; the other branch has to detach, since destroying a
        // joinable thread ends the process.
        if (read.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            other.join();
        } else {
            ADD_FAILURE() << "the pose lock is held while observers are told";
            other.detach();
        }
        // Removing itself during its own notification must work, so the manager has to cope with
        // its observer list changing while it is telling observers.
        if (m_bRemoveSelf) {
            EXPECT_EQ(pDevice->RemoveCallback(this), VEMO_OK);
        }
    }

    // Not owned: the manager must outlive the observer, which the test gets by declaring the
    // manager first.
    PoseManagerImpl& m_Manager;
    // These are plain members, not atomics. The test reads them right after Send, so it relies on
    // the notification having finished when OnDeviceEvent returns.
    uint64_t m_LastFrame = 0;
    int m_Calls = 0;
    bool m_bRemoveSelf = false;
};

TEST(TrackableDeviceBase, ObserversAreToldOutsideThePoseLockAndMayCallBack) {
    auto manager = MakeManager();
    CallingBackObserver observer(*manager);
    ASSERT_EQ(manager->AddCallback(&observer), VEMO_OK);
    EXPECT_EQ(manager->AddCallback(&observer), VEMO_ALREADY_INITIALIZED);
    EXPECT_EQ(manager->AddCallback(nullptr), VEMO_INVALID_ARG);

    Send(*manager, 7, 100, R"("orient":[0,0,0,1])");
    EXPECT_EQ(observer.m_Calls, 1);
    EXPECT_EQ(observer.m_LastFrame, 7u);

    Send(*manager, 8, 200, R"("pos":[1,2,3])", "/ctrlRight/pose");
    EXPECT_EQ(observer.m_Calls, 1) << "no pose of its own, no notification";

    observer.m_bRemoveSelf = true;
    Send(*manager, 9, 300, R"("orient":[0,0,0,1])");
    // Frame 9 raises the count to 2 and removes the observer; frame 10 must then go unseen, and a
    // second removal finds nothing.
    Send(*manager, 10, 400, R"("orient":[0,0,0,1])");
    EXPECT_EQ(observer.m_Calls, 2);
    EXPECT_EQ(manager->RemoveCallback(&observer), VEMO_NOT_FOUND);
}

TEST(TrackableDeviceBase, TerminateStopsAndForgetsUntilResumed) {
    auto manager = MakeManager();
    Send(*manager, 1, 100, R"("orient":[0,0,0,1])");
    EXPECT_FALSE(manager->IsStopped());
    ASSERT_EQ(manager->Terminate(), VEMO_OK);
    EXPECT_TRUE(manager->IsStopped());
    EXPECT_EQ(manager->GetDeviceStatus(), 1u);
    EXPECT_EQ(manager->GetPoseCount(), 0u);
    // A new path alone does not restart the manager. The path does take effect, which the two
    // sends below show: /hmd is ignored and /ctrlLeft is stored.
    ASSERT_EQ(manager->InitWithPath("/ctrlLeft"), VEMO_OK);
    EXPECT_TRUE(manager->IsStopped()) << "only a resumed session clears the stopped state";
    manager->ClearStopped();
    EXPECT_FALSE(manager->IsStopped());
    Send(*manager, 2, 200, R"("orient":[0,0,0,1])");
    EXPECT_EQ(manager->GetPoseCount(), 0u);
    Send(*manager, 2, 200, R"("orient":[0,0,0,1])", "/ctrlLeft/pose");
    EXPECT_EQ(manager->GetPoseCount(), 1u);
}

}  // namespace
