/*
 * Tests the display driver's direct mode: texture sets shared with the host, layers matched to
 * client frames by their pose, and frames composed under a keyed mutex. A client pose goes through
 * the compositor's pose manager to the driver and on to the recording host; HostMatrix turns it
 * into the matrix a host would render with, and SubmitLayer has to find the frame again from that
 * matrix. Present then composes the collected layers and PostPresent releases the mutex and feeds
 * the encoder. The compositor is a recorder, so tests check its calls, layers and frame numbers.
 */
#include "DisplayDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "D3D11Ref.h"
#include "DeviceDriverRig.h"
#include "DeviceEvent.h"
#include "LayerPose.h"
#include "RecordingCompositor.h"
#include "SettingsSandbox.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "VideoTestRuntime.h"

namespace {

// The headset is tracked device 0 in OpenVR.
constexpr uint32_t kObjectId = 0;
constexpr uint32_t kFormatRgba = DXGI_FORMAT_R8G8B8A8_UNORM;

// Stores x, y, z, w, whereas vr::HmdQuaternion_t starts with w; brace initialisers of the two
// types must not be swapped.
struct Quaternion {
    double x, y, z, w;
};

// The matrix the host renders a pose with: the driver's pose composed with
// its world-from-driver transform, in double precision.
vr::HmdMatrix34_t HostMatrix(const vr::DriverPose_t& pose) {
    // a leads from driver space to the world, b is the device's rotation in driver space.
    const vr::HmdQuaternion_t& a = pose.qWorldFromDriverRotation;
    const vr::HmdQuaternion_t& b = pose.qRotation;
    // The quaternion product a * b, which applies b first and then a. Swapping the factors would
    // go unnoticed while a is the identity and fail as soon as a room correction is set.
    const Quaternion q{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                       a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    // Expands the quaternion into a rotation matrix and applies it. The formula assumes unit
    // length; nothing is normalised here.
    const auto rotate = [](const vr::HmdQuaternion_t& r, const double v[3], double out[3]) {
        const double R[3][3] = {
            {1 - 2 * (r.y * r.y + r.z * r.z), 2 * (r.x * r.y - r.z * r.w), 2 * (r.x * r.z + r.y * r.w)},
            {2 * (r.x * r.y + r.z * r.w), 1 - 2 * (r.x * r.x + r.z * r.z), 2 * (r.y * r.z - r.x * r.w)},
            {2 * (r.x * r.z - r.y * r.w), 2 * (r.y * r.z + r.x * r.w), 1 - 2 * (r.x * r.x + r.y * r.y)}};
        for (int i = 0; i < 3; ++i) {
            out[i] = R[i][0] * v[0] + R[i][1] * v[1] + R[i][2] * v[2];
        }
    };
    double position[3];
    // The position is turned by the world transform alone, not by the device's own rotation; the
    // translation is added further down.
    rotate(a, pose.vecPosition, position);
    const vr::HmdQuaternion_t world{q.w, q.x, q.y, q.z};
    // Column k of a rotation matrix is the image of axis k, so turning the three unit axes yields
    // the whole matrix.
    const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    vr::HmdMatrix34_t m{};
    for (int column = 0; column < 3; ++column) {
        double out[3];
        rotate(world, axes[column], out);
        for (int row = 0; row < 3; ++row) {
            // Rounding to float happens once, at the very end, so the matrix has no more error
            // than its format forces on it.
            m.m[row][column] = static_cast<float>(out[row]);
        }
    }
    for (int row = 0; row < 3; ++row) {
        m.m[row][3] = static_cast<float>(position[row] + pose.vecWorldFromDriverTranslation[row]);
    }
    return m;
}

// The driver's direct mode over the runtime's stand-in device, with a
// recording compositor and the recording host.
class DirectModeTest : public ::testing::Test {
protected:
    void SetUp() override { Build(nullptr); }

    // Null selects the fixture's own corrector. The old driver is destroyed before the compositor
    // it points to is replaced.
    void Build(PoseCorrector* pCorrector) {
        pDriver.reset();
        pCompositor = vemo::VemoInterfacePtr_T<RecordingCompositor>(new RecordingCompositor());
        pDriver = std::make_unique<DisplayDriver>(pCorrector != nullptr ? pCorrector : &corrector, runtime.Context(),
                                                  static_cast<nerin::NerinVideoCompositor*>(pCompositor), nullptr,
                                                  pTime, false);
        ASSERT_EQ(pDriver->Activate(kObjectId), vr::VRInitError_None);
        // Follows Activate, so the object id is known when the first client pose arrives.
        pDriver->OnConnected();
    }

    // A client pose reaches the driver and the host; the matrix the host
    // renders with comes back.
    vr::HmdMatrix34_t ClientPose(uint64_t frame, const std::string& orient, const std::string& pos) {
        // The frame number appears twice in the event: as frmIdx, which layers are matched to, and
        // as the time stamp, where frame 5 gets 5000.
        const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(frame * 1000) +
                                 R"(,"val":{"frmIdx":)" + std::to_string(frame) + R"(,"orient":)" + orient +
                                 R"(,"pos":)" + pos + "}}]}]}";
        // The leading byte takes the place of the operation code, as in ClientRig::Send; the JSON
        // starts after it.
        const std::string bytes = "\x04" + json;
        tarn::DeviceEvent event;
        EXPECT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // The pose passes through the pose manager and the driver to the host before this call
        // returns, so the newest host update can be read straight afterwards.
        EXPECT_EQ(VEMO_OK, pCompositor->PoseManager().OnDeviceEvent(event));
        const auto poses = rig.host.PoseUpdatesOf(kObjectId);
        EXPECT_FALSE(poses.empty());
        return poses.empty() ? vr::HmdMatrix34_t{} : HostMatrix(poses.back().pose);
    }
    // Raises the head by 1 cm per frame, so frame 5 is at height 1.55 and no two frames share a
    // matrix. The quaternion has unit length, as 0.36 + 0.64 = 1.
    vr::HmdMatrix34_t ClientPose(uint64_t frame) {
        return ClientPose(frame, "[0,0.6,0,0.8]", "[0," + std::to_string(1.5 + 0.01 * static_cast<double>(frame)) +
                                                      ",0.25]");
    }

    struct Set {
        vr::SharedTextureHandle_t handles[3] = {0, 0, 0};
    };
    Set CreateSet(uint32_t pid, uint32_t format = kFormatRgba, uint32_t size = 16) {
        Set set;
        const vr::SwapTextureSetDesc_t desc{size, size, format, 1};
        // The driver fills in the three handles. After a failure they are 0, so callers can test
        // the handles themselves.
        pDriver->CreateSwapTextureSet(pid, &desc, &set.handles);
        return set;
    }
    // The left eye uses the first texture of the current set and the right eye the second. A test
    // must therefore fill the member set before it submits.
    void Submit(const vr::HmdMatrix34_t& matrix) {
        vr::SubmitLayerPerEye_t eyes[2] = {};
        eyes[0].hTexture = set.handles[0];
        eyes[1].hTexture = set.handles[1];
        eyes[0].bounds = {0, 0, 1, 1};
        // The right eye shows the middle half of its texture, from 0.25 to 0.75, so that swapped
        // eyes are visible in the record.
        eyes[1].bounds = {0.25f, 0, 0.75f, 1};
        pDriver->SubmitLayer(eyes, &matrix);
    }
    // The host's side of a shared texture: its own device and opener.
    D3D11Ref<ID3D11Texture2D> HostOpen(vr::SharedTextureHandle_t handle) {
        D3D11Ref<ID3D11Texture2D> texture;
        // The result is not checked: an empty reference is how tests see that a shared texture no
        // longer exists.
        hostDevice->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t{handle}), ID3D11Texture2D::IID(),
                                       reinterpret_cast<void**>(texture.Receive()));
        return texture;
    }
    // A sync texture with a keyed mutex, made by the host.
    vr::SharedTextureHandle_t MakeSyncTexture(D3D11Ref<IDXGIKeyedMutex>& hostMutex) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = desc.Height = 4;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc = {1, 0};
        // This flag gives the texture its IDXGIKeyedMutex; with a plain shared texture the query
        // below would find none.
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
        EXPECT_EQ(S_OK, hostDevice->CreateTexture2D(&desc, nullptr, syncTexture.Receive()));
        hostMutex = syncTexture.Query<IDXGIKeyedMutex>();
        HANDLE handle = nullptr;
        // The handle does not keep the texture alive. The member syncTexture does, until the next
        // call of this method replaces it.
        EXPECT_EQ(S_OK, syncTexture.Query<IDXGIResource>()->GetSharedHandle(&handle));
        return reinterpret_cast<uintptr_t>(handle);
    }

    TraceCapture trace;
    HostRig rig;
    TestVideoRuntime runtime;
    PoseCorrector corrector;
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> pTime{new vemo::VemoCurrentTimeImpl()};
    vemo::VemoInterfacePtr_T<RecordingCompositor> pCompositor;
    // Declared after the runtime, the corrector and the compositor it points to, and so destroyed
    // before them.
    std::unique_ptr<DisplayDriver> pDriver;
    // A device of the host's own, so that textures are exchanged through shared handles, as
    // between two processes.
    D3D11Ref<ID3D11Device> hostDevice = [] {
        D3D11Ref<ID3D11Device> device;
        D3D11CreateStandInDevice(device.Receive());
        return device;
    }();
    D3D11Ref<ID3D11Texture2D> syncTexture;
    Set set;
};

