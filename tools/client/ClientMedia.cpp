#include "ClientMedia.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "MediaMessages.h"
#include "TarnProtocol.h"

namespace tarn::client {

namespace {

AVCodecID CodecOf(const std::string& name) {
    if (name == "hevc") {
        return AV_CODEC_ID_HEVC;
    }
    if (name == "av1") {
        return AV_CODEC_ID_AV1;
    }
    return AV_CODEC_ID_H264;
}

}  // namespace

ClientMedia::ClientMedia(Options options, Reply reply) : m_Options(std::move(options)), m_Reply(std::move(reply)) {
    if (!m_Options.videoPath.empty()) {
        m_pVideoFile = std::fopen(m_Options.videoPath.c_str(), "wb");
    }
}

ClientMedia::~ClientMedia() {
    CloseDecoder();
    if (m_pVideoFile != nullptr) {
        std::fclose(m_pVideoFile);
    }
}

bool ClientMedia::OpenDecoder(const std::string& codec) {
    CloseDecoder();
    const AVCodec* pCodec = avcodec_find_decoder(CodecOf(codec));
    if (pCodec == nullptr) {
        return false;
    }
    m_pDecoder = avcodec_alloc_context3(pCodec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (m_pDecoder == nullptr || m_pFrame == nullptr || m_pPacket == nullptr) {
        CloseDecoder();
        return false;
    }
    m_pDecoder->thread_count = m_Options.decoderThreads;
    if (avcodec_open2(m_pDecoder, pCodec, nullptr) < 0) {
        CloseDecoder();
        return false;
    }
    return true;
}

void ClientMedia::CloseDecoder() {
    avcodec_free_context(&m_pDecoder);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
}

void ClientMedia::Decode(const uint8_t* pData, size_t size) {
    if (m_pDecoder == nullptr || size == 0 || size > INT32_MAX) {
        return;
    }
    if (av_new_packet(m_pPacket, static_cast<int>(size)) < 0) {
        m_Stats.decodeErrors += 1;
        return;
    }
    std::memcpy(m_pPacket->data, pData, size);
    const int sent = avcodec_send_packet(m_pDecoder, m_pPacket);
    av_packet_unref(m_pPacket);
    if (sent < 0) {
        m_Stats.decodeErrors += 1;
        return;
    }
    while (avcodec_receive_frame(m_pDecoder, m_pFrame) == 0) {
        m_Stats.framesDecoded += 1;
        av_frame_unref(m_pFrame);
    }
}

void ClientMedia::OnVideoMessage(const uint8_t* pData, size_t size) {
    if (pData == nullptr || size == 0) {
        return;
    }
    std::vector<uint8_t> ack;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (pData[0] == VIDEO_OP_CODE_INIT) {
            VideoInit init;
            if (!init.Parse(pData, size)) {
                return;
            }
            const BinaryPart header = init.GetBinaryPart();
            m_Header.assign(header.data, header.data + header.size);
            m_bHeaderPending = true;
            m_Stats.inits += 1;
            m_Stats.initId = static_cast<int64_t>(init.ID);
            m_Stats.codec = init.CodecID;
            m_Stats.firstFrameWasKey = false;
            const bool opened = OpenDecoder(init.CodecID);
            if (m_Options.acknowledgeInits) {
                VideoInitAck answer(static_cast<int64_t>(init.ID), opened);
                ack.assign(answer.GetData(), answer.GetData() + answer.GetSize());
            }
        } else if (pData[0] == VIDEO_OP_CODE_DATA) {
            VideoData data;
            if (!data.Parse(pData, size)) {
                return;
            }
            const BinaryPart frame = data.GetBinaryPart(data.cmpFrmSize);
            const bool key = data.encType == 0;
            if (m_bHeaderPending) {
                m_Stats.firstFrameWasKey = key;
            }
            m_Stats.framesReceived += 1;
            m_Stats.keyFrames += key ? 1 : 0;
            m_Stats.sensorTimes.push_back(data.ptsSensor);
            std::vector<uint8_t> packet;
            if (m_bHeaderPending) {
                packet = m_Header;
                m_bHeaderPending = false;
            }
            packet.insert(packet.end(), frame.data, frame.data + frame.size);
            if (m_pVideoFile != nullptr) {
                std::fwrite(packet.data(), 1, packet.size(), m_pVideoFile);
                std::fflush(m_pVideoFile);
            }
            Decode(packet.data(), packet.size());
        }
    }
    if (!ack.empty() && m_Reply) {
        m_Reply(CHANNEL_VIDEO_OUT, ack);
    }
}

void ClientMedia::OnAudioMessage(const uint8_t* pData, size_t size) {
    if (pData == nullptr || size == 0) {
        return;
    }
    std::vector<uint8_t> ack;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (pData[0] == AUDIO_OP_CODE_INIT) {
            AudioInit init;
            if (!init.Parse(pData, size)) {
                return;
            }
            m_Stats.audioInits += 1;
            if (m_Options.acknowledgeInits) {
                AudioInitAck answer(0, true);
                ack.assign(answer.GetData(), answer.GetData() + answer.GetSize());
            }
        } else if (pData[0] == AUDIO_OP_CODE_DATA) {
            AudioData data;
            if (!data.Parse(pData, size)) {
                return;
            }
            m_Stats.audioPackets += 1;
            m_Stats.audioBytes += data.GetPacket().size;
        }
    }
    if (!ack.empty() && m_Reply) {
        m_Reply(CHANNEL_AUDIO_OUT, ack);
    }
}

ClientMedia::Stats ClientMedia::GetStats() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Stats;
}

}  // namespace tarn::client
