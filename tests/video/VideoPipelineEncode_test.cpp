// The pipeline with the real FFmpeg encoders: surfaces in, encoded buffers
// out through the send thread, decoded again with libavcodec.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "DeviceEvent.h"
#include "FfmpegHandles.h"
#include "VemoPropertyStorage.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN 1
#endif
#ifdef TARN_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// libx265 keeps some of its own allocations to the end of the process (the
// FFmpeg component's own HEVC tests show the same): what is allocated while
// the HEVC encoder runs is left out of the leak check.
class ForeignLeaksIgnored {
public:
    explicit ForeignLeaksIgnored(bool active) : m_bActive(active) {
#ifdef TARN_ASAN
        if (m_bActive) {
            __lsan_disable();
        }
#endif
    }
    ~ForeignLeaksIgnored() {
#ifdef TARN_ASAN
        if (m_bActive) {
            __lsan_enable();
        }
#endif
    }

private:
    bool m_bActive;
};

constexpr int32_t kEye = 64;
constexpr int32_t kBits = 8;
constexpr int32_t kBarWidth = kEye / kBits;

// Draws a frame identifier as eight bars, most significant first, white
// for a one, into the left eye; the right eye stays grey.
void DrawIdentifier(vemo::VemoSurface* pSurface, uint32_t id) {
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    for (int32_t y = 0; y < pPlane->GetHeight(); ++y) {
        uint8_t* row = static_cast<uint8_t*>(pPlane->GetNative()) +
                       static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
                       static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * 4;
        for (int32_t x = 0; x < pPlane->GetWidth(); ++x) {
            const int32_t bit = kBits - 1 - x / kBarWidth;
            const uint8_t value = ((id >> bit) & 1) != 0 ? 235 : 16;
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = value;
            row[x * 4 + 3] = 255;
        }
    }
}

// Reads the identifiers back from the luma of every decoded picture.
std::vector<int64_t> DecodeIdentifiers(const char* decoderName, const std::vector<uint8_t>& header,
                                       const std::vector<std::vector<uint8_t>>& frames, bool& failed) {
    std::vector<int64_t> ids;
    const AVCodec* pCodec = avcodec_find_decoder_by_name(decoderName);
    vemo::AVCodecContextPtr pContext(pCodec != nullptr ? avcodec_alloc_context3(pCodec) : nullptr);
    vemo::AVFramePtr pFrame(av_frame_alloc());
    vemo::AVPacketPtr pPacket(av_packet_alloc());
    failed = !pContext || !pFrame || !pPacket;
    if (failed) {
        return ids;
    }
    pContext->thread_count = 1;
    if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0) {
        failed = true;
        return ids;
    }
    const auto receive = [&] {
        while (avcodec_receive_frame(pContext.get(), pFrame.get()) == 0) {
            int64_t id = 0;
            for (int32_t bit = 0; bit < kBits; ++bit) {
                const int32_t x = bit * kBarWidth + kBarWidth / 2;
                const uint8_t luma = pFrame->data[0][static_cast<ptrdiff_t>(pFrame->height / 2) * pFrame->linesize[0] + x];
                id = (id << 1) | (luma > 128 ? 1 : 0);
            }
            ids.push_back(id);
            av_frame_unref(pFrame.get());
        }
    };
    for (size_t index = 0; index < frames.size(); ++index) {
        std::vector<uint8_t> bytes = index == 0 ? header : std::vector<uint8_t>();
        bytes.insert(bytes.end(), frames[index].begin(), frames[index].end());
        if (av_new_packet(pPacket.get(), static_cast<int>(bytes.size())) < 0) {
            failed = true;
            return ids;
        }
        std::memcpy(pPacket->data, bytes.data(), bytes.size());
        failed = avcodec_send_packet(pContext.get(), pPacket.get()) < 0 || failed;
        av_packet_unref(pPacket.get());
        receive();
    }
    avcodec_send_packet(pContext.get(), nullptr);
    receive();
    return ids;
}

struct CodecCase {
    int32_t codec;
    const char* decoder;
};

class VideoPipelineEncodeTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(VideoPipelineEncodeTest, EachDecodedFrameShowsTheIdentifierItsBufferIsTaggedWith) {
    const CodecCase c = GetParam();
    if (avcodec_find_decoder_by_name(c.decoder) == nullptr) {
        GTEST_SKIP() << "no " << c.decoder << " decoder in this FFmpeg";
    }
    const ForeignLeaksIgnored ignored(c.codec == 2);
    TestVideoRuntime runtime;
    RecordingVideoCallback callback;
    VideoPipeline::Options options;
    options.pComponentFactory = &runtime;
    vemo::VemoInterfacePtr_T<VideoPipeline> p(new VideoPipeline(options));
    p->AddCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
    ASSERT_EQ(p->SetProperty(L"EyeResolution", vemo::VemoScopedVariant(vemo::VemoSize{kEye, kEye})), VEMO_OK);
    ASSERT_EQ(p->SetProperty(L"VideoEncoderType", vemo::VemoScopedVariant(int64_t{1})), VEMO_OK);
    ASSERT_EQ(p->SetContext(runtime.Context()), VEMO_OK);
    tarn::VideoCodecRecord record;
    bool probed = false;
    for (uint32_t i = 0; p->GetCodecAt(i, &record) == VEMO_OK; ++i) {
        probed = probed || record.codec == c.codec;
    }
    if (!probed) {
        GTEST_SKIP() << "the FFmpeg component library offers no encoder for codec " << c.codec;
    }
    nerin::NerinVideoClientParams params;
    params.codec = c.codec;
    ASSERT_EQ(p->Initialize(&params), VEMO_OK);
    p->EnableStreaming();

    constexpr uint32_t kFrames = 12;
    const uint8_t grey[4] = {128, 128, 128, 255};
    for (uint32_t id = 1; id <= kFrames; ++id) {
        const uint32_t frameId = id * 7 + 3;  // identifiers that are not a count
        const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(id * 111) +
                                 R"(,"val":{"frmIdx":)" + std::to_string(frameId) + R"(,"orient":[0,0,0,1]}}]}]})";
        const std::string bytes = std::string(1, '\x04') + json;
        tarn::DeviceEvent event;
        ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        p->OnDeviceEvent(event);

        auto pLeft = MakeColorSurface(runtime.Context(), vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
        auto pRight = MakeColorSurface(runtime.Context(), vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
        DrawIdentifier(pLeft, frameId);
        nerin::NerinLayer layer;
        layer.pEyeSurface[0] = pLeft;
        layer.pEyeSurface[1] = pRight;
        layer.pose.frameId = frameId;
        ASSERT_EQ(p->SubmitLayer(&layer), VEMO_OK);
        ASSERT_EQ(p->Compose(), VEMO_OK);
        ASSERT_EQ(p->SubmitInput(), VEMO_OK);
        ASSERT_EQ(p->SubmitToEncoder(), VEMO_OK);
    }
    // An encoder may hold its last frames back: what came until the stream
    // paused for a while is checked.
    size_t seen = 0;
    for (int quiet = 0; quiet < 500 && seen < kFrames;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t now = callback.FrameCount();
        quiet = now == seen && now > 0 ? quiet + 2 : 0;
        seen = now;
    }
    p->Terminate();
    p->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));

    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> tags;
    for (const auto& e : callback.Events()) {
        if (e.kind == RecordingVideoCallback::Event::ExtraData && frames.empty()) {
            header = e.bytes;
        } else if (e.kind == RecordingVideoCallback::Event::Frame) {
            frames.push_back(e.bytes);
            tags.push_back(e.tags.at(L"GaleFrameIDX"));
            EXPECT_EQ(e.tags.at(L"SensorPTS") % 111, 0);
        }
    }
    ASSERT_GE(frames.size(), kFrames / 2) << "most frames came out";
    EXPECT_EQ(tags.front(), 10) << "the first frame is the first one in";
    bool failed = false;
    const std::vector<int64_t> drawn = DecodeIdentifiers(c.decoder, header, frames, failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(drawn.size(), frames.size());
    EXPECT_EQ(drawn, tags);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoPipelineEncodeTest,
                         ::testing::Values(CodecCase{1, "h264"}, CodecCase{2, "hevc"}, CodecCase{3, "libdav1d"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                             return std::string(info.param.codec == 1 ? "AVC" : info.param.codec == 2 ? "HEVC" : "AV1");
                         });

}  // namespace