TEST_F(DirectModeTest, LayersAreMatchedToTheirClientFrameAndOlderOnesAreDropped) {
    set = CreateSet(1);
    const vr::HmdMatrix34_t pose4 = ClientPose(4);
    const vr::HmdMatrix34_t pose5 = ClientPose(5);
    const vr::HmdMatrix34_t pose6 = ClientPose(6);
    vr::HmdMatrix34_t unknown = pose6;
    // The known poses all have x = 0, so 1 cm sideways matches none of them.
    unknown.m[0][3] += 0.01f;  // rendered with no pose the host was given

    Submit(pose5);
    Submit(pose5);  // two layers of one frame
    Submit(pose4);
    // The rejected layer would have been number 2 of this frame, since two layers of frame 5 are
    // already in. Its pose is known, but 4 is below the last accepted 5.
    EXPECT_TRUE(trace.Contains("SubmitLayer() layer=2 came with old id=4, lastid=5")) << trace.Log();
    Submit(pose6);
    EXPECT_EQ(pCompositor->FrameIds(), (std::vector<uint64_t>{5, 5, 6}));
    // The two layers of frame 5 and the one of frame 6; the rejected one does not count.
    EXPECT_EQ(pDriver->GetLayerCount(), 3u);

    Submit(unknown);  // identifier 0: older than 6, dropped
    EXPECT_TRUE(trace.Contains("SubmitLayer() FindID failed")) << trace.Log();
    EXPECT_EQ(pCompositor->FrameIds().size(), 3u);
    // The 0 is remembered although its layer was dropped, which is why frame 4 gets through next
    // while it was refused after 5.
    EXPECT_EQ(pDriver->GetLastFrameId(), 0u);
    Submit(pose4);  // after a 0 any identifier is taken
    EXPECT_EQ(pCompositor->FrameIds(), (std::vector<uint64_t>{5, 5, 6, 4}));

    // The record: its index in the frame, both eyes' surfaces and bounds, the pose.
    const RecordingCompositor::Layer& layer = pCompositor->layers[1];
    EXPECT_EQ(layer.record.size, 152u);
    // The second layer of frame 5, counted from 0.
    EXPECT_EQ(layer.record.layerIndex, 1u);
    EXPECT_TRUE(layer.surfaces[0] && layer.surfaces[1]);
    EXPECT_NE(layer.surfaces[0].GetPtr(), layer.surfaces[1].GetPtr());
    EXPECT_EQ(layer.record.eyeBounds[1][0], 0.25f);
    EXPECT_EQ(layer.record.eyeBounds[1][2], 0.75f);
    // The client pose of frame 5, found through the matrix: 1.5 + 5 * 0.01 = 1.55. The tolerance
    // covers the rounding to float.
    EXPECT_NEAR(layer.record.pose.pos[1], 1.55f, 1e-6);
    EXPECT_NEAR(layer.record.pose.orient[1], 0.6f, 1e-6);
}

