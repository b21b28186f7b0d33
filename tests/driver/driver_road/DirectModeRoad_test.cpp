// The road of a frame in direct mode: the recording host renders each
// client pose's frame identifier into the display driver's shared textures
// under its keyed mutex, submits, presents and post-presents at the
// display's rate; the real video pipeline composes, encodes (FFmpeg) and
// hands the frames to its video callbacks, where they are decoded again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "D3D11Ref.h"
#include "DeviceDriverRig.h"
#include "DeviceEvent.h"
#include "DisplayDriver.h"
#include "FfmpegHandles.h"
#include "FrameIdentifier.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"

namespace {

// Width and height of one eye's texture. The pipeline and the decoder get the same value, so the
// identifier is looked for at the size it was drawn for.
constexpr int32_t kEye = 64;
constexpr uint32_t kObjectId = 1;
constexpr uint32_t kHostProcess = 4242;

// The host's rendering matrix for a pose it was given (no room set-up here).
vr::HmdMatrix34_t RenderMatrix(const vr::DriverPose_t& pose) {
    // The formula needs a unit quaternion. The test's (0, 0.6, 0, 0.8) qualifies, as 0.36 + 0.64 =
    // 1, and gives R[0][0] = 1 - 2 * 0.36 = 0.28, R[0][2] = 2 * 0.48 = 0.96 and R[2][0] = -0.96.
    const vr::HmdQuaternion_t& q = pose.qRotation;
    const double R[3][3] = {{1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.z * q.w), 2 * (q.x * q.z + q.y * q.w)},
                            {2 * (q.x * q.y + q.z * q.w), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.x * q.w)},
                            {2 * (q.x * q.z - q.y * q.w), 2 * (q.y * q.z + q.x * q.w), 1 - 2 * (q.x * q.x + q.y * q.y)}};
    vr::HmdMatrix34_t m{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            m.m[row][column] = static_cast<float>(R[row][column]);
        }
        // Only the world translation is added; the world rotation is left out, so the matrix is
        // right only while that rotation is the identity.
        m.m[row][3] = static_cast<float>(pose.vecPosition[row] + pose.vecWorldFromDriverTranslation[row]);
    }
    return m;
}

// The host's compositor: its own device, the driver's swap textures opened
// for drawing, and a sync texture with a keyed mutex.
class HostCompositor {
public:
    explicit HostCompositor(DisplayDriver& driver) : m_Driver(driver) {
        D3D11CreateStandInDevice(m_Device.Receive());
        const vr::SwapTextureSetDesc_t desc{kEye, kEye, DXGI_FORMAT_R8G8B8A8_UNORM, 1};
        // The driver creates three textures per eye and returns shared handles, which this device
        // then opens. Results are not checked here, as a constructor cannot use ASSERT; a texture
        // that failed to open stays empty and Ready() reports it.
        for (auto& set : m_Sets) {
            m_Driver.CreateSwapTextureSet(kHostProcess, &desc, &set.handles);
            for (int i = 0; i < 3; ++i) {
                m_Device->OpenSharedResource(Handle(set.handles[i]), ID3D11Texture2D::IID(),
                                             reinterpret_cast<void**>(set.textures[i].Receive()));
            }
        }
        D3D11_TEXTURE2D_DESC syncDesc{};
        syncDesc.Width = syncDesc.Height = 4;
        syncDesc.MipLevels = syncDesc.ArraySize = 1;
        syncDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        syncDesc.SampleDesc = {1, 0};
        // Without this flag the texture would offer no keyed mutex to query. Its picture is not
        // used, only its mutex and its shared handle.
        syncDesc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
        m_Device->CreateTexture2D(&syncDesc, nullptr, m_Sync.Receive());
        m_SyncMutex = m_Sync.Query<IDXGIKeyedMutex>();
        HANDLE handle = nullptr;
        m_Sync.Query<IDXGIResource>()->GetSharedHandle(&handle);
        m_SyncHandle = reinterpret_cast<uintptr_t>(handle);
    }
    bool Ready() const {
        for (const auto& set : m_Sets) {
            for (const auto& texture : set.textures) {
                if (!texture) {
                    return false;
                }
            }
        }
        return m_SyncMutex && m_SyncHandle != 0;
    }

