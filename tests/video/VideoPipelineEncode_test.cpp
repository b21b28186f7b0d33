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
#include "ForeignLeaksIgnored.h"
#include "FrameIdentifier.h"
#include "VemoPropertyStorage.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"

namespace {

constexpr int32_t kEye = 64;

// Pairs the pipeline's codec number with the name of the FFmpeg decoder that reads its output
// back.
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
    // Declared before the runtime and the pipeline, so it is destroyed after them and also spans
    // their teardown. It is given true for codec 2 only.
    const ForeignLeaksIgnored ignored(c.codec == 2);
    TestVideoRuntime runtime;
    RecordingVideoCallback callback;
    std::string skip;
    vemo::VemoInterfacePtr_T<VideoPipeline> p = StartEncodingPipeline(runtime, callback, kEye, c.codec, &skip);
    if (!p) {
        GTEST_SKIP() << skip;
    }

    constexpr uint32_t kFrames = 12;
    const uint8_t grey[4] = {128, 128, 128, 255};
    for (uint32_t id = 1; id <= kFrames; ++id) {
        // Gives 10, 17, 24 and so on up to 87, so a tag taken from a counter or a queue position
        // cannot match by chance.
        const uint32_t frameId = id * 7 + 3;  // identifiers that are not a count
        // The pose goes in before the layer with the same identifier. Its time is a multiple of
        // 111, which the SensorPTS check below relies on.
        const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(id * 111) +
                                 R"(,"val":{"frmIdx":)" + std::to_string(frameId) + R"(,"orient":[0,0,0,1]}}]}]})";
        const std::string bytes = std::string(1, '\x04') + json;
        tarn::DeviceEvent event;
        ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        p->OnDeviceEvent(event);

        auto pLeft = MakeColorSurface(runtime.Context(), vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
        auto pRight = MakeColorSurface(runtime.Context(), vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
        // Only the left eye carries the drawn identifier; the right one stays plain grey.
        FrameIdentifier::Draw(pLeft, frameId);
        nerin::NerinLayer layer;
        layer.pEyeSurface[0] = pLeft;
        layer.pEyeSurface[1] = pRight;
        layer.pose.frameId = frameId;
        ASSERT_EQ(p->SubmitLayer(&layer), VEMO_OK);
        ASSERT_EQ(p->Compose(), VEMO_OK);
        ASSERT_EQ(p->SubmitInput(), VEMO_OK);
        ASSERT_EQ(p->SubmitToEncoder(), VEMO_OK);
    }
    // Deliveries are awaited before Terminate, and the callback is removed only afterwards, so
    // buffers that still arrive during shutdown are recorded.
    callback.WaitForQuiet(kFrames);
    p->Terminate();
    p->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));

    const RecordingVideoCallback::EncodedStream stream = callback.Stream();
    const std::vector<uint8_t>& header = stream.header;
    const std::vector<std::vector<uint8_t>>& frames = stream.frames;
    std::vector<int64_t> tags;
    for (const auto& frameTags : stream.tags) {
        // at() throws when a tag is absent, which fails the test instead of inserting a zero.
        tags.push_back(frameTags.at(L"GaleFrameIDX"));
        EXPECT_EQ(frameTags.at(L"SensorPTS") % 111, 0);
    }
    // Frames may be dropped, so only half are required, here 6 of 12.
    ASSERT_GE(frames.size(), kFrames / 2) << "most frames came out";
    EXPECT_EQ(tags.front(), 10) << "the first frame is the first one in";
    bool failed = false;
    const std::vector<int64_t> drawn = FrameIdentifier::Decode(c.decoder, header, frames, kEye, failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(drawn.size(), frames.size());
    // Compared element by element in output order. A dropped frame is missing from both lists, but
    // a tag that slipped by one frame would show up.
    EXPECT_EQ(drawn, tags);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoPipelineEncodeTest,
                         ::testing::Values(CodecCase{1, "h264"}, CodecCase{2, "hevc"}, CodecCase{3, "libdav1d"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique.
                             return std::string(info.param.codec == 1 ? "AVC" : info.param.codec == 2 ? "HEVC" : "AV1");
                         });

}  // namespace