TEST_F(DirectModeTest, AHeadsetAtRestGetsItsLayersTaggedWithTheNewestOfItsEqualPoses) {
    set = CreateSet(1);
    vr::HmdMatrix34_t rendered{};
    // The thirty poses differ in their frame number alone, so the matrix fits all of them and the
    // search order decides.
    for (uint64_t frame = 1; frame <= 30; ++frame) {
        rendered = ClientPose(frame, "[0,0.6,0,0.8]", "[0,1.5,0.25]");
    }
    Submit(rendered);
    // A search from the oldest entry would answer 1 and label a current image with a long outdated
    // frame.
    EXPECT_EQ(pCompositor->FrameIds(), (std::vector<uint64_t>{30}));
}

TEST_F(DirectModeTest, MatchingHoldsForEitherSignOfTheQuaternionAndNearAHalfTurn) {
    set = CreateSet(1);
    struct Case {
        const char* name;
        const char* orient;  // as the client sends it, x y z w
    };
    // q and -q are the same rotation, and a matrix cannot tell which one the client sent. At a
    // half turn w is 0, so the sign found from the matrix is arbitrary as well. In the case just
    // short of a half turn w is merely 0.0002, small enough to be lost in a careless
    // decomposition.
    const Case cases[] = {
        {"identity", "[0,0,0,1]"},
        {"negative w", "[0,-0.6,0,-0.8]"},
        {"half turn about y", "[0,1,0,0]"},
        {"half turn about x", "[1,0,0,0]"},
        {"half turn about z, negated", "[0,0,-1,0]"},
        {"just short of a half turn", "[0,0.99999998,0,0.0002]"},
        {"tilted half turn", "[0.6,0,0.8,0]"},
    };
    // The cases use frames 11 to 17, rising, so that no layer is dropped as older than the one
    // before.
    uint64_t frame = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vr::HmdMatrix34_t matrix = ClientPose(++frame, c.orient, "[0.1,1.6,-0.2]");
        // Without this later pose, a driver that simply took the newest frame would pass as well.
        ClientPose(frame + 100, "[0,0,0,1]", "[5,5,5]");  // a newer pose elsewhere
        const size_t before = pCompositor->layers.size();
        Submit(matrix);
        // Has to be an ASSERT, since a dropped layer would leave back() with the wrong element or
        // none.
        ASSERT_EQ(pCompositor->layers.size(), before + 1);
        EXPECT_EQ(pCompositor->layers.back().record.pose.frameId, frame);
    }
}

// The matrix of a unit quaternion (x, y, z, w) at the origin.
vr::HmdMatrix34_t RotationMatrix(double x, double y, double z, double w) {
    vr::DriverPose_t pose{};
    // The zeroed pose needs a real identity here: with w = 0 the product in HostMatrix would be
    // zero and the matrix would lose the rotation under test.
    pose.qWorldFromDriverRotation.w = 1;
    // The order changes here: the parameters are x, y, z, w and the OpenVR type starts with w.
    pose.qRotation = {w, x, y, z};
    return HostMatrix(pose);
}

