/*
 * Feeds ClientMedia the messages a server would send and checks its replies, counters, frame
 * records and written files. Video comes from EncodeAvc, audio from EncodeAudio below; each stream
 * starts with an init message, followed by one data message per frame or packet. Files are looked
 * at only after the ClientMedia that wrote them is destroyed, first by size and then with ffprobe
 * where it is installed. Tests that need an encoder skip when libavcodec lacks it.
 */
#include "ClientMedia.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

#include "Ffprobe.h"
#include "MediaMessages.h"
#include "ServerVideoMessages.h"
#include "TarnProtocol.h"
#include "TempFolder.h"

namespace {

using tarn::client::ClientMedia;

TEST(ClientMediaTest, AnInitIsAcknowledgedAndItsFramesDecodeAndAreWrittenAsAStream) {
    const EncodedStream stream = EncodeAvc(8);
    // An empty stream is how a missing encoder shows; the checks below would mean nothing without
    // frames.
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    TempFolder folder;
    const std::string path = folder.Path() + "/video.h264";
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> replies;
    {
        ClientMedia::Options options;
        options.videoPath = path;
        // Stands in for a pose log with a plain shift, so the expected identifier can be worked
        // out: pose time 1003 gives 13.
        options.frameIdOf = [](int64_t poseTime) { return poseTime - 990; };
        ClientMedia media(options, [&](uint8_t channel, const std::vector<uint8_t>& message) {
            replies.emplace_back(channel, message);
        });
        const std::vector<uint8_t> init = InitMessage(42, stream.header);
        media.OnVideoMessage(init.data(), init.size());
        // Exactly one reply so far. It must be an assertion, since replies[0] is read next.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, tarn::CHANNEL_VIDEO_OUT);
        tarn::VideoInitAck ack;
        ASSERT_TRUE(ack.Parse(replies[0].second.data(), replies[0].second.size()));
        EXPECT_EQ(ack.ID, 42);
        EXPECT_TRUE(ack.Ack);
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            // The pose time runs from 1000 and the frame number from 0, so a mix-up of the two
            // would show in the records.
            const std::vector<uint8_t> data =
                DataMessage(stream.frames[i], stream.keys[i], 1000 + static_cast<int64_t>(i), static_cast<int64_t>(i));
            media.OnVideoMessage(data.data(), data.size());
        }
        const ClientMedia::Stats stats = media.GetStats();
        EXPECT_EQ(stats.codec, "avc");
        EXPECT_EQ(stats.framesReceived, stream.frames.size());
        // The counters are read while the object still lives, so a frame held back in the decoder
        // would make this fall short of the frames received.
        EXPECT_EQ(stats.framesDecoded, stream.frames.size());
        EXPECT_EQ(stats.decodeErrors, 0u);
        EXPECT_TRUE(stats.firstFrameWasKey);
        // A record per decoded frame, in order, with its pose's time and identifier.
        const std::vector<ClientMedia::FrameRecord> records = media.TakeFrameRecords();
        ASSERT_EQ(records.size(), stream.frames.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].ptsSensor, 1000 + static_cast<int64_t>(i));
            EXPECT_EQ(records[i].frameId, 1000 + static_cast<int64_t>(i) - 990);
            EXPECT_EQ(records[i].frameNum, i);
            EXPECT_EQ(records[i].key, stream.keys[i]);
            EXPECT_GT(records[i].receiveTime, 0);
            // Equal times are allowed, as a frame may be decoded within one tick of the clock.
            EXPECT_GE(records[i].decodedTime, records[i].receiveTime);
        }
        // The first call handed the records over; a second one must not return them again.
        EXPECT_TRUE(media.TakeFrameRecords().empty()) << "taken records are gone";
    }
    // The written stream decodes on its own: header and frames in order.
    std::FILE* pFile = std::fopen(path.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    std::vector<uint8_t> written;
    uint8_t chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), pFile)) > 0;) {
        written.insert(written.end(), chunk, chunk + got);
    }
    std::fclose(pFile);
    // The file should hold the codec header once and then the bare frames. Any message framing
    // left in, or a header written twice, would change the size.
    size_t expected = stream.header.size();
    for (const auto& frame : stream.frames) {
        expected += frame.size();
    }
    EXPECT_EQ(written.size(), expected);
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed: the written stream is not probed";
    }
    // The size alone does not prove the order; ffprobe decoding every frame does more to show it.
    EXPECT_EQ(FfprobeCount(path, "v:0", "frames"), static_cast<int>(stream.frames.size()));
}

