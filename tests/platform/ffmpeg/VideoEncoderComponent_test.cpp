/*
 * Tests the video encoder components by encoding generated frames and, in the stream tests,
 * decoding the result again. Encode is the shared path: it submits tagged surfaces, takes outputs
 * as they appear, drains, and collects frames, times, tags and the stream header in an
 * EncodedStream. The parameterised test runs that path for each entry of kEncoders, and other
 * tests look at held-back frames, result codes, tiny sizes, 10-bit input, rate changes and the
 * trace line. The order of calls is the same throughout: properties, Init, submissions with
 * queries, Drain, last queries.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "FfmpegTestSupport.h"
#include "TempFolder.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace {

using namespace vemo;
using vemo::fftest::RuntimeContext;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
constexpr int32_t kFrames = 30;
constexpr int32_t kForcedKeyFrame = 20;
// In units of 100 ns: 10000000 / 75, with the fraction dropped.
constexpr int64_t kFrameTicks = 133333;  // 75 fps

struct EncoderCase {
    const wchar_t* id;
    const char* decoder;
    int codec;  // 1 AVC, 2 HEVC, 3 AV1
};

// The rate test picks entries 0 and 1 by index and expects AVC and then HEVC there. The ids also
// become test names, so they must be unique and use only ASCII letters, digits and underscores.
const EncoderCase kEncoders[] = {
    {L"H264EncoderFFMPEG", "h264", 1},       {L"HEVCEncoderFFMPEG", "hevc", 2},
    {L"AV1EncoderFFMPEG", "libdav1d", 3},    {L"VemoVideoEncoderHmx_AVC", "h264", 1},
    {L"VemoVideoEncoderHW_HEVC", "hevc", 2}, {L"VemoVideoEncoderHW_AV1", "libdav1d", 3},
};

// Whether the Annex-B frame holds an IDR slice (AVC type 5, HEVC 19 or 20).
bool HasIdrSlice(const std::vector<uint8_t>& bytes, int codec) {
    // Looks for the three-byte start code 00 00 01, which also ends the four-byte form. The bound
    // keeps the header byte after it readable and, written as an addition, does not wrap for
    // buffers shorter than four bytes. Other codec numbers give false.
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            const uint8_t header = bytes[i + 3];
            // AVC keeps the type in the low five bits: 0x65 gives 5.
            if (codec == 1 && (header & 0x1f) == 5) {
                return true;
            }
            // HEVC keeps the type in the six bits above the lowest one: 0x26 gives 19 and 0x28
            // gives 20.
            const int hevcType = (header >> 1) & 0x3f;
            if (codec == 2 && (hevcType == 19 || hevcType == 20)) {
                return true;
            }
        }
    }
    return false;
}

// Lists the first header byte of each NAL unit in decimal, so 0x67 and 0x68 become "103 104 ". The
// space after the last number is part of the text that the header check compares with.
std::string DescribeNals(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            text += std::to_string(bytes[i + 3]) + " ";
        }
    }
    return "NAL header bytes: " + text;
}

// The four vectors after the header run in parallel: the same index in each belongs to one output
// buffer, in the order in which the encoder gave them out.
struct EncodedStream {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> pts;
    std::vector<int64_t> frameTags;   // "TestFrameIndex" of each buffer
    std::vector<int64_t> outputTypes;
    int maxHeldBack = 0;              // submissions ahead of the outputs
};

class VideoEncoderComponentTest : public ::testing::TestWithParam<EncoderCase> {
protected:
    RuntimeContext m_Runtime;
};

// Feeds kFrames surfaces through an encoder that is already initialised and returns what came out.
// It leaves the encoder drained but not terminated, so the caller can still read its properties.
EncodedStream Encode(RuntimeContext& runtime, VemoComponent* pEncoder) {
    EncodedStream stream;
    // Takes outputs until a query gives anything but VEMO_OK, whether that means nothing is ready
    // yet or the end of the stream. A failed assertion inside leaves the lambda and not Encode.
    auto takeOutputs = [&] {
        for (;;) {
            VemoInterfacePtr_T<VemoData> pData;
            if (pEncoder->QueryOutput(&pData) != VEMO_OK) {
                return;
            }
            auto pBuffer = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pData);
            ASSERT_TRUE(pBuffer);
            stream.frames.push_back(fftest::BytesOf(pBuffer));
            stream.pts.push_back(pBuffer->GetPts());
            stream.frameTags.push_back(fftest::TagOf(pBuffer, L"TestFrameIndex"));
            stream.outputTypes.push_back(fftest::TagOf(pBuffer, VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE));
        }
    };
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        VemoInterfacePtr_T<VemoSurface> pSurface =
            fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_NV12, kWidth, kHeight);
        // Encode returns a value, so an ASSERT macro cannot be used; the failure is recorded and
        // the part gathered so far is returned.
        EXPECT_TRUE(pSurface);
        if (!pSurface) {
            return stream;
        }
        fftest::FillPattern(pSurface, frame);
        // Each time is unique and starts away from zero: frame 2 gets 1000000 + 2 * 133333 =
        // 1266666. A lost or replaced time is thus seen when the outputs are compared.
        pSurface->SetPts(1000000 + frame * kFrameTicks);
        vemo::SetProperty(pSurface.GetPtr(), L"TestFrameIndex", int64_t{frame});
        vemo::SetProperty(pSurface.GetPtr(), L"SensorPTS", int64_t{frame * 7});
        if (frame == kForcedKeyFrame) {
            vemo::SetProperty(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE,
                              int64_t{VEMO_PICTURE_TYPE_IDR});
        }
        VEMO_RESULT result;
        // A full encoder has not taken the surface, so outputs are removed to make room and the
        // same surface is offered again. Going on to the next frame would drop this one.
        while ((result = pEncoder->SubmitInput(pSurface)) == VEMO_INPUT_FULL) {
            takeOutputs();
        }
        EXPECT_EQ(result, VEMO_OK) << "frame " << frame;
        takeOutputs();
        // After frame index 3, four surfaces are in; with two buffers out, two are held back. An
        // encoder that answers each submission at once stays at 0.
        stream.maxHeldBack = std::max(stream.maxHeldBack, frame + 1 - static_cast<int>(stream.frames.size()));
    }
    EXPECT_EQ(pEncoder->Drain(), VEMO_OK);
    takeOutputs();
    VemoInterfacePtr_T<VemoData> pData;
    // After a drain the empty queue must report the end of the stream and not VEMO_REPEAT, which
    // would ask the caller to come back.
    EXPECT_EQ(pEncoder->QueryOutput(&pData), VEMO_EOF);

    VemoInterface* pHeader = nullptr;
    EXPECT_EQ(vemo::GetProperty(pEncoder, VEMO_VIDEO_ENCODER_EXTRADATA, &pHeader), VEMO_OK);
    auto pHeaderBuffer = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pHeader);
    if (pHeader != nullptr) {
        // GetProperty handed out a reference that has to be given back. This happens after
        // QueryFrom, so the object is still alive during the query.
        pHeader->Release();
    }
    EXPECT_TRUE(pHeaderBuffer);
    if (pHeaderBuffer) {
        stream.header = fftest::BytesOf(pHeaderBuffer);
    }
    return stream;
}

// Goes through the whole path for one encoder: set the rate, initialise, encode, check the header,
// decode, then compare each output with the frame it came from.
TEST_P(VideoEncoderComponentTest, StreamDecodesAtItsSizeWithTheForcedFrameAsIdrAndEveryTagKept) {
    const EncoderCase& c = GetParam();
    ASSERT_TRUE(m_Runtime.Ok());
    VEMO_RESULT created = VEMO_FAIL;
    VemoInterfacePtr_T<VemoComponent> pEncoder = m_Runtime.Create(c.id, &created);
    ASSERT_EQ(created, VEMO_OK);
    ASSERT_TRUE(pEncoder);
    ASSERT_EQ(vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_TARGET_BITRATE, int64_t{2000000}), VEMO_OK);
    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_OK);
    EXPECT_FALSE(vemo::GetPropertyWString(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_BACKEND).empty());

    const EncodedStream stream = Encode(m_Runtime, pEncoder);
    ASSERT_EQ(stream.frames.size(), static_cast<size_t>(kFrames));
    if (c.codec != 3) {
        // Annex-B parameter sets only: AVC SPS and PPS, HEVC VPS, SPS and PPS.
        const std::string nals = DescribeNals(stream.header);
        // 103 and 104 are AVC types 7 and 8, SPS and PPS. Halving 64, 66 and 68 gives HEVC types
        // 32, 33 and 34, VPS, SPS and PPS. The exact match also rules out further units in the
        // header.
        EXPECT_EQ(nals, c.codec == 1 ? "NAL header bytes: 103 104 " : "NAL header bytes: 64 66 68 ");
        // The sum is zero only if all three bytes are, so the header has to begin with the
        // four-byte start code 00 00 00 01.
        EXPECT_EQ(stream.header[0] + stream.header[1] + stream.header[2], 0);
    } else {
        ASSERT_FALSE(stream.header.empty());
        // The OBU type sits in bits 3 to 6 of the first byte: 0x0A gives 1.
        EXPECT_EQ((stream.header[0] >> 3) & 0x0f, 1) << "the header is a sequence header OBU";
    }

    const fftest::DecodedVideo decoded = fftest::DecodeVideo(c.decoder, stream.header, stream.frames);
    EXPECT_FALSE(decoded.failed);
    EXPECT_EQ(decoded.frames, kFrames);
    EXPECT_EQ(decoded.width, kWidth);
    EXPECT_EQ(decoded.height, kHeight);
    ASSERT_EQ(decoded.keyFrames.size(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(decoded.keyFrames[0]);
    EXPECT_TRUE(decoded.keyFrames[kForcedKeyFrame]);
    // Frame 19 must not be a key frame, which shows that the one at 20 is there because it was
    // asked for and not because the frames around it are key frames too.
    EXPECT_FALSE(decoded.keyFrames[kForcedKeyFrame - 1]);

    for (int32_t frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(frame);
        // Output i must carry the tag and time of input i, so the encoder may delay frames but not
        // reorder, drop or repeat them.
        EXPECT_EQ(stream.frameTags[frame], frame) << "tags found by pts";
        EXPECT_EQ(stream.pts[frame], 1000000 + frame * kFrameTicks);
        const bool key = frame == 0 || frame == kForcedKeyFrame;
        // Frames 0 and 20 are IDR and the rest P, so the stream may hold no B frames.
        EXPECT_EQ(stream.outputTypes[frame], key ? VEMO_OUTPUT_DATA_TYPE_IDR : VEMO_OUTPUT_DATA_TYPE_P);
        // HasIdrSlice reads the NAL syntax of AVC and HEVC, so AV1 is left out here.
        if (c.codec != 3 && frame == kForcedKeyFrame) {
            EXPECT_TRUE(HasIdrSlice(stream.frames[frame], c.codec)) << DescribeNals(stream.frames[frame]);
        }
    }
    EXPECT_EQ(pEncoder->Terminate(), VEMO_OK);
}

INSTANTIATE_TEST_SUITE_P(Encoders, VideoEncoderComponentTest, ::testing::ValuesIn(kEncoders),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                             std::string name;
                             for (const wchar_t* p = info.param.id; *p != 0; ++p) {
                                 // The narrowing keeps each character intact because the ids are
                                 // plain ASCII.
                                 name += static_cast<char>(*p);
                             }
                             return name;
                         });

// HEVC holds frames back (its look-ahead and frame threads); the tags still
// reach the buffers made from their surfaces.
TEST(VideoEncoderComponentHoldBackTest, TagsFollowFramesTheEncoderHoldsBack) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"HEVCEncoderFFMPEG");
    ASSERT_TRUE(pEncoder);
    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_OK);
    const EncodedStream stream = Encode(runtime, pEncoder);
    // Makes sure that frames were really held back. Without a delay, the tag checks below would
    // not show that tags wait for their own frame.
    EXPECT_GT(stream.maxHeldBack, 1);
    ASSERT_EQ(stream.frameTags.size(), static_cast<size_t>(kFrames));
    for (int32_t frame = 0; frame < kFrames; ++frame) {
        EXPECT_EQ(stream.frameTags[frame], frame);
    }
}

TEST(VideoEncoderComponentArgumentsTest, BadArgumentsGiveResultCodes) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"H264EncoderFFMPEG");
    ASSERT_TRUE(pEncoder);

    VemoInterfacePtr_T<VemoData> pData;
    EXPECT_EQ(pEncoder->QueryOutput(&pData), VEMO_NOT_INITIALIZED);
    // The null pointer is reported even though the encoder is not initialised, so that check has
    // to come before the one on the state.
    EXPECT_EQ(pEncoder->QueryOutput(nullptr), VEMO_INVALID_POINTER);
    VemoInterfacePtr_T<VemoSurface> pSurface = fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_NV12, kWidth, kHeight);
    ASSERT_TRUE(pSurface);
    EXPECT_EQ(pEncoder->SubmitInput(pSurface), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(pEncoder->Drain(), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(pEncoder->Flush(), VEMO_NOT_INITIALIZED);

    struct InitCase {
        VEMO_SURFACE_FORMAT format;
        int32_t width;
        int32_t height;
    };
    // Zero, negative and oversized dimensions, an odd width, a packed format and a number outside
    // the list above. A width of 321 does not divide into whole NV12 chroma pairs.
    const InitCase refused[] = {
        {VEMO_SURFACE_NV12, 0, 0},         {VEMO_SURFACE_NV12, -2, 240},      {VEMO_SURFACE_NV12, 320, 0},
        {VEMO_SURFACE_NV12, 1 << 20, 240}, {VEMO_SURFACE_NV12, 320, 1 << 30}, {VEMO_SURFACE_NV12, 321, 240},
        {VEMO_SURFACE_RGBA, 320, 240},     {static_cast<VEMO_SURFACE_FORMAT>(999), 320, 240},
    };
    for (const InitCase& c : refused) {
        EXPECT_NE(pEncoder->Init(c.format, c.width, c.height), VEMO_OK) << c.format << " " << c.width << "x" << c.height;
    }
    // The refusal comes when the property is set. Init has to succeed afterwards, so neither this
    // value nor the refused sizes may leave the encoder unusable.
    EXPECT_EQ(vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_TARGET_BITRATE, int64_t{-5}), VEMO_OUT_OF_RANGE);

    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_OK);
    // A running encoder does not accept a second setup, not even the same one, and the first has
    // to keep working for the calls that follow.
    EXPECT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_ALREADY_INITIALIZED);
    EXPECT_EQ(pEncoder->QueryOutput(&pData), VEMO_REPEAT);
    EXPECT_EQ(pEncoder->SubmitInput(nullptr), VEMO_INVALID_ARG);
    // This surface differs from the setup in size alone and the next one in format alone, so each
    // refusal has a single cause.
    VemoInterfacePtr_T<VemoSurface> pWrongSize = fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_NV12, 160, 120);
    ASSERT_TRUE(pWrongSize);
    EXPECT_EQ(pEncoder->SubmitInput(pWrongSize), VEMO_INVALID_ARG);
    VemoInterfacePtr_T<VemoSurface> pWrongFormat = fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_RGBA, kWidth, kHeight);
    ASSERT_TRUE(pWrongFormat);
    EXPECT_EQ(pEncoder->SubmitInput(pWrongFormat), VEMO_INVALID_ARG);
    VemoInterfacePtr_T<VemoBuffer> pBuffer;
    ASSERT_EQ(runtime.Get()->AllocBuffer(VEMO_MEMORY_HOST, 64, &pBuffer), VEMO_OK);
    // SubmitInput accepts VemoData in general, so an object that is not a surface has to be turned
    // away by the encoder.
    EXPECT_EQ(pEncoder->SubmitInput(pBuffer), VEMO_INVALID_ARG);

    // A surface held by the encoder is let go at Terminate: nothing leaks.
    fftest::FillPattern(pSurface, 0);
    // A good surface must still be accepted after all the refusals. Terminate then follows without
    // a drain, while the encoder may still hold the frame.
    EXPECT_EQ(pEncoder->SubmitInput(pSurface), VEMO_OK);
    EXPECT_EQ(pEncoder->Terminate(), VEMO_OK);
    EXPECT_EQ(pEncoder->QueryOutput(&pData), VEMO_NOT_INITIALIZED);
}

// Tiny pictures either encode or are refused with a code, never a crash.
TEST(VideoEncoderComponentArgumentsTest, TinySizesOpenOrAreRefused) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    for (const wchar_t* id : {L"H264EncoderFFMPEG", L"HEVCEncoderFFMPEG", L"AV1EncoderFFMPEG"}) {
        for (const int32_t side : {2, 16, 64}) {
            VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(id);
            ASSERT_TRUE(pEncoder);
            // A refusal by Init is a valid answer for such sizes. Once Init succeeds, though, the
            // frame has to come out.
            if (pEncoder->Init(VEMO_SURFACE_NV12, side, side) != VEMO_OK) {
                continue;
            }
            VemoInterfacePtr_T<VemoSurface> pSurface = fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_NV12, side, side);
            ASSERT_TRUE(pSurface);
            fftest::FillPattern(pSurface, 0);
            EXPECT_EQ(pEncoder->SubmitInput(pSurface), VEMO_OK);
            // Draining before the query makes even an encoder that looks ahead give out its single
            // frame.
            EXPECT_EQ(pEncoder->Drain(), VEMO_OK);
            VemoInterfacePtr_T<VemoData> pData;
            EXPECT_EQ(pEncoder->QueryOutput(&pData), VEMO_OK) << side;
        }
    }
}

TEST(VideoEncoderComponentArgumentsTest, UnknownIdentifiersAreRefused) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    // Starts as VEMO_OK, so a Create that returned null without setting a code would fail the
    // check.
    VEMO_RESULT result = VEMO_OK;
    EXPECT_FALSE(runtime.Create(L"MPEG2EncoderFFMPEG", &result));
    EXPECT_NE(result, VEMO_OK);
    EXPECT_FALSE(runtime.Create(L"VemoVideoEncoderHW_VP9", &result));
    EXPECT_NE(result, VEMO_OK);
}

TEST(VideoEncoderComponentArgumentsTest, TenBitInputEncodesMain10) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"HEVCEncoderFFMPEG");
    ASSERT_TRUE(pEncoder);
    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_P010, kWidth, kHeight), VEMO_OK);
    std::vector<std::vector<uint8_t>> frames;
    for (int32_t frame = 0; frame < 4; ++frame) {
        VemoInterfacePtr_T<VemoSurface> pSurface = fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_P010, kWidth, kHeight);
        ASSERT_TRUE(pSurface);
        fftest::FillPattern(pSurface, frame);
        pSurface->SetPts(1 + frame * kFrameTicks);
        // Nothing is taken out between submissions, so the encoder has to accept all four frames
        // before its first output is read.
        ASSERT_EQ(pEncoder->SubmitInput(pSurface), VEMO_OK);
    }
    ASSERT_EQ(pEncoder->Drain(), VEMO_OK);
    VemoInterfacePtr_T<VemoData> pData;
    while (pEncoder->QueryOutput(&pData) == VEMO_OK) {
        frames.push_back(fftest::BytesOf(VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pData)));
    }
    VemoInterface* pHeader = nullptr;
    vemo::GetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_EXTRADATA, &pHeader);
    VemoInterfacePtr_T<VemoInterface> pHeld;
    // Attach takes over the reference from GetProperty without adding one, so pHeld releases the
    // header at the end of the test. It stays alive while its bytes are copied for the decoder.
    pHeld.Attach(pHeader);
    const fftest::DecodedVideo decoded =
        fftest::DecodeVideo("hevc", fftest::BytesOf(VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pHeader)), frames);
    EXPECT_EQ(decoded.frames, 4);
    EXPECT_EQ(decoded.width, kWidth);
}

}  // namespace

namespace {

// A rate change reaches libx264 at once and the other encoders at the next
// key frame, where their stream starts over with its header told again.
TEST(VideoEncoderComponentRateTest, RateChangesKeepTheStreamDecodable) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    for (const EncoderCase& c : {kEncoders[0], kEncoders[1]}) {
        SCOPED_TRACE(c.decoder);
        VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(c.id);
        ASSERT_TRUE(pEncoder);
        ASSERT_EQ(vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_FRAMERATE,
                                    VemoScopedVariant(VemoRate{90, 1})),
                  VEMO_OK);
        ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_OK);
        // Reads the header as it stands at the moment of the call, because a restarted stream may
        // bring a new one. Without a buffer the result is empty.
        auto header = [&] {
            VemoInterface* pHeader = nullptr;
            vemo::GetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_EXTRADATA, &pHeader);
            VemoInterfacePtr_T<VemoInterface> pHeld;
            pHeld.Attach(pHeader);
            auto pBuffer = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pHeader);
            return pBuffer ? fftest::BytesOf(pBuffer) : std::vector<uint8_t>();
        };
        // A client puts each header it is told in front of the frames after it.
        std::vector<std::vector<uint8_t>> frames;
        // Read before the first submission, so it belongs to the stream as it was before the rate
        // change.
        const std::vector<uint8_t> firstHeader = header();
        int formatChanges = 0;
        auto takeOutputs = [&] {
            for (;;) {
                VemoInterfacePtr_T<VemoData> pData;
                const VEMO_RESULT result = pEncoder->QueryOutput(&pData);
                // The code comes in place of a data object, and the buffers that follow belong to
                // the new header. The header is therefore added at exactly this position, and the
                // loop goes on, since more output may be waiting behind it.
                if (result == VEMO_FORMAT_CHANGED) {
                    ++formatChanges;
                    frames.push_back(header());
                    continue;
                }
                if (result != VEMO_OK) {
                    return;
                }
                frames.push_back(fftest::BytesOf(VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pData)));
            }
        };
        for (int32_t frame = 0; frame < 20; ++frame) {
            // The rate changes at frame 8 and the key frame is asked for at 12. An encoder that
            // has to wait for a key frame thus runs four more frames on the old settings.
            if (frame == 8) {
                ASSERT_EQ(vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_TARGET_BITRATE, int64_t{500000}),
                          VEMO_OK);
            }
            VemoInterfacePtr_T<VemoSurface> pSurface =
                fftest::MakeSurface(runtime.Get(), VEMO_SURFACE_NV12, kWidth, kHeight);
            ASSERT_TRUE(pSurface);
            fftest::FillPattern(pSurface, frame);
            pSurface->SetPts(1 + frame * kFrameTicks);
            if (frame == 12) {
                vemo::SetProperty(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE,
                                  int64_t{VEMO_PICTURE_TYPE_IDR});
            }
            ASSERT_EQ(pEncoder->SubmitInput(pSurface), VEMO_OK);
            takeOutputs();
        }
        ASSERT_EQ(pEncoder->Drain(), VEMO_OK);
        takeOutputs();
        // AVC takes the new rate without a restart and reports no change; HEVC reports one, at its
        // forced key frame.
        EXPECT_EQ(formatChanges, c.codec == 1 ? 0 : 1);
        const fftest::DecodedVideo decoded = fftest::DecodeVideo(c.decoder, firstHeader, frames);
        EXPECT_FALSE(decoded.failed);
        // For HEVC the list has 21 entries, 20 frames and one header, but still decodes to 20
        // pictures.
        EXPECT_EQ(decoded.frames, 20);
    }
}

}  // namespace

namespace {

// The runtime's encoders say once, in the runtime's own trace, which
// libavcodec encoder serves them (here, without a render node, libx264).
TEST(VideoEncoderComponentTraceTest, TheServingEncoderIsTracedOnce) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    TempFolder folder;
    VemoTrace* pTrace = nullptr;
    ASSERT_EQ(runtime.Factory()->GetTrace(&pTrace), VEMO_OK);
    const std::string path = folder.File("runtime.log");
    const std::wstring widePath(path.begin(), path.end());
    ASSERT_EQ(pTrace->SetPath(widePath.c_str()), VEMO_OK);
    // The former writer state and level are kept, because the trace belongs to the runtime's
    // factory and not to this test's objects.
    const bool fileWas = pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, true);
    const int32_t levelWas = pTrace->SetGlobalLevel(VEMO_TRACE_INFO);

    VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"VemoVideoEncoderHmx_AVC");
    ASSERT_TRUE(pEncoder);
    // The second round of Init and Terminate is what gives a repeated line the chance to appear.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight), VEMO_OK);
        ASSERT_EQ(pEncoder->Terminate(), VEMO_OK);
    }
    // Read after Terminate, so the encoder has to keep the name of its backend beyond the end of
    // the session.
    const std::wstring backend = vemo::GetPropertyWString(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_BACKEND);

    // The former settings are put back before the file is read, so later trace lines do not go on
    // with this test's level and writer state.
    pTrace->SetGlobalLevel(levelWas);
    pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, fileWas);
    pTrace->SetPath(L"");
    const std::string text = ReadWholeFile(path);
    const std::string line = "VemoVideoEncoderHmx_AVC is served by " + std::string(backend.begin(), backend.end());
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    // The search starts one character past the first match, so any later copy is found. With no
    // first match, npos + 1 wraps to 0 and the whole text is searched again without a result.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "traced once";
}

}  // namespace