TEST(LayerPoseTest, EitherSignOfTheQuaternionMatchesAndHalfTurnsStayExact) {
    const float origin[3] = {0, 0, 0};
    struct Case {
        const char* name;
        float q[4];  // x, y, z, w as the driver handed it out
    };
    // A third of a turn has a trace of 1 + 2 * cos(120 degrees) = 0, the border between the usual
    // branches of a matrix-to-quaternion conversion. Half turns have a trace of -1, where dividing
    // by w would fail.
    const Case cases[] = {
        // A zero trace: the decomposition gives the other sign.
        {"a third of a turn about (-1, -1, -1)", {-0.5f, -0.5f, -0.5f, 0.5f}},
        {"the same, negated", {0.5f, 0.5f, 0.5f, -0.5f}},
        {"half turn about y", {0, 1, 0, 0}},
        {"half turn about y, negated", {0, -1, 0, 0}},
        {"half turn about a tilted axis", {0.6f, 0, -0.8f, 0}},
        {"near a half turn", {0, 0.9999995f, 0, 0.0010000f}},
        {"negative w", {0, -0.6f, 0, -0.8f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerPose pose = LayerPose::FromMatrix(RotationMatrix(c.q[0], c.q[1], c.q[2], c.q[3]));
        // The matrix came from one sign, yet both signs have to match, because the stored client
        // pose may carry either.
        EXPECT_TRUE(pose.Matches(origin, c.q));
        const float negated[4] = {-c.q[0], -c.q[1], -c.q[2], -c.q[3]};
        EXPECT_TRUE(pose.Matches(origin, negated));
        const double norm = std::sqrt(pose.rotation[0] * pose.rotation[0] + pose.rotation[1] * pose.rotation[1] +
                                      pose.rotation[2] * pose.rotation[2] + pose.rotation[3] * pose.rotation[3]);
        // The limit is far below float precision, so the result must be normalised in double and
        // not just inherit the length of its float input.
        EXPECT_NEAR(norm, 1.0, 1e-12);
    }
}

TEST(LayerPoseTest, TheDecompositionIgnoresScaleAndFindsTheTranslation) {
    // A quarter turn about y, scaled by 2, at (1, 2, 3).
    const vr::HmdMatrix34_t m = {{{0, 0, 2, 1}, {0, 2, 0, 2}, {-2, 0, 0, 3}}};
    // The rotation columns have length 2 and are reduced to length 1, whereas the translation is
    // taken as it stands: 1, 2, 3 and not half of that.
    const LayerPose pose = LayerPose::FromMatrix(m);
    EXPECT_EQ(pose.translation[0], 1);
    EXPECT_EQ(pose.translation[2], 3);
    const float position[3] = {1, 2, 3};
    const float orientation[4] = {0, 0.70710678f, 0, 0.70710678f};
    EXPECT_TRUE(pose.Matches(position, orientation));
    // A tenth of a millimetre along one axis is already a different pose; wider limits could
    // confuse neighbouring frames of a slowly moving head.
    const float moved[3] = {1, 2, 3.0001f};
    EXPECT_FALSE(pose.Matches(moved, orientation));
    // About 0.0001 away in two components, so the rotation limit is just as tight.
    const float turned[4] = {0, 0.7072f, 0, 0.707f};
    EXPECT_FALSE(pose.Matches(position, turned));
}

TEST(DirectModeCorrection, MatchingHoldsUnderTheRoomSetUpsYawAndTranslation) {
    HostRig rig;
    SettingsSandbox sandbox;
    SettingsRig settings(sandbox);
    const std::string config = sandbox.AppData() + "/config";
    std::filesystem::create_directories(config);
    // The paths file points at the config folder and the chaperone file lies inside it, so both
    // have to be written before the settings are loaded.
    WriteFile(sandbox.OpenVRPathsFile(),
              R"({"config": [")" + config + R"("], "runtime": ["/r"], "log": [], "external_drivers": []})");
    WriteFile(config + "/chaperone_info.vrchap",
              R"({"universes": [{"universeID": 10, "standing": {"translation": [1.5, 0, -2], "yaw": 0.7}}]})");
    settings.settings->LoadOpenVRPaths();
    PoseCorrector corrector;
    corrector.Init(settings.app, settings.settings);

    TestVideoRuntime runtime;
    vemo::VemoInterfacePtr_T<RecordingCompositor> pCompositor(new RecordingCompositor());
    // Built by hand instead of by the fixture, as this driver needs the corrector and the settings
    // prepared above.
    DisplayDriver driver(&corrector, runtime.Context(), static_cast<nerin::NerinVideoCompositor*>(pCompositor),
                         settings.app, nullptr, false);
    ASSERT_EQ(driver.Activate(kObjectId), vr::VRInitError_None);  // reads universe 10
    // A yaw of 0.7 about y gives a quaternion with y = sin(0.7 / 2), about 0.343.
    ASSERT_NEAR(corrector.GetCorrection().rotation[1], std::sin(0.35), 1e-6);
    driver.OnConnected();

    // All four quaternion components are non-zero and its length is 1, so a wrong multiplication
    // order with the yaw would change the matrix.
    const std::string bytes =
        "\x04" R"({"events":[{"id":"/hmd/pose","data":[{"time":1,"val":{"frmIdx":77,"orient":[0.1,0.2,0.3,0.927362],"pos":[0.3,1.7,0.4]}}]}]})";
    tarn::DeviceEvent event;
    ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(VEMO_OK, pCompositor->PoseManager().OnDeviceEvent(event));
    const auto poses = rig.host.PoseUpdatesOf(kObjectId);
    ASSERT_FALSE(poses.empty());
    // Guards the test itself: with an identity correction the match below would prove nothing.
    EXPECT_NE(poses.back().pose.vecWorldFromDriverTranslation[0], 0.0) << "the host got the correction";

    vr::SharedTextureHandle_t handles[3] = {};
    const vr::SwapTextureSetDesc_t desc{8, 8, kFormatRgba, 1};
    driver.CreateSwapTextureSet(1, &desc, &handles);
    vr::SubmitLayerPerEye_t eyes[2] = {};
    eyes[0].hTexture = handles[0];
    eyes[1].hTexture = handles[1];
    // The matrix includes yaw and translation while the client's pose was sent without them. The
    // driver has to bring the two into one space to find frame 77.
    const vr::HmdMatrix34_t matrix = HostMatrix(poses.back().pose);
    driver.SubmitLayer(eyes, &matrix);
    EXPECT_EQ(pCompositor->FrameIds(), (std::vector<uint64_t>{77}));
}

TEST_F(DirectModeTest, PresentComposesUnderTheKeyedMutexAndPostPresentReleasesIt) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    // Starts as S_OK, so the check for WAIT_TIMEOUT also fails if Compose is never called.
    HRESULT duringCompose = S_OK;
    // Tries the mutex from the host's side with no waiting, right in the middle of composing.
    pCompositor->onCompose = [&] { duringCompose = hostMutex->AcquireSync(0, 0); };

    Submit(ClientPose(1));
    pDriver->Present(sync);
    EXPECT_EQ(duringCompose, WAIT_TIMEOUT) << "the driver held it while composing";
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), WAIT_TIMEOUT) << "and holds it until PostPresent";
    // Present uses up the collected layers, so numbering starts at 0 for the next frame.
    EXPECT_EQ(pDriver->GetLayerCount(), 0u);
    pDriver->PostPresent();
    // SubmitLayer comes from the submission, Compose and SubmitInput from Present, and the last
    // two from PostPresent.
    EXPECT_EQ(pCompositor->calls, (std::vector<std::string>{"SubmitLayer", "Compose", "SubmitInput",
                                                            "WaitForNextFrame", "SubmitToEncoder"}));
    EXPECT_EQ(pDriver->GetKeyedMutexMisses(), 0u);
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK) << "released with key 0";
    // The test must give the mutex back, or the next Present would run into its timeout.
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);
    EXPECT_TRUE(pDriver->HasSwapTexture(sync)) << "the sync texture stays open";

    // A second Present before PostPresent lets go of the first hold first.
    Submit(ClientPose(2));
    pDriver->Present(sync);
    Submit(ClientPose(3));
    pDriver->Present(sync);
    // Taking a mutex that the driver itself still holds would time out and count as a miss, so 0
    // shows that the first hold was released.
    EXPECT_EQ(pDriver->GetKeyedMutexMisses(), 0u) << "not waiting on its own hold";
    pDriver->PostPresent();
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
}

