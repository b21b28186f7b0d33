/*
 * Drives the whole video pipeline from host calls to encoded buffers, mostly with fake encoders
 * that record what they were given. The fixture hands the pipeline a component factory that
 * creates and remembers these fakes. Start sets the context, initializes and enables streaming;
 * Frame then sends a pose, submits a layer, composes, submits the input and passes it to the
 * encoder. Encoded buffers come back asynchronously to the recording callback, so tests wait for
 * them before reading events. Counters and fakes are read directly after a frame, since submission
 * happens within the calls.
 */
#include "VideoPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "D3D11StandIn.h"
#include "DeviceEvent.h"
#include "TraceCapture.h"
#include "VemoPropertyStorage.h"
#include "VideoTestRuntime.h"

namespace {

typedef vemo::VemoInterfacePtr_T<VideoPipeline> PipelinePtr;

const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kBlue[4] = {0, 0, 255, 255};
constexpr int32_t kEye = 64;

bool IsEncoderName(const std::wstring& id) { return id.find(L"Encoder") != std::wstring::npos; }

class VideoPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each component request passes through this hook. Null means that no fake is supplied for
        // that name.
        m_Runtime.m_Override = [this](const wchar_t* id) -> vemo::VemoComponent* {
            if (!m_bFakeEncoders || !IsEncoderName(id)) {
                return nullptr;
            }
            auto* pEncoder = new FakeEncoder(m_Runtime.Context());
            // Two references are held: the returned pointer carries one for the pipeline, and the
            // list keeps another. A test can therefore still inspect an encoder that the pipeline
            // has already let go.
            pEncoder->Acquire();  // the caller's
            std::lock_guard<std::mutex> lock(m_EncodersLock);
            m_Encoders.emplace_back(pEncoder);
            return pEncoder;
        };
    }

    // Also called by hand inside a test; after the pointer is reset, the framework's own call
    // finds nothing to do.
    void TearDown() override {
        if (m_pPipeline) {
            // The callback goes first, so frames still under way during Terminate are not
            // delivered to a test that has finished.
            m_pPipeline->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&m_Callback));
            m_pPipeline->Terminate();
        }
    }

    PipelinePtr Make(VideoPipeline::Options options = {}) {
        options.pComponentFactory = &m_Runtime;
        // A full encoder would normally be waited for in real time. This replacement counts the
        // waits and sleeps 1 ms each, and a function supplied by the test is kept.
        if (!options.inputFullWait) {
            options.inputFullWait = [this] {
                ++m_InputFullWaits;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        }
        m_pPipeline = PipelinePtr(new VideoPipeline(options));
        m_pPipeline->AddCallback(static_cast<nerin::NerinVideoCallback*>(&m_Callback));
        // The eye size equals that of the surfaces Frame makes by default, so the standard stereo
        // picture is 128 by 64.
        SetSize(L"EyeResolution", kEye, kEye);
        return m_pPipeline;
    }

    void SetSize(const wchar_t* name, int32_t width, int32_t height) {
        ASSERT_EQ(m_pPipeline->SetProperty(name, vemo::VemoScopedVariant(vemo::VemoSize{width, height})), VEMO_OK);
    }

    // Sets the context (probing the encoders), initializes and enables streaming.
    VEMO_RESULT Start(nerin::NerinVideoClientParams params = {}) {
        // SetContext creates one encoder per codec as a probe, and Initialize then adds the ones
        // really used. That is why tests look at the end of the list, with Encoder(EncoderCount()
        // - 1).
        m_pPipeline->SetContext(m_Runtime.Context());
        // A codec of 0 counts as not chosen and becomes 1, so tests that don't care get a valid
        // codec.
        if (params.codec == 0) {
            params.codec = 1;
        }
        const VEMO_RESULT result = m_pPipeline->Initialize(&params);
        m_pPipeline->EnableStreaming();
        return result;
    }

    // Frame numbers must start at 1: the type is unsigned, and 0 - 1 would wrap to a huge base
    // frame.
    void SendPose(uint64_t frame, int64_t time) {
        const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(time) +
                                 R"(,"val":{"frmIdx":)" + std::to_string(frame) +
                                 R"(,"baseFrmIdx":)" + std::to_string(frame - 1) + R"(,"orient":[0,0,0,1]}}]}]})";
        const std::string bytes = std::string(1, '\x04') + json;
        tarn::DeviceEvent event;
        ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        m_pPipeline->OnDeviceEvent(event);
    }

    // One frame of the host: a layer of two eye surfaces, then the frame road.
    VEMO_RESULT Frame(uint64_t frameId, const uint8_t left[4] = kRed, const uint8_t right[4] = kBlue,
                      int32_t eyeSize = kEye) {
        // The pose must arrive before the layer that names its frame, because the tags of the
        // encoded buffer come from it. Frame 11 gets time 11000 and base frame 10.
        SendPose(frameId, static_cast<int64_t>(frameId) * 1000);
        auto pLeft = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, eyeSize, eyeSize, left);
        auto pRight = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, eyeSize, eyeSize, right);
        nerin::NerinLayer layer;
        layer.pEyeSurface[0] = pLeft;
        layer.pEyeSurface[1] = pRight;
        layer.pose.frameId = frameId;
        EXPECT_EQ(m_pPipeline->SubmitLayer(&layer), VEMO_OK);
        EXPECT_EQ(m_pPipeline->Compose(), VEMO_OK);
        const VEMO_RESULT result = m_pPipeline->SubmitInput();
        // A failed input step ends the frame here, so the encoder step is not run on it and the
        // caller sees the first error.
        if (result != VEMO_OK) {
            return result;
        }
        return m_pPipeline->SubmitToEncoder();
    }

    // Returns a counted pointer, or an empty one when the index is out of range. EncoderCount() -
    // 1 on an empty list wraps to a huge index and so gives an empty pointer too.
    vemo::VemoInterfacePtr_T<FakeEncoder> Encoder(size_t index) {
        std::lock_guard<std::mutex> lock(m_EncodersLock);
        return index < m_Encoders.size() ? m_Encoders[index] : vemo::VemoInterfacePtr_T<FakeEncoder>();
    }
    size_t EncoderCount() {
        std::lock_guard<std::mutex> lock(m_EncodersLock);
        return m_Encoders.size();
    }

    TestVideoRuntime m_Runtime;
    bool m_bFakeEncoders = true;
    std::mutex m_EncodersLock;
    std::vector<vemo::VemoInterfacePtr_T<FakeEncoder>> m_Encoders;
    RecordingVideoCallback m_Callback;
    std::atomic<int> m_InputFullWaits{0};
    // Declared last and so destroyed first: the pipeline is released while the callback, the
    // encoders and the runtime it uses still exist.
    PipelinePtr m_pPipeline;
};