    // One frame: the identifier drawn into the left eye, the layer submitted
    // with the pose, presented and post-presented.
    void RenderFrame(uint32_t drawnId, const vr::HmdMatrix34_t& pose) {
        // Host and driver both use key 0, so the mutex works as a plain lock, and a new one starts
        // out free at key 0. A timeout after 1000 ms is not S_OK and ends this function, though
        // not the calling test.
        ASSERT_EQ(m_SyncMutex->AcquireSync(0, 1000), S_OK) << "the driver let go of the last frame";
        uint32_t indices[2] = {m_Index, m_Index};
        vr::SharedTextureHandle_t handles[2] = {m_Sets[0].handles[m_Index], m_Sets[1].handles[m_Index]};
        // The driver replaces the indices with those of the next textures. Only the first is kept,
        // so both eyes stay on the same index.
        m_Driver.GetNextSwapTextureSetIndex(handles, &indices);
        m_Index = indices[0];
        D3D11_HOST_MEMORY left{};
        ASSERT_EQ(m_Sets[0].textures[m_Index]->GetHostMemory(&left), S_OK);
        // The row pitch is passed along because a row in memory may be longer than 64 pixels of 4
        // bytes.
        FrameIdentifier::Draw(left.pData, left.RowPitch, kEye, kEye, drawnId);
        D3D11_HOST_MEMORY right{};
        ASSERT_EQ(m_Sets[1].textures[m_Index]->GetHostMemory(&right), S_OK);
        std::memset(right.pData, 128, right.Size);
        // Released before Present, which hands the driver this texture's handle; holding on to the
        // mutex would lock the driver out, and the test expects no misses.
        ASSERT_EQ(m_SyncMutex->ReleaseSync(0), S_OK);

        vr::SubmitLayerPerEye_t eyes[2] = {};
        for (int eye = 0; eye < 2; ++eye) {
            eyes[eye].hTexture = m_Sets[eye].handles[m_Index];
            eyes[eye].bounds = {0, 0, 1, 1};
        }
        m_Driver.SubmitLayer(eyes, &pose);
        m_Driver.Present(m_SyncHandle);
        m_Driver.PostPresent();
    }

private:
    // One eye's textures: handles[i] is what the driver is told, textures[i] the same surface
    // opened for drawing.
    struct Set {
        vr::SharedTextureHandle_t handles[3] = {0, 0, 0};
        D3D11Ref<ID3D11Texture2D> textures[3];
    };
    // The braces refuse a narrowing conversion, so this compiles only where a pointer can hold the
    // whole handle.
    static HANDLE Handle(vr::SharedTextureHandle_t handle) { return reinterpret_cast<HANDLE>(uintptr_t{handle}); }

    DisplayDriver& m_Driver;
    D3D11Ref<ID3D11Device> m_Device;
    Set m_Sets[2];
    uint32_t m_Index = 0;
    D3D11Ref<ID3D11Texture2D> m_Sync;
    D3D11Ref<IDXGIKeyedMutex> m_SyncMutex;
    vr::SharedTextureHandle_t m_SyncHandle = 0;
};

// Gives each frame its own height: frame 10 is sent with time 1110 and y = 1.510000. The driver
// receives only the matrix with a layer, not the number, so the poses must differ for a layer to
// be traced to its frame.
void SendClientPose(VideoPipeline& pipeline, uint64_t frame) {
    const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(frame * 111) +
                             R"(,"val":{"frmIdx":)" + std::to_string(frame) + R"(,"orient":[0,0.6,0,0.8],"pos":[0,)" +
                             std::to_string(1.5 + 0.001 * static_cast<double>(frame)) + ",0]}}]}]}";
    const std::string bytes = "\x04" + json;
    tarn::DeviceEvent event;
    ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    pipeline.OnDeviceEvent(event);
}