TEST_F(DirectModeTest, AMutexTheHostHoldsIsWaitedForThenTheFrameIsComposedWithoutIt) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    // The host side takes the mutex first and keeps it until the end of the test.
    ASSERT_EQ(hostMutex->AcquireSync(0, 0), S_OK);

    Submit(ClientPose(1));
    const auto start = std::chrono::steady_clock::now();
    pDriver->Present(sync);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Five milliseconds of slack allow for timer granularity; a driver that gave up at once would
    // still be caught.
    EXPECT_GE(waited, std::chrono::milliseconds(DisplayDriver::kKeyedMutexTimeoutMs - 5));
    EXPECT_EQ(pDriver->GetKeyedMutexMisses(), 1u);
    EXPECT_TRUE(trace.Contains("keyed mutex not acquired")) << trace.Log();
    pDriver->PostPresent();
    // The same sequence as with the mutex held: a miss costs the wait, not the frame.
    EXPECT_EQ(pCompositor->calls, (std::vector<std::string>{"SubmitLayer", "Compose", "SubmitInput",
                                                            "WaitForNextFrame", "SubmitToEncoder"}));
    // Releasing succeeds for the current holder, so the host's hold has survived PostPresent
    // untouched.
    EXPECT_EQ(hostMutex->ReleaseSync(0), S_OK) << "the driver never released the host's hold";
}

