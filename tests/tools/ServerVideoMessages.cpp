#include "ServerVideoMessages.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaMessages.h"

EncodedStream EncodeAvc(int count, int shade) {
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
                    std::memset(pFrame->data[plane] + y * pFrame->linesize[plane], (i * 7 + y + plane * 50 + shade) & 0xff,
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

std::vector<uint8_t> DataMessage(const std::vector<uint8_t>& frame, bool key, int64_t sensorTime, int64_t frameNum,
                                 uint32_t frameType) {
    tarn::VideoData data(0, sensorTime, 0, 0, static_cast<uint32_t>(frame.size()), frameType, key ? 0 : 1, 0, frameNum,
                         false, "");
    data.Serialize();
    std::vector<uint8_t> message(data.GetData(), data.GetData() + data.GetSize());
    message.push_back(0);
    message.insert(message.end(), frame.begin(), frame.end());
    return message;
}