// Six frames against a limit of four: the records of frames 2 to 5 stay, and the two oldest are
// dropped and counted.
TEST(ClientMediaTest, FrameRecordsAreBoundedAndCountWhatWasDropped) {
    const EncodedStream stream = EncodeAvc(6);
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    ClientMedia::Options options;
    options.recordLimit = 4;
    // There is no reply function here, so the init must be handled without anyone to send its
    // acknowledgement to.
    ClientMedia media(options, nullptr);
    const std::vector<uint8_t> init = InitMessage(7, stream.header);
    media.OnVideoMessage(init.data(), init.size());
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        // Every frame has the same pose time, so the records can be told apart only by frame
        // number.
        const std::vector<uint8_t> data = DataMessage(stream.frames[i], stream.keys[i], 500, static_cast<int64_t>(i));
        media.OnVideoMessage(data.data(), data.size());
    }
    const std::vector<ClientMedia::FrameRecord> records = media.TakeFrameRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back().frameNum, stream.frames.size() - 1) << "the latest are kept";
    EXPECT_EQ(records.front().frameId, -1) << "no pose log given";
    EXPECT_EQ(media.GetStats().recordsDropped, stream.frames.size() - 4);
}

// Each eye is a stream of its own with its own key frame. Feeding both to one decoder would mix
// their references, so the test wants no decode errors and two decoded frames for each frame
// number.
TEST(ClientMediaTest, EyesEncodedApartAreDecodedApartAndTheFileTakesTheLeftOne) {
    const EncodedStream left = EncodeAvc(6);
    const EncodedStream right = EncodeAvc(6, 90);
    if (left.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    TempFolder folder;
    ClientMedia::Options options;
    options.videoPath = folder.Path() + "/video.h264";
    {
        ClientMedia media(options, nullptr);
        // One init serves both eyes, and it carries the left stream's header.
        const std::vector<uint8_t> init = InitMessage(3, left.header);
        media.OnVideoMessage(init.data(), init.size());
        for (size_t i = 0; i < left.frames.size(); ++i) {
            const auto frameNum = static_cast<int64_t>(i);
            // The last argument names the eye and comes back as the record's frameType: 0 for the
            // left, 1 for the right.
            const std::vector<uint8_t> l = DataMessage(left.frames[i], left.keys[i], 100, frameNum, 0);
            const std::vector<uint8_t> r = DataMessage(right.frames[i], right.keys[i], 100, frameNum, 1);
            media.OnVideoMessage(l.data(), l.size());
            media.OnVideoMessage(r.data(), r.size());
        }
        const ClientMedia::Stats stats = media.GetStats();
        EXPECT_EQ(stats.framesDecoded, 2 * left.frames.size());
        EXPECT_EQ(stats.decodeErrors, 0u);
        EXPECT_EQ(stats.frameGaps, 0u) << "both eyes of a frame carry its number";
        const std::vector<ClientMedia::FrameRecord> records = media.TakeFrameRecords();
        ASSERT_EQ(records.size(), 2 * left.frames.size());
        // The records follow the order of arrival, here left before right.
        EXPECT_EQ(records[0].frameType, 0u);
        EXPECT_EQ(records[1].frameType, 1u);
    }
    // Only the left eye's bytes are added up, so a right frame in the file would make it too long.
    size_t expected = left.header.size();
    for (const auto& frame : left.frames) {
        expected += frame.size();
    }
    EXPECT_EQ(ReadWholeFile(options.videoPath).size(), expected);
}

// Gaps are counted one by one, but requests for a key frame are limited in time. All four frames
// must therefore be handled within a second for the counts below to hold.
TEST(ClientMediaTest, AFrameAfterALostOneAsksForAKeyFrameOnceASecond) {
    const EncodedStream stream = EncodeAvc(6);
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> replies;
    ClientMedia media(ClientMedia::Options{}, [&](uint8_t channel, const std::vector<uint8_t>& message) {
        replies.emplace_back(channel, message);
    });
    const std::vector<uint8_t> init = InitMessage(5, stream.header);
    media.OnVideoMessage(init.data(), init.size());
    // Frames 0 and 1, then 3 and 5: two gaps, one request within the second.
    for (const size_t i : {0, 1, 3, 5}) {
        // Frame 3 arrives where 2 was due and frame 5 where 4 was due, which makes the two gaps.
        const std::vector<uint8_t> data = DataMessage(stream.frames[i], stream.keys[i], 100, static_cast<int64_t>(i));
        media.OnVideoMessage(data.data(), data.size());
    }
    // Checked before replies[1] is read; a second request would make it three.
    ASSERT_EQ(replies.size(), 2u);  // the ack, then one request
    EXPECT_EQ(replies[1].first, tarn::CHANNEL_SERVICE);
    // The request is the bare opcode, with no text behind it, and goes out on the service channel,
    // not the video one.
    EXPECT_EQ(replies[1].second, std::vector<uint8_t>{tarn::VIDEO_OP_CODE_FORCE_IDR});
    EXPECT_EQ(media.GetStats().frameGaps, 2u);
    EXPECT_EQ(media.GetStats().keyFrameRequests, 1u);
}

// Loses frames of the right eye only. If both eyes shared one counter, the left eye's frame of the
// same number would hide the loss.
TEST(ClientMediaTest, AnEyesLostFrameOrLostKeyFrameShowsAsAGapInItsOwnStream) {
    const EncodedStream left = EncodeAvc(4);
    const EncodedStream right = EncodeAvc(4, 90);
    if (left.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    struct Case {
        const char* name;
        std::vector<size_t> rightFrames;  // the left eye gets all of its frames
        uint64_t gaps;
    };
    // In the second case the right eye jumps from 1 to 3. In the third its stream begins at 1,
    // which must count as a gap although no earlier frame of that eye was seen.
    const Case cases[] = {
        {"every frame", {0, 1, 2, 3}, 0},
        {"the right eye's frame 2 lost", {0, 1, 3}, 1},
        {"the right eye's key frame lost", {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        // A new object for each case, so counters and the time of the last request do not carry
        // over.
        ClientMedia media(ClientMedia::Options{}, nullptr);
        const std::vector<uint8_t> init = InitMessage(3, left.header);
        media.OnVideoMessage(init.data(), init.size());
        for (size_t i = 0; i < left.frames.size(); ++i) {
            const auto frameNum = static_cast<int64_t>(i);
            const std::vector<uint8_t> l = DataMessage(left.frames[i], left.keys[i], 100, frameNum, 0);
            media.OnVideoMessage(l.data(), l.size());
            // A lost frame is simply not sent; the left eye's frames go on without a break.
            if (std::find(c.rightFrames.begin(), c.rightFrames.end(), i) != c.rightFrames.end()) {
                const std::vector<uint8_t> r = DataMessage(right.frames[i], right.keys[i], 100, frameNum, 1);
                media.OnVideoMessage(r.data(), r.size());
            }
        }
        EXPECT_EQ(media.GetStats().frameGaps, c.gaps) << c.name;
        // The request is counted even though there is no reply function to carry it.
        EXPECT_EQ(media.GetStats().keyFrameRequests, c.gaps > 0 ? 1u : 0u) << c.name;
    }
}

// Audio packets as the server's encoders give them: raw AAC or Opus
// packets (the init carries no codec header), or interleaved PCM.
struct AudioCase {
    const char* name;
    int32_t wireCodec;
    const char* encoder;  // null: PCM
    AVSampleFormat format;
    int32_t sampleRate;
};

// Returns at least the wanted number of packets, or fewer when the encoder is missing or cannot be
// opened. Callers compare the size to tell. PCM needs no encoder and so cannot fall short.
std::vector<std::vector<uint8_t>> EncodeAudio(const AudioCase& c, int packets) {
    std::vector<std::vector<uint8_t>> out;
    const int channels = 2;
    if (c.encoder == nullptr) {
        for (int i = 0; i < packets; ++i) {
            // 480 samples for each of two channels make 960 floats, or 3840 bytes a packet.
            std::vector<float> samples(480 * channels);
            for (size_t k = 0; k < samples.size(); ++k) {
                // A ramp that starts one step later in each packet, so packets differ; values stay
                // between 0 and 0.245.
                samples[k] = 0.25f * static_cast<float>((k + static_cast<size_t>(i)) % 50) / 50.0f;
            }
            const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(samples.data());
            out.emplace_back(pBytes, pBytes + samples.size() * sizeof(float));
        }
        return out;
    }
    const AVCodec* pCodec = avcodec_find_encoder_by_name(c.encoder);
    if (pCodec == nullptr) {
        return out;
    }
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    pContext->sample_fmt = c.format;
    pContext->sample_rate = c.sampleRate;
    av_channel_layout_default(&pContext->ch_layout, channels);
    pContext->bit_rate = 96000;
    pContext->time_base = AVRational{1, c.sampleRate};
    // Keeps codec headers in the context and out of the packets, so these stay raw.
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(pContext, pCodec, nullptr) < 0) {
        avcodec_free_context(&pContext);
        return out;
    }
    AVFrame* pFrame = av_frame_alloc();
    // An encoder that takes frames of any length reports 0 here, and 960 samples are used.
    pFrame->nb_samples = pContext->frame_size > 0 ? pContext->frame_size : 960;
    pFrame->format = c.format;
    av_channel_layout_copy(&pFrame->ch_layout, &pContext->ch_layout);
    av_frame_get_buffer(pFrame, 0);
    AVPacket* pPacket = av_packet_alloc();
    // Encoders may take in several frames before the first packet comes out, so up to four times
    // as many frames are sent: at most 80 for 20 packets. The limit ends the loop if packets stop
    // coming.
    for (int i = 0; static_cast<int>(out.size()) < packets && i < packets * 4; ++i) {
        // The encoder may still hold a reference to the buffer it was sent. This call copies the
        // buffer in that case, so writing new samples does not alter the earlier frame.
        av_frame_make_writable(pFrame);
        // Planar formats keep each channel in a plane of its own, while interleaved ones put both
        // in plane 0 with twice the samples. The cast to float holds for the two formats used
        // here, FLTP and FLT.
        for (int plane = 0; plane < (av_sample_fmt_is_planar(c.format) ? channels : 1); ++plane) {
            float* pSamples = reinterpret_cast<float*>(pFrame->data[plane]);
            const int count = pFrame->nb_samples * (av_sample_fmt_is_planar(c.format) ? 1 : channels);
            for (int k = 0; k < count; ++k) {
                // A sawtooth of 64 steps between -0.3 and just under 0.3, shifted by 17 steps for
                // each frame.
                pSamples[k] = 0.3f * static_cast<float>(((k + i * 17) % 64) - 32) / 32.0f;
            }
        }
        // Counted in samples, which fits the time base of one over the sample rate.
        pFrame->pts = static_cast<int64_t>(i) * pFrame->nb_samples;
        avcodec_send_frame(pContext, pFrame);
        // One frame can yield no packet or several, so the encoder is emptied before the next
        // frame goes in. The bytes are copied before the packet is released.
        while (avcodec_receive_packet(pContext, pPacket) == 0) {
            out.emplace_back(pPacket->data, pPacket->data + pPacket->size);
            av_packet_unref(pPacket);
        }
    }
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pContext);
    return out;
}

class ClientMediaAudioTest : public ::testing::TestWithParam<AudioCase> {};

// Runs once for each codec. The file has to hold exactly the packets sent between the init and the
// end, whatever else arrives around them.
TEST_P(ClientMediaAudioTest, TheAudioPacketsAreWrittenInAMatroskaFileThatFfprobeCounts) {
    const AudioCase c = GetParam();
    constexpr int kPackets = 20;
    const std::vector<std::vector<uint8_t>> packets = EncodeAudio(c, kPackets);
    // PCM always gives enough packets, so the encoder name is not null when it is put into the
    // message.
    if (packets.size() < kPackets) {
        GTEST_SKIP() << "libavcodec has no " << c.encoder << " encoder here";
    }
    TempFolder folder;
    const std::string path = folder.Path() + "/audio.mka";
    std::vector<uint8_t> ack;
    {
        ClientMedia::Options options;
        options.audioPath = path;
        // Keeps the latest reply only; it is looked at right after the first init.
        ClientMedia media(options, [&](uint8_t, const std::vector<uint8_t>& message) { ack = message; });
        // Packets before the init have no stream to go to.
        const std::string early = tarn::AudioData(1, 3, 0, false, "").WithBinary("abc", 3);
        // Sent on purpose before the init: it counts as received but must not be written.
        media.OnAudioMessage(reinterpret_cast<const uint8_t*>(early.data()), early.size());
        tarn::AudioInit init(static_cast<uint32_t>(c.wireCodec), static_cast<uint32_t>(c.format),
                             static_cast<uint32_t>(c.sampleRate), 2, 3);
        media.OnAudioMessage(init.GetData(), init.GetSize());
        EXPECT_FALSE(ack.empty()) << "the init is acknowledged";
        for (int i = 0; i < kPackets; ++i) {
            const std::vector<uint8_t>& packet = packets[static_cast<size_t>(i)];
            // Times start at 10,000,000 and rise by 200,000 a packet, so packet 2 carries
            // 10,400,000. The file must cope with a first time other than zero.
            const std::string message =
                tarn::AudioData(10'000'000 + int64_t{i} * 200'000, static_cast<uint32_t>(packet.size()), i, false, "")
                    .WithBinary(packet.data(), packet.size());
            media.OnAudioMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size());
        }
        // A second init with the same set-up (a user joining) changes nothing.
        media.OnAudioMessage(init.GetData(), init.GetSize());
        const ClientMedia::Stats stats = media.GetStats();
        EXPECT_EQ(stats.audioInits, 2u);
        // The early packet makes 21 received against 20 written.
        EXPECT_EQ(stats.audioPackets, static_cast<uint64_t>(kPackets) + 1);
        EXPECT_EQ(stats.audioPacketsWritten, static_cast<uint64_t>(kPackets));
        EXPECT_EQ(stats.audioFileError, "");
    }
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed: the written file is not probed";
    }
    // Packets are counted without decoding them, so this number must match exactly.
    EXPECT_EQ(FfprobeCount(path, "a:0", "packets"), kPackets);
    // Decoders may give fewer or more frames than packets, so only some output is asked for. Raw
    // AAC and Opus decode only if the file has a usable codec header, which the init did not
    // carry.
    EXPECT_GT(FfprobeCount(path, "a:0", "frames"), 0) << "the packets decode";
}

// The second value is the codec number in the init message. The names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, ClientMediaAudioTest,
                         ::testing::Values(AudioCase{"AAC", 1, "aac", AV_SAMPLE_FMT_FLTP, 48000},
                                           AudioCase{"Opus", 2, "libopus", AV_SAMPLE_FMT_FLT, 48000},
                                           AudioCase{"PCM", 3, nullptr, AV_SAMPLE_FMT_FLT, 48000}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

// A file that cannot be written must not stop the session: the server still gets its
// acknowledgement, the packet is still counted, and the failure shows only in audioFileError and
// the written count.
TEST(ClientMediaTest, AnAudioInitThatCannotBeWrittenIsStillAcknowledged) {
    TempFolder folder;
    ClientMedia::Options options;
    options.audioPath = folder.Path() + "/audio.mka";
    int acks = 0;
    ClientMedia media(options, [&](uint8_t, const std::vector<uint8_t>&) { ++acks; });
    tarn::AudioInit init(9, 0, 48000, 2, 3);  // no such codec
    media.OnAudioMessage(init.GetData(), init.GetSize());
    const std::string message = tarn::AudioData(1, 3, 0, false, "").WithBinary("abc", 3);
    media.OnAudioMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    // Only the init is answered; the data message after it must not bring a second reply.
    EXPECT_EQ(acks, 1);
    const ClientMedia::Stats stats = media.GetStats();
    EXPECT_EQ(stats.audioPackets, 1u);
    EXPECT_EQ(stats.audioPacketsWritten, 0u);
    EXPECT_NE(stats.audioFileError, "");
}

// Damaged input is dropped without a crash and without touching the video counters, and no init
// has been seen at this point either.
TEST(ClientMediaTest, BadVideoAndAudioMessagesAreIgnored) {
    ClientMedia media(ClientMedia::Options{}, nullptr);
    // The right opcode, but the object behind it never closes.
    const uint8_t garbage[] = {tarn::VIDEO_OP_CODE_DATA, '{', 'x'};
    media.OnVideoMessage(garbage, sizeof(garbage));
    media.OnVideoMessage(nullptr, 0);
    // Here the JSON is valid but empty, so the fields of an audio packet are missing.
    const uint8_t audio[] = {tarn::AUDIO_OP_CODE_DATA, '{', '}'};
    media.OnAudioMessage(audio, sizeof(audio));
    const ClientMedia::Stats stats = media.GetStats();
    EXPECT_EQ(stats.framesReceived, 0u);
    EXPECT_EQ(stats.framesDecoded, 0u);
}

}  // namespace