TEST_F(DirectModeTest, PresentWithoutLayersNeitherComposesNorTouchesTheMutex) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    pDriver->Present(sync);
    EXPECT_TRUE(pCompositor->calls.empty());
    // The sync texture is opened before the layer count is looked at, so later frames find it
    // ready.
    EXPECT_TRUE(pDriver->HasSwapTexture(sync)) << "opened all the same";
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), S_OK) << "the mutex is free";
    ASSERT_EQ(hostMutex->ReleaseSync(0), S_OK);

    // An unknown sync texture: no mutex, the frame is still composed.
    Submit(ClientPose(1));
    pDriver->Present(0x1234);
    // 0x80070057 is E_INVALIDARG, the answer to a handle that belongs to no shared texture.
    EXPECT_TRUE(trace.Contains("Failed to open shared resource, hr=0x80070057")) << trace.Log();
    // SubmitLayer, Compose and SubmitInput; the two encoder steps are missing because PostPresent
    // was not called.
    EXPECT_EQ(pCompositor->calls.size(), 3u);

    // A stopped pipeline takes no layers and composes nothing.
    pCompositor->calls.clear();
    pCompositor->status = 1;
    Submit(ClientPose(2));
    pDriver->Present(sync);
    pDriver->PostPresent();
    // The frame pacing and the encoder hand-over in PostPresent run even though Present had
    // nothing to compose.
    EXPECT_EQ(pCompositor->calls, (std::vector<std::string>{"WaitForNextFrame", "SubmitToEncoder"}));
}

TEST_F(DirectModeTest, TextureSetsAreMadeSharedWithTheBindingsOfTheirFormat) {
    // 0x28 is render target (0x20) plus shader resource (0x8). The typeless depth format gets
    // shader resource alone.
    const struct {
        uint32_t format;
        uint32_t bindFlags;
    } cases[] = {{kFormatRgba, 0x28}, {DXGI_FORMAT_R32G8X24_TYPELESS, 0x8}, {DXGI_FORMAT_B8G8R8A8_UNORM, 0x28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const Set made = CreateSet(7, c.format, 24);
        for (vr::SharedTextureHandle_t handle : made.handles) {
            ASSERT_NE(handle, 0u);
            const D3D11Ref<ID3D11Texture2D> texture = HostOpen(handle);
            ASSERT_TRUE(texture);
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            // Read through the host's device, so these are the properties the other process will
            // find.
            EXPECT_EQ(desc.BindFlags, c.bindFlags);
            EXPECT_EQ(desc.MiscFlags, D3D11_RESOURCE_MISC_SHARED);
            EXPECT_EQ(desc.Width, 24u);
            EXPECT_EQ(desc.Format, c.format);
        }
        EXPECT_NE(made.handles[0], made.handles[1]);
        EXPECT_NE(made.handles[1], made.handles[2]);
    }
    EXPECT_TRUE(trace.Contains("CreateSwapTextureSet() succeded process=7 size=24x24 format=19 sampleCount=1 id="))
        << trace.Log();
    // Three sets of three textures; each format adds to the map and replaces nothing.
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 9u);
}

TEST_F(DirectModeTest, OneHandleDestroysItsWholeSetAndAProcessLosesAllOfItsSets) {
    const Set first = CreateSet(100);
    const Set second = CreateSet(100);
    const Set other = CreateSet(200);
    ASSERT_EQ(pDriver->GetSwapTextureCount(), 9u);

    // The middle handle is enough: the set is found from any member, not from its first handle
    // alone.
    pDriver->DestroySwapTextureSet(first.handles[1]);
    for (vr::SharedTextureHandle_t handle : first.handles) {
        EXPECT_FALSE(pDriver->HasSwapTexture(handle));
        // Opening fails once the last reference is gone, which shows that the driver released the
        // texture and did not merely forget the handle.
        EXPECT_FALSE(HostOpen(handle)) << "the texture itself is gone";
    }
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 6u);
    EXPECT_TRUE(trace.Contains("DestroySwapTextureSet() succeded id=")) << trace.Log();
    // Destroying a set twice finds no entry and ends in a trace; the count is unaffected, as the 3
    // further down confirms.
    pDriver->DestroySwapTextureSet(first.handles[1]);
    EXPECT_TRUE(trace.Contains("DestroySwapTextureSet()shared handle not found 0x")) << trace.Log();

    // The first set of process 100 is already gone, so this removes its second and takes the count
    // from 6 to 3, the set of process 200.
    pDriver->DestroyAllSwapTextureSets(100);
    EXPECT_FALSE(pDriver->HasSwapTexture(second.handles[0]));
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 3u);
    EXPECT_TRUE(pDriver->HasSwapTexture(other.handles[2]));
    EXPECT_TRUE(trace.Contains("DestroyAllSwapTextureSets() succeded process=100")) << trace.Log();

    pDriver->Terminate();
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 0u);
    EXPECT_FALSE(HostOpen(other.handles[0]));
}