TEST_F(VideoPipelineTest, FrameRateIsClampedToTheConfiguredBounds) {
    auto p = Make();
    struct Case {
        const char* name;
        float minimum, maximum, set, stored;
    };
    // In the last row the bounds contradict each other and the maximum wins: 90 is raised to 120,
    // then cut to 60.
    const Case cases[] = {
        {"below the minimum", 30, 10000, 5, 30},
        {"above the maximum", 30, 60, 90, 60},
        {"within", 30, 10000, 72, 72},
        {"minimum above the maximum", 120, 60, 90, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(p->SetProperty(L"MinFramerate", vemo::VemoScopedVariant(c.minimum)), VEMO_OK);
        ASSERT_EQ(p->SetProperty(L"MaxFramerate", vemo::VemoScopedVariant(c.maximum)), VEMO_OK);
        // The rate is set after both bounds, so it is clamped by this row's values and not by
        // those of the row before.
        ASSERT_EQ(p->SetProperty(L"FrameRate", vemo::VemoScopedVariant(c.set)), VEMO_OK);
        float stored = 0;
        ASSERT_EQ(vemo::GetProperty(static_cast<nerin::NerinVideoCompositor*>(p.GetPtr()), L"FrameRate", &stored),
                  VEMO_OK);
        EXPECT_FLOAT_EQ(stored, c.stored);
    }
}

TEST_F(VideoPipelineTest, CodecListFollowsTheProbeUnlessACodecIsForced) {
    auto p = Make();
    // Has to be set before SetContext, since that is when the encoders are probed.
    m_Runtime.m_Refused = {L"VemoVideoEncoderHW_HEVC"};
    TraceCapture trace;
    ASSERT_EQ(p->SetContext(m_Runtime.Context()), VEMO_OK);
    EXPECT_TRUE(trace.Contains("Encoders detected: [ AV1, h.264 ]"));

    // Forces a codec, 0 meaning none, and walks the list until an index fails. The result is
    // assigned inside the loop condition, so it holds the code that ended the loop; the limit of
    // 10 stops a list that never ends, and the check below then fails.
    const auto codecs = [&](int64_t forced) {
        EXPECT_EQ(p->SetProperty(L"VideoCodec", vemo::VemoScopedVariant(forced)), VEMO_OK);
        std::vector<int32_t> list;
        tarn::VideoCodecRecord record;
        VEMO_RESULT result = VEMO_OK;
        for (uint32_t i = 0; (result = p->GetCodecAt(i, &record)) == VEMO_OK && i < 10; ++i) {
            list.push_back(record.codec);
        }
        EXPECT_EQ(result, VEMO_OUT_OF_RANGE);
        return list;
    };
    // The order matters: AV1 (3) is listed before h.264 (1), and the refused HEVC (2) is absent.
    EXPECT_EQ(codecs(0), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(codecs(1), (std::vector<int32_t>{1}));
    EXPECT_TRUE(trace.Contains("Server-side forced video codec: avc"));
    EXPECT_EQ(codecs(2), (std::vector<int32_t>{})) << "a forced codec the encoders lack is no codec";
    EXPECT_EQ(p->GetCodecAt(0, nullptr), VEMO_INVALID_ARG);

    // The server's codec-list source answers by the same rules.
    auto source = vemo::VemoInterfacePtr_T<tarn::VideoCodecSource>::QueryFrom(
        static_cast<nerin::NerinVideoCompositor*>(p.GetPtr()));
    ASSERT_TRUE(source);
    // The property takes a name as well as a number; "av1" selects codec 3.
    ASSERT_EQ(p->SetProperty(L"VideoCodec", vemo::VemoScopedVariant(L"av1")), VEMO_OK);
    tarn::VideoCodecRecord record;
    ASSERT_EQ(source->GetSupportedCodecs(&record, 0), VEMO_OK);
    EXPECT_EQ(record.codec, 3);
    EXPECT_EQ(source->GetSupportedCodecs(&record, 1), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(source->GetSupportedCodecs(nullptr, 0), VEMO_INVALID_ARG);

    int32_t list[4];
    uint32_t size = 4;
    EXPECT_EQ(p->GetSupportedCodecs(list, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(p->GetSupportedCodecs(nullptr, &size), VEMO_INVALID_POINTER);
    EXPECT_EQ(p->GetSupportedCodecs(list, &size), VEMO_OK);

    ASSERT_EQ(p->SetContext(nullptr), VEMO_OK);
    // The forced codec is lifted again so that the empty list can only come from the lost context.
    ASSERT_EQ(p->SetProperty(L"VideoCodec", vemo::VemoScopedVariant(int64_t{0})), VEMO_OK);
    EXPECT_EQ(p->GetCodecAt(0, &record), VEMO_OUT_OF_RANGE) << "no context, no encoders";
}

TEST_F(VideoPipelineTest, InitializeTwiceKeepsTheFirstConfiguration) {
    auto p = Make();
    EXPECT_EQ(p->Initialize(nullptr), VEMO_INVALID_ARG);
    ASSERT_EQ(Start(), VEMO_OK);
    EXPECT_EQ(p->GetStatus(), 0);
    // Indexes 0 to 2 are the probes, so index 3 is the encoder in use. Its width is two eyes of 64
    // side by side.
    ASSERT_EQ(EncoderCount(), 1u + 3u) << "three probed, one set up";
    EXPECT_EQ(Encoder(3)->InitWidth(), 2 * kEye);
    EXPECT_EQ(Encoder(3)->InitHeight(), kEye);

    // Every value differs from the running configuration, so any part taken over by mistake would
    // show in the checks below.
    nerin::NerinVideoClientParams other;
    other.codec = 2;
    other.width = 32;
    other.height = 32;
    TraceCapture trace;
    // A second call reports success although its parameters are ignored; only the trace tells.
    EXPECT_EQ(p->Initialize(&other), VEMO_OK);
    EXPECT_TRUE(trace.Contains("Already Initialized"));
    EXPECT_EQ(p->GetCodec(), 1);
    EXPECT_EQ(p->GetSizes().encoderWidth, 2 * kEye);
    EXPECT_EQ(EncoderCount(), 4u);

    ASSERT_EQ(p->Terminate(), VEMO_OK);
    EXPECT_EQ(p->GetStatus(), 1);
    // After Terminate the same parameters, now marked as a resume, are accepted, and codec 2
    // replaces codec 1.
    other.resume = true;
    ASSERT_EQ(p->Initialize(&other), VEMO_OK);
    EXPECT_EQ(p->GetCodec(), 2);
    EXPECT_EQ(p->GetStatus(), 0);
}

TEST_F(VideoPipelineTest, EncoderSetUpFollowsTheSizeTableAndTheIdrPeriod) {
    auto p = Make();
    // All of these are set before Start because the encoder is configured there. Without stereo
    // the width is not doubled, and without the aspect ratio rule the requested size is used as it
    // is.
    SetSize(L"EyeResolution", 1440, 1440);
    ASSERT_EQ(p->SetProperty(L"EncoderStereo", vemo::VemoScopedVariant(false)), VEMO_OK);
    ASSERT_EQ(p->SetProperty(L"KeepAspectRatio", vemo::VemoScopedVariant(false)), VEMO_OK);
    ASSERT_EQ(p->SetProperty(L"IDRPeriod", vemo::VemoScopedVariant(int64_t{-1})), VEMO_OK);
    ASSERT_EQ(p->SetProperty(L"FrameRate", vemo::VemoScopedVariant(72.0f)), VEMO_OK);
    nerin::NerinVideoClientParams params;
    params.width = 1001;
    params.height = 701;
    params.bitrate = 20000000;
    ASSERT_EQ(Start(params), VEMO_OK);
    auto encoder = Encoder(EncoderCount() - 1);
    // Odd sizes are rounded up to even ones: 1001 becomes 1002 and 701 becomes 702.
    EXPECT_EQ(encoder->InitWidth(), 1002);
    EXPECT_EQ(encoder->InitHeight(), 702);
    // A period of -1 is turned into two seconds of frames, 2 × 72 = 144.
    EXPECT_EQ(encoder->Property(VEMO_VIDEO_ENCODER_IDR_PERIOD), 144);
    EXPECT_EQ(encoder->Property(VEMO_VIDEO_ENCODER_TARGET_BITRATE), 20000000);
    int64_t maxBitrate = -1;
    vemo::GetProperty(static_cast<nerin::NerinVideoCompositor*>(p.GetPtr()), L"MaxVideoBitrate", &maxBitrate);
    EXPECT_EQ(maxBitrate, 50000000) << "0 became the bit rate before the request";
}

TEST_F(VideoPipelineTest, EncodedBuffersCarryTheirFramesTagsBehindTheCodecHeader) {
    auto p = Make();
    ASSERT_EQ(Start(), VEMO_OK);
    for (uint64_t id = 11; id <= 13; ++id) {
        ASSERT_EQ(Frame(id), VEMO_OK);
    }
    // The request applies to the next frame submitted, so only frame 14, the fourth event after
    // the header, may be an IDR frame.
    p->ForceKeyFrame();
    ASSERT_EQ(Frame(14), VEMO_OK);
    ASSERT_TRUE(m_Callback.WaitForFrames(4));
    const auto events = m_Callback.Events();
    ASSERT_GE(events.size(), 5u);
    ASSERT_EQ(events[0].kind, RecordingVideoCallback::Event::ExtraData);
    EXPECT_EQ(std::string(events[0].bytes.begin(), events[0].bytes.end()), "HDR!");
    EXPECT_EQ(events[0].codec, 1);
    // Every frame must name this header, so that a receiver can tell which codec header its data
    // belongs to.
    const int64_t headerId = events[0].tags.at(L"NerinExtraDataID");
    for (size_t i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const auto& frame = events[i];
        ASSERT_EQ(frame.kind, RecordingVideoCallback::Event::Frame);
        EXPECT_EQ(frame.frameType, nerin::NERIN_VIDEO_FRAME_BOTH);
        // Event i belongs to frame 10 + i: the first one carries frame 11, base frame 10 and
        // sensor time 11000.
        EXPECT_EQ(frame.tags.at(L"GaleFrameIDX"), static_cast<int64_t>(10 + i));
        EXPECT_EQ(frame.tags.at(L"BaseGaleFrameIDX"), static_cast<int64_t>(9 + i));
        EXPECT_EQ(frame.tags.at(L"SensorPTS"), static_cast<int64_t>(10 + i) * 1000);
        EXPECT_EQ(frame.tags.at(L"NerinExtraDataID"), headerId);
        // These times come from a running clock, so only their presence can be checked.
        EXPECT_GT(frame.tags.at(L"PresentPTS"), 0);
        EXPECT_GT(frame.tags.at(L"EncoderPTS"), 0);
        EXPECT_NE(frame.pts, 0);
        EXPECT_EQ(frame.tags.at(L"OutputDataType"), i == 4 ? vemo::VEMO_OUTPUT_DATA_TYPE_IDR
                                                          : vemo::VEMO_OUTPUT_DATA_TYPE_P);
    }
    EXPECT_EQ(p->GetFramesSubmitted(), 4);
}

TEST_F(VideoPipelineTest, AnSrgbFirstFrameReinitializesAndIsNotEncoded) {
    struct Case {
        // A DXGI format number: 29 is R8G8B8A8_UNORM_SRGB and 28 the same layout without sRGB.
        uint32_t textureFormat;
        size_t firstFrameSubmissions;
    };
    for (const Case c : {Case{29, 0}, Case{28, 1}}) {
        SCOPED_TRACE(c.textureFormat);
        VideoPipeline::Options options;
        options.textureFormat = [c](vemo::VemoSurface*) { return c.textureFormat; };
        auto p = Make(options);
        ASSERT_EQ(Start(), VEMO_OK);
        // Holding a reference keeps this encoder's address from being reused, which makes the
        // pointer comparison below meaningful.
        auto first = Encoder(EncoderCount() - 1);
        ASSERT_EQ(Frame(1), VEMO_OK);
        EXPECT_EQ(first->Submitted(), c.firstFrameSubmissions);
        ASSERT_EQ(Frame(2), VEMO_OK);
        auto current = Encoder(EncoderCount() - 1);
        // With sRGB the new encoder has only frame 2, 0 + 1. Otherwise the first encoder has both,
        // 1 + 1.
        EXPECT_EQ(current->Submitted(), c.firstFrameSubmissions + 1);
        EXPECT_EQ(current.GetPtr() != first.GetPtr(), c.textureFormat == 29) << "a new set-up for sRGB";
        // Each round needs a fresh pipeline, while the fixture and its encoder list live on.
        // Resetting the pointer keeps the final TearDown from touching this one again.
        TearDown();
        m_pPipeline.Reset();
    }
}

TEST_F(VideoPipelineTest, TheHostsSrgbTextureIsReadFromTheDirect3DStandIn) {
    auto p = Make();
    ASSERT_EQ(Start(), VEMO_OK);
    auto* pDevice = static_cast<ID3D11Device*>(m_Runtime.Context()->GetDX11Device(vemo::VEMO_DX11_0));
    ASSERT_NE(pDevice, nullptr);
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> eyes[2];
    for (auto& eye : eyes) {
        D3D11_TEXTURE2D_DESC description{};
        description.Width = kEye;
        description.Height = kEye;
        description.MipLevels = 1;
        description.ArraySize = 1;
        description.Format = static_cast<DXGI_FORMAT>(29);  // R8G8B8A8_UNORM_SRGB
        description.SampleDesc.Count = 1;
        ID3D11Texture2D* pTexture = nullptr;
        ASSERT_EQ(pDevice->CreateTexture2D(&description, nullptr, &pTexture), S_OK);
        ASSERT_EQ(m_Runtime.Context()->CreateSurfaceFromDX11Native(pTexture, &eye), VEMO_OK);
        // Drops the reference from creation; from here on the texture lives through its surface.
        pTexture->Release();
    }
    auto first = Encoder(EncoderCount() - 1);
    // Both frames use the same two textures, so the format is still sRGB on frame 2 and must not
    // trigger another set-up.
    for (uint64_t id = 1; id <= 2; ++id) {
        SendPose(id, static_cast<int64_t>(id) * 1000);
        nerin::NerinLayer layer;
        layer.pEyeSurface[0] = eyes[0];
        layer.pEyeSurface[1] = eyes[1];
        layer.pose.frameId = id;
        ASSERT_EQ(p->SubmitLayer(&layer), VEMO_OK);
        ASSERT_EQ(p->Compose(), VEMO_OK);
        ASSERT_EQ(p->SubmitInput(), VEMO_OK);
        ASSERT_EQ(p->SubmitToEncoder(), VEMO_OK);
    }
    EXPECT_EQ(first->Submitted(), 0u) << "the first sRGB frame set the pipeline up again";
    EXPECT_EQ(Encoder(EncoderCount() - 1)->Submitted(), 1u);
}

TEST_F(VideoPipelineTest, AFailedReinitializationIsTriedAgainByEachFrameUntilItSucceeds) {
    auto p = Make();
    ASSERT_EQ(Start(), VEMO_OK);
    ASSERT_EQ(Frame(1), VEMO_OK);
    const size_t before = EncoderCount();
    // The refusal is in place before the codec changes, because the new encoder is only created
    // when the next frame comes through.
    m_Runtime.m_Refused = {L"VemoVideoEncoderHW_HEVC"};
    ASSERT_EQ(p->SetProperty(L"VideoCodec", vemo::VemoScopedVariant(L"hevc")), VEMO_OK);
    EXPECT_NE(Frame(2), VEMO_OK);
    EXPECT_NE(Frame(3), VEMO_OK) << "still asked for, still failing";
    EXPECT_EQ(p->GetStatus(), 0) << "the pipeline stays up for the next try";
    m_Runtime.m_Refused.clear();
    EXPECT_EQ(Frame(4), VEMO_OK);
    // A refused creation leaves no entry in the list, so two failures and one success add exactly
    // one encoder.
    ASSERT_EQ(EncoderCount(), before + 1);
    EXPECT_EQ(p->GetCodec(), 2);
    ASSERT_EQ(Frame(5), VEMO_OK);
    EXPECT_EQ(Encoder(EncoderCount() - 1)->Submitted(), 1u) << "frame 4 set up again and went nowhere";
}

TEST_F(VideoPipelineTest, InputFullIsRetriedForAtMostOneFramePeriod) {
    auto p = Make();
    ASSERT_EQ(Start(), VEMO_OK);
    auto encoder = Encoder(EncoderCount() - 1);
    // Three refusals cost three waits, and the fourth attempt is accepted.
    encoder->RefuseAsFull(3);
    ASSERT_EQ(Frame(1), VEMO_OK);
    EXPECT_EQ(m_InputFullWaits.load(), 3);
    EXPECT_EQ(encoder->Submitted(), 1u);

    TraceCapture trace;
    m_InputFullWaits = 0;
    // At 1 ms per wait these refusals would last over 100 seconds, so only the time limit can end
    // the retries. The bound of 200 ms leaves room for a busy machine.
    encoder->RefuseAsFull(100000);
    const auto start = std::chrono::steady_clock::now();
    // A dropped frame is not an error for the host; it shows only in the counter and the trace.
    ASSERT_EQ(Frame(2), VEMO_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(200)) << "one frame period at 75 fps is 13 ms";
    EXPECT_GT(m_InputFullWaits.load(), 3);
    EXPECT_EQ(p->GetFramesDropped(), 1);
    EXPECT_TRUE(trace.Contains("frame dropped"));
    encoder->RefuseAsFull(0);
    ASSERT_EQ(Frame(3), VEMO_OK);
    // Frames 1 and 3 got through. The drop of frame 2 must not hold up its successor.
    EXPECT_EQ(encoder->Submitted(), 2u);
}

TEST_F(VideoPipelineTest, SeparateEyesGoToTheirOwnEncoders) {
    auto p = Make();
    nerin::NerinVideoClientParams params;
    params.separateEye = true;
    ASSERT_EQ(Start(params), VEMO_OK);
    // The left eye's encoder is created before the right one's, and each is one eye wide instead
    // of two.
    auto left = Encoder(EncoderCount() - 2);
    auto right = Encoder(EncoderCount() - 1);
    EXPECT_EQ(left->InitWidth(), kEye);
    EXPECT_EQ(right->InitWidth(), kEye);
    ASSERT_EQ(Frame(1, kRed, kBlue), VEMO_OK);
    ASSERT_EQ(left->FirstPixels().size(), 1u);
    ASSERT_EQ(right->FirstPixels().size(), 1u);
    // The samples are in the order Y, U, V. Pure red gives about U 102 and V 240, pure blue about
    // U 240 and V 118, so swapped eyes or swapped planes fail the checks.
    const auto red = left->FirstPixels()[0];
    const auto blue = right->FirstPixels()[0];
    // BT.709 limited range: red has V high, blue has U high.
    EXPECT_GT(red[2], 200);
    EXPECT_LT(red[1], 128);
    EXPECT_GT(blue[1], 200);
    EXPECT_LT(blue[2], 128);
    ASSERT_TRUE(m_Callback.WaitForFrames(2));
    const auto events = m_Callback.Events();
    // Event 0 is the codec header. The left eye's buffer is expected before the right one's.
    EXPECT_EQ(events[1].frameType, nerin::NERIN_VIDEO_FRAME_LEFT);
    EXPECT_EQ(events[2].frameType, nerin::NERIN_VIDEO_FRAME_RIGHT);
}

TEST_F(VideoPipelineTest, AScaledPictureGoesThroughTheConverter) {
    auto p = Make();
    nerin::NerinVideoClientParams params;
    // The request is per eye, so the 128 by 64 source must shrink to an encoder picture of 96 by
    // 48.
    params.width = 48;
    params.height = 48;
    ASSERT_EQ(Start(params), VEMO_OK);
    auto encoder = Encoder(EncoderCount() - 1);
    EXPECT_EQ(encoder->InitWidth(), 96);
    EXPECT_EQ(encoder->InitHeight(), 48);
    ASSERT_EQ(Frame(1, kRed, kRed), VEMO_OK);
    ASSERT_EQ(encoder->FirstPixels().size(), 1u);
    EXPECT_GT(encoder->FirstPixels()[0][2], 200) << "red: V high";
    ASSERT_TRUE(m_Callback.WaitForFrames(1));
    EXPECT_EQ(m_Callback.Events()[1].tags.at(L"GaleFrameIDX"), 1) << "tags pass the converter";
}

TEST_F(VideoPipelineTest, CallbacksMayCallBackWhileThePipelineTerminates) {
    auto p = Make();
    ASSERT_EQ(Start(), VEMO_OK);
    std::atomic<int> calls{0};
    // Installed before the first frame is submitted, so no delivery can run while it is being
    // assigned. The calls inside would deadlock if the pipeline held a lock during delivery.
    m_Callback.m_OnFrame = [&] {
        // What the server does from its delivery: state queries and a rate change.
        p->IsStreamingEnabled();
        p->GetStatus();
        p->SetProperty(L"FrameRate", vemo::VemoScopedVariant(60.0f));
        p->ForceKeyFrame();
        ++calls;
        // Slows delivery down so that frames are still queued when Terminate is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    for (uint64_t id = 1; id <= 5; ++id) {
        ASSERT_EQ(Frame(id), VEMO_OK);
    }
    ASSERT_TRUE(m_Callback.WaitForFrames(2));
    const auto sawRate = [&] {
        for (const auto& event : m_Callback.Events()) {
            if (event.kind == RecordingVideoCallback::Event::FrameRate && event.frameRate == 60.0f) {
                return true;
            }
        }
        return false;
    };
    // The rate change is delivered some time after it was set, so it is polled for about two
    // seconds at most.
    for (int i = 0; i < 2000 && !sawRate(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sawRate()) << "the frame-rate change travels through the send thread";
    // Frames still flow while the pipeline goes: its threads are joined with no lock held.
    ASSERT_EQ(Frame(6), VEMO_OK);
    // Must happen inside the test: the frame hook refers to the local counter, which is gone by
    // the time TearDown runs.
    ASSERT_EQ(p->Terminate(), VEMO_OK);
    EXPECT_GE(calls.load(), 2);
}

}  // namespace
