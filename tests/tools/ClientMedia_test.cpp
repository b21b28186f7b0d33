#include "ClientMedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "MediaMessages.h"
#include "TarnProtocol.h"
#include "TempFolder.h"

namespace {

using tarn::client::ClientMedia;

// Small AVC frames from libx264 with the header apart, as the server's
// encoder gives them: the first a key frame.
struct EncodedStream {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> keys;
};

EncodedStream EncodeAvc(int count) {
    EncodedStream stream;
    const AVCodec* pCodec = avcodec_find_encoder_by_name("libx264");
    if (pCodec == nullptr) {
        return stream;
    }
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    pContext->width = 64;
    pContext->height = 64;
    pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    pContext->time_base = AVRational{1, 90};
    pContext->gop_size = 1000;
    pContext->max_b_frames = 0;
    pContext->thread_count = 1;
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* pOptions = nullptr;
    av_dict_set(&pOptions, "preset", "ultrafast", 0);
    av_dict_set(&pOptions, "tune", "zerolatency", 0);
    if (avcodec_open2(pContext, pCodec, &pOptions) < 0) {
        av_dict_free(&pOptions);
        avcodec_free_context(&pContext);
        return stream;
    }
    av_dict_free(&pOptions);
    stream.header.assign(pContext->extradata, pContext->extradata + pContext->extradata_size);
    AVFrame* pFrame = av_frame_alloc();
    pFrame->width = 64;
    pFrame->height = 64;
    pFrame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(pFrame, 0);
    AVPacket* pPacket = av_packet_alloc();
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(pFrame);
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = plane == 0 ? 64 : 32;
                for (int y = 0; y < rows; ++y) {
                    std::memset(pFrame->data[plane] + y * pFrame->linesize[plane], (i * 7 + y + plane * 50) & 0xff,
                                static_cast<size_t>(rows));
                }
            }
            pFrame->pts = i;
            avcodec_send_frame(pContext, pFrame);
        } else {
            avcodec_send_frame(pContext, nullptr);
        }
        while (avcodec_receive_packet(pContext, pPacket) == 0) {
            stream.frames.emplace_back(pPacket->data, pPacket->data + pPacket->size);
            stream.keys.push_back((pPacket->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pPacket);
        }
    }
    av_packet_free(&pPacket);
    av_frame_free(&pFrame);
    avcodec_free_context(&pContext);
    return stream;
}

std::vector<uint8_t> InitMessage(uint64_t id, const std::vector<uint8_t>& header) {
    const int32_t viewport[4] = {0, 0, 64, 64};
    tarn::VideoInit init(id, "avc", 64, 64, viewport, false, 8);
    std::vector<uint8_t> message(init.GetData(), init.GetData() + init.GetSize());
    message.push_back(0);
    message.insert(message.end(), header.begin(), header.end());
    return message;
}

std::vector<uint8_t> DataMessage(const std::vector<uint8_t>& frame, bool key, int64_t sensorTime) {
    tarn::VideoData data(0, sensorTime, 0, 0, static_cast<uint32_t>(frame.size()), 1, key ? 0 : 1, 0, 0, false, "");
    data.Serialize();
    std::vector<uint8_t> message(data.GetData(), data.GetData() + data.GetSize());
    message.push_back(0);
    message.insert(message.end(), frame.begin(), frame.end());
    return message;
}

TEST(ClientMediaTest, AnInitIsAcknowledgedAndItsFramesDecodeAndAreWrittenAsAStream) {
    const EncodedStream stream = EncodeAvc(8);
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    TempFolder folder;
    const std::string path = folder.Path() + "/video.h264";
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> replies;
    {
        ClientMedia media(ClientMedia::Options{true, path, 1},
                          [&](uint8_t channel, const std::vector<uint8_t>& message) {
                              replies.emplace_back(channel, message);
                          });
        const std::vector<uint8_t> init = InitMessage(42, stream.header);
        media.OnVideoMessage(init.data(), init.size());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, tarn::CHANNEL_VIDEO_OUT);
        tarn::VideoInitAck ack;
        ASSERT_TRUE(ack.Parse(replies[0].second.data(), replies[0].second.size()));
        EXPECT_EQ(ack.ID, 42);
        EXPECT_TRUE(ack.Ack);
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            const std::vector<uint8_t> data = DataMessage(stream.frames[i], stream.keys[i], 1000 + static_cast<int64_t>(i));
            media.OnVideoMessage(data.data(), data.size());
        }
        const ClientMedia::Stats stats = media.GetStats();
        EXPECT_EQ(stats.codec, "avc");
        EXPECT_EQ(stats.framesReceived, stream.frames.size());
        EXPECT_EQ(stats.framesDecoded, stream.frames.size());
        EXPECT_EQ(stats.decodeErrors, 0u);
        EXPECT_TRUE(stats.firstFrameWasKey);
        EXPECT_EQ(stats.sensorTimes.front(), 1000);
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
    size_t expected = stream.header.size();
    for (const auto& frame : stream.frames) {
        expected += frame.size();
    }
    EXPECT_EQ(written.size(), expected);
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffprobe is not installed: the written stream is not probed";
    }
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + path;
    std::FILE* pProbe = popen(command.c_str(), "r");
    ASSERT_NE(pProbe, nullptr);
    char line[64] = {};
    std::fgets(line, sizeof(line), pProbe);
    pclose(pProbe);
    EXPECT_EQ(std::atoi(line), static_cast<int>(stream.frames.size()));
}

TEST(ClientMediaTest, BadVideoAndAudioMessagesAreIgnored) {
    ClientMedia media(ClientMedia::Options{}, nullptr);
    const uint8_t garbage[] = {tarn::VIDEO_OP_CODE_DATA, '{', 'x'};
    media.OnVideoMessage(garbage, sizeof(garbage));
    media.OnVideoMessage(nullptr, 0);
    const uint8_t audio[] = {tarn::AUDIO_OP_CODE_DATA, '{', '}'};
    media.OnAudioMessage(audio, sizeof(audio));
    const ClientMedia::Stats stats = media.GetStats();
    EXPECT_EQ(stats.framesReceived, 0u);
    EXPECT_EQ(stats.framesDecoded, 0u);
}

}  // namespace