TEST_F(DirectModeTest, AFailedSetLeavesNoHandlesAndNoTextures) {
    const Set kept = CreateSet(1);
    // Creating the kept set has already traced a success, which the check for no success message
    // would otherwise find.
    trace.Clear();
    Set failed;
    // Filled with 99 so that the zeros below must come from the driver and not from the
    // initialiser.
    failed.handles[0] = failed.handles[1] = failed.handles[2] = 99;
    const vr::SwapTextureSetDesc_t desc{16, 16, DXGI_FORMAT_UNKNOWN, 1};
    pDriver->CreateSwapTextureSet(1, &desc, &failed.handles);
    EXPECT_EQ(failed.handles[0], 0u);
    EXPECT_EQ(failed.handles[1], 0u);
    EXPECT_EQ(failed.handles[2], 0u);
    // The kept set alone: no texture of the failed attempt stays behind.
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 3u);
    EXPECT_TRUE(trace.Contains("CreateSwapTextureSet() failed process=1 size=16x16 format=0")) << trace.Log();
    EXPECT_FALSE(trace.Contains("succeded")) << trace.Log();
    EXPECT_TRUE(pDriver->HasSwapTexture(kept.handles[0]));
}

TEST_F(DirectModeTest, UnknownTexturesAndSyncTexturesDropTheLayer) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    pDriver->Present(sync);  // opens it: an entry without a surface
    const vr::HmdMatrix34_t pose = ClientPose(1);
    const vr::SharedTextureHandle_t bad[] = {0x777, sync};
    for (vr::SharedTextureHandle_t handle : bad) {
        vr::SubmitLayerPerEye_t eyes[2] = {};
        // The left eye is valid in both rounds, so one bad eye is enough to drop the whole layer.
        eyes[0].hTexture = set.handles[0];
        eyes[1].hTexture = handle;
        pDriver->SubmitLayer(eyes, &pose);
    }
    EXPECT_TRUE(pCompositor->layers.empty());
    EXPECT_EQ(trace.Count("SubmitLayer() shared handle not found 0x"), 2u) << trace.Log();
    // A dropped layer uses up no index.
    EXPECT_EQ(pDriver->GetLayerCount(), 0u);
}

TEST_F(DirectModeTest, TheNextIndexWrapsAndFrameTimingNeedsTheWholeRecord) {
    vr::SharedTextureHandle_t handles[2] = {0, 0};
    uint32_t indices[2] = {2, 0};
    // The next index is (index + 1) modulo 3: 2 becomes 0 and 0 becomes 1. The handles play no
    // part here and may be 0.
    pDriver->GetNextSwapTextureSetIndex(handles, &indices);
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 1u);

    vr::DriverDirectMode_FrameTiming timing{};
    // Five 32-bit fields make 20 bytes. The 5 set below has to be overwritten with 0.
    timing.m_nSize = 20;
    timing.m_nNumDroppedFrames = 5;
    pDriver->GetFrameTiming(&timing);
    EXPECT_EQ(timing.m_nNumFramePresents, 1u);
    EXPECT_EQ(timing.m_nNumDroppedFrames, 0u);
    vr::DriverDirectMode_FrameTiming small{};
    // One field short of the full record, so nothing may be written: the 5 stays and the presents
    // stay 0.
    small.m_nSize = 16;
    small.m_nNumDroppedFrames = 5;
    pDriver->GetFrameTiming(&small);
    EXPECT_EQ(small.m_nNumFramePresents, 0u);
    EXPECT_EQ(small.m_nNumDroppedFrames, 5u);
}

TEST_F(DirectModeTest, EachSubmittedSurfaceCarriesTheTimeOfItsLayer) {
    set = CreateSet(1);
    Submit(ClientPose(1));
    Submit(ClientPose(2));
    ASSERT_EQ(pCompositor->layers.size(), 2u);
    const auto& layers = pCompositor->layers;
    EXPECT_EQ(layers[1].record.layerIndex, 1u);
    EXPECT_GE(layers[1].surfaces[0]->GetPts(), 0);
    // Both eyes of a layer carry the same time stamp, so they cannot be taken for images of
    // different moments.
    EXPECT_EQ(layers[1].surfaces[0]->GetPts(), layers[1].surfaces[1]->GetPts());
    // The surfaces wrap the shared textures: what the host draws is what the compositor reads.
    const D3D11Ref<ID3D11Texture2D> hostTexture = HostOpen(set.handles[0]);
    D3D11_HOST_MEMORY memory{};
    ASSERT_EQ(hostTexture->GetHostMemory(&memory), S_OK);
    memory.pData[0] = 0xAB;
    auto* pNative = static_cast<ID3D11Texture2D*>(layers[0].surfaces[0]->GetPlaneAt(0)->GetNative());
    D3D11_HOST_MEMORY seen{};
    ASSERT_EQ(pNative->GetHostMemory(&seen), S_OK);
    // Equal addresses prove shared storage; equal contents could also come from a copy.
    EXPECT_EQ(seen.pData, memory.pData);
}

}  // namespace

namespace {

TEST_F(DirectModeTest, TerminateLetsGoOfAHeldMutexInsteadOfAbandoningIt) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    Submit(ClientPose(1));
    pDriver->Present(sync);  // the host quits before PostPresent
    pDriver->Terminate();
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 0u);
    // S_OK and not WAIT_ABANDONED: Terminate released the mutex before it let go of the texture,
    // so the host can carry on normally.
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
}