TEST(DirectModeRoad, FramesRenderedWithTheirIdentifierAreEncodedWithItAndAStaleLayerIsNeverSent) {
    if (avcodec_find_decoder_by_name("h264") == nullptr) {
        GTEST_SKIP() << "no h264 decoder in this FFmpeg";
    }
    HostRig rig;
    TestVideoRuntime runtime;
    RecordingVideoCallback callback;
    std::string skip;
    // A null pipeline means that encoding cannot run here; the reason is in skip, and the test is
    // skipped rather than failed.
    vemo::VemoInterfacePtr_T<VideoPipeline> pPipeline = StartEncodingPipeline(runtime, callback, kEye, 1, &skip);
    if (!pPipeline) {
        GTEST_SKIP() << skip;
    }

    PoseCorrector corrector;
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> pTime(new vemo::VemoCurrentTimeImpl());
    DisplayDriver driver(&corrector, runtime.Context(), static_cast<nerin::NerinVideoCompositor*>(pPipeline),
                         nullptr, pTime, false);
    ASSERT_EQ(driver.Activate(kObjectId), vr::VRInitError_None);
    driver.OnConnected();
    HostCompositor host(driver);
    ASSERT_TRUE(host.Ready());

    constexpr uint64_t kFrames = 12;
    constexpr uint64_t kStaleAfter = 6;  // then a layer rendered with an older pose comes
    // Lies outside the identifiers of the real frames, which run from 10 to 87, so it cannot be
    // mistaken for one of them.
    constexpr uint32_t kStaleDrawn = 255;
    std::vector<vr::HmdMatrix34_t> rendered;
    std::vector<int64_t> sent;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t frame = 1; frame <= kFrames; ++frame) {
        // Gives 10, 17, 24 and so on up to 87, so a driver that merely counted frames would be
        // found out.
        const uint64_t clientFrame = frame * 7 + 3;  // identifiers that are not a count
        SendClientPose(*pPipeline, clientFrame);
        // Read without a wait: the test relies on OnDeviceEvent passing the pose to the host
        // before it returns, so back() is the pose just sent.
        const auto poses = rig.host.PoseUpdatesOf(kObjectId);
        ASSERT_FALSE(poses.empty());
        rendered.push_back(RenderMatrix(poses.back().pose));
        host.RenderFrame(static_cast<uint32_t>(clientFrame), rendered.back());
        sent.push_back(static_cast<int64_t>(clientFrame));
        if (frame == kStaleAfter) {
            // Index 3 is the fourth frame's matrix, client frame 31, while the newest is 45. The
            // layer is therefore older than one already submitted.
            host.RenderFrame(kStaleDrawn, rendered[kStaleAfter - 3]);
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 1000 * 12 / 75 = 160 ms, less 20 ms of slack, gives 140 ms. It is only a lower limit, so a
    // slow machine does not fail it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000 * kFrames / 75 - 20)) << "paced at the display's 75 Hz";
    EXPECT_EQ(driver.GetKeyedMutexMisses(), 0u);

    callback.WaitForQuiet(kFrames);
    // The pipeline is stopped and the callback removed before the recorded stream is read, so it
    // is complete by then.
    pPipeline->Terminate();
    pPipeline->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
    driver.Deactivate();

    const RecordingVideoCallback::EncodedStream stream = callback.Stream();
    const std::vector<std::vector<uint8_t>>& frames = stream.frames;
    std::vector<int64_t> tags;
    for (const auto& frameTags : stream.tags) {
        // A frame without the tag makes at() throw, which fails the test.
        tags.push_back(frameTags.at(L"GaleFrameIDX"));
    }
    ASSERT_GE(frames.size(), kFrames / 2) << "most frames came out";
    // Compares with the beginning of the sent list: frames may be missing at the end, but not in
    // between. Ten frames out must be tagged 10 to 73 in steps of 7.
    EXPECT_EQ(tags, std::vector<int64_t>(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(tags.size())))
        << "in order, each tagged with its client frame, the stale one left out";
    bool failed = false;
    const std::vector<int64_t> drawn = FrameIdentifier::Decode("h264", stream.header, frames, kEye, failed);
    EXPECT_FALSE(failed);
    // Ties the pixels to the metadata: a picture sent with its neighbour's tag would pass the
    // check above and fail here.
    EXPECT_EQ(drawn, tags) << "each picture shows the identifier it is tagged with";
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), int64_t{kStaleDrawn}), 0);
}

}  // namespace