TEST(SwapTextureMapTest, AReusedHandleValueReplacesTheStaleEntry) {
    D3D11Ref<ID3D11Device> device;
    ASSERT_EQ(D3D11CreateStandInDevice(device.Receive()), S_OK);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    D3D11Ref<ID3D11Texture2D> stale;
    D3D11Ref<ID3D11Texture2D> fresh;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, stale.Receive()), S_OK);
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, fresh.Receive()), S_OK);

    SwapTextureMap map;
    map.AddSyncTexture(0x50, stale);
    // The system may give a freed handle value to a new texture, so the same key arrives with
    // another texture behind it.
    map.AddSyncTexture(0x50, fresh);
    ASSERT_NE(map.Find(0x50), nullptr);
    EXPECT_EQ(map.Find(0x50)->texture.Get(), fresh.Get());
    EXPECT_EQ(map.Size(), 1u);
    // Release returns the references that remain. After this balanced pair, 1 means that the
    // test's own reference is the last.
    stale->AddRef();
    EXPECT_EQ(stale->Release(), 1u) << "the map let go of the stale texture";
    // Starts at 7 so that the 0 below must have been written by DestroySet.
    uint64_t setId = 7;
    EXPECT_TRUE(map.DestroySet(0x50, &setId));
    EXPECT_EQ(setId, 0u) << "a sync texture belongs to no set";
    EXPECT_EQ(map.Size(), 0u);
}

}  // namespace

namespace {

TEST_F(DirectModeTest, AnAbandonedMutexIsNotTakenForAcquired) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    {
        // A second opener of the host takes the mutex and goes away holding it.
        D3D11Ref<IDXGIKeyedMutex> gone = HostOpen(sync).Query<IDXGIKeyedMutex>();
        // Leaving the block drops this reference without a ReleaseSync, which makes the mutex
        // abandoned.
        ASSERT_EQ(gone->AcquireSync(0, 0), S_OK);
    }
    Submit(ClientPose(1));
    pDriver->Present(sync);  // WAIT_ABANDONED: a success code, but not a hold
    // A check for success codes alone would take WAIT_ABANDONED for a hold. It counts as a miss,
    // and the frame is composed without the mutex.
    EXPECT_EQ(pDriver->GetKeyedMutexMisses(), 1u);
    EXPECT_TRUE(trace.Contains("keyed mutex not acquired, hr=0x80")) << trace.Log();
    trace.Clear();
    pDriver->PostPresent();
    EXPECT_EQ(pCompositor->calls.back(), "SubmitToEncoder") << "the frame still goes to the encoder";
}

}  // namespace

namespace {

// The host's compositor thread, the client's poses on a network thread and
// another process's texture sets coming and going, all at once: the display
// lock, the driver lock and the pose lock are taken in one order only.
TEST_F(DirectModeTest, FramesPosesAndTextureSetsFromThreadsOfTheirOwn) {
    set = CreateSet(1);
    D3D11Ref<IDXGIKeyedMutex> hostMutex;
    const vr::SharedTextureHandle_t sync = MakeSyncTexture(hostMutex);
    // Sent before the threads start, so the main loop has a pose to read in its first round.
    ClientPose(1);
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::thread network([&] {
        // The limit keeps the height at about 201.5 at most, where neighbouring floats are roughly
        // 0.000015 apart, well below the 0.01 between frames.
        for (uint64_t frame = 2; !done.load() && frame < 20000; ++frame) {  // positions stay apart in float
            ClientPose(frame);
        }
    });
    std::thread other([&] {
        // One set is destroyed by a handle and one by its process, so both removal paths run
        // against the frames. Process 2 is used so that the set of process 1, which the main
        // thread draws from, stays alive.
        while (!done.load()) {
            const Set made = CreateSet(2);
            pDriver->DestroySwapTextureSet(made.handles[2]);
            CreateSet(2);
            pDriver->DestroyAllSwapTextureSets(2);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        // Takes the newest pose at this moment; the network thread may add more before the layer
        // is submitted, just as a real host renders with a slightly old pose.
        const auto poses = rig.host.PoseUpdatesOf(kObjectId);
        Submit(HostMatrix(poses.back().pose));
        pDriver->Present(sync);
        pDriver->PostPresent();
    }
    // Both threads must have ended before the counts are read, or a half-finished set could be
    // counted.
    done = true;
    network.join();
    other.join();
    EXPECT_EQ(pDriver->GetKeyedMutexMisses(), 0u);
    EXPECT_EQ(hostMutex->AcquireSync(0, 0), S_OK);
    // 3 textures + 1 sync texture = 4, so nothing of process 2 is left over.
    EXPECT_EQ(pDriver->GetSwapTextureCount(), 4u) << "the set of process 1 and the sync texture";
    // Frames go out in order; a pose too new for the recent list is a 0, never an older frame.
    uint64_t last = 0;
    for (uint64_t id : pCompositor->FrameIds()) {
        EXPECT_TRUE(id == 0 || id >= last) << id << " after " << last;
        // A 0 leaves the last real frame number in place, so the order is still checked across it:
        // 7, 0, 6 would fail.
        last = id == 0 ? last : id;
    }
}

}  // namespace
