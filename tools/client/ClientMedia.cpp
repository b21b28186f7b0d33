/*
 * Receives the server's video and audio messages, writes them to files if asked, and decodes the
 * video to learn when each picture was ready and which id is drawn in it. A video init resets the
 * streams and stores the codec header; each data message then picks its stream and goes through
 * Decode, and Complete matches the resulting pictures to the waiting records. Streams, files,
 * statistics and records are guarded by m_Lock. Replies are collected under the lock and sent
 * after it is released.
 */
#include "ClientMedia.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "AudioFileWriter.h"
#include "ClientClock.h"
#include "FrameBars.h"
#include "MediaMessages.h"
#include "TarnProtocol.h"

namespace tarn::client {

namespace {

// Names are compared exactly; whatever is neither "hevc" nor "av1" is treated as H.264.
int CodecOf(const std::string& name) {
    if (name == "hevc") {
        return AV_CODEC_ID_HEVC;
    }
    if (name == "av1") {
        return AV_CODEC_ID_AV1;
    }
    return AV_CODEC_ID_H264;
}

// Frames a decoder may hold back before it gives a picture.
constexpr size_t kMaxPending = 64;
constexpr int64_t kKeyFrameRequestPeriod = 10'000'000;  // 1 s in ticks

}  // namespace

ClientMedia::ClientMedia(Options options, Reply reply) : m_Options(std::move(options)), m_Reply(std::move(reply)) {
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_Options.videoPath.empty()) {
        // If the file cannot be opened the pointer stays null, and frames are then decoded without
        // being written.
        m_pVideoFile = std::fopen(m_Options.videoPath.c_str(), "wb");
    }
    if (!m_Options.audioPath.empty()) {
        m_pAudioFile = std::make_unique<AudioFileWriter>(m_Options.audioPath);
    }
}

// CloseDecoders runs here without the lock, so no other thread may still be delivering messages.
ClientMedia::~ClientMedia() {
    CloseDecoders();
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    CloseFiles();
}

// The audio writer is closed but not released, so OnAudioMessage can go on passing packets, which
// the writer counts as left out.
void ClientMedia::CloseFiles() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pVideoFile != nullptr) {
        std::fclose(m_pVideoFile);
        m_pVideoFile = nullptr;
    }
    if (m_pAudioFile) {
        m_pAudioFile->Close();
    }
}

// Called by Decode for the first frame of a stream. On failure pDecoder is null again, so the next
// frame makes another attempt.
bool ClientMedia::OpenDecoder(Stream& stream) {
    const AVCodec* pCodec = avcodec_find_decoder(static_cast<AVCodecID>(m_CodecId));
    // The frame and packet come from the constructor, which does not check their allocation; that
    // is done here.
    if (pCodec == nullptr || m_pFrame == nullptr || m_pPacket == nullptr) {
        return false;
    }
    stream.pDecoder = avcodec_alloc_context3(pCodec);
    if (stream.pDecoder == nullptr) {
        return false;
    }
    // Has to be set before avcodec_open2, which starts the decoder's threads.
    stream.pDecoder->thread_count = m_Options.decoderThreads;
    if (avcodec_open2(stream.pDecoder, pCodec, nullptr) < 0) {
        avcodec_free_context(&stream.pDecoder);
        return false;
    }
    return true;
}

// The caller holds m_Lock, except in the destructor. Frames still waiting for a picture are
// dropped without a record. Streams that never opened a decoder are fine, as avcodec_free_context
// accepts a null context.
void ClientMedia::CloseDecoders() {
    for (Stream& stream : m_Streams) {
        avcodec_free_context(&stream.pDecoder);
        stream.pending.clear();
        stream.headerPending = false;
    }
}

// Feeds one frame to the stream's decoder and collects the pictures that are ready. The caller
// holds m_Lock. Failures are reported only through m_Stats.decodeErrors, which OnVideoMessage
// compares before and after the call.
void ClientMedia::Decode(Stream& stream, const uint8_t* pData, size_t size, const FrameRecord& record) {
    // av_new_packet takes the size as an int.
    if (size == 0 || size > INT32_MAX) {
        return;
    }
    if (stream.pDecoder == nullptr && !OpenDecoder(stream)) {
        m_Stats.decodeErrors += 1;
        return;
    }
    if (av_new_packet(m_pPacket, static_cast<int>(size)) < 0) {
        m_Stats.decodeErrors += 1;
        return;
    }
    // The copy is needed because libavcodec may read a little past the end of its input;
    // av_new_packet adds that padding.
    std::memcpy(m_pPacket->data, pData, size);
    const int64_t sequence = m_NextSequence++;
    // The running number travels through the decoder as the timestamp and comes back on the
    // picture, which is how Complete finds the record.
    m_pPacket->pts = sequence;
    const int sent = avcodec_send_packet(stream.pDecoder, m_pPacket);
    av_packet_unref(m_pPacket);
    if (sent < 0) {
        m_Stats.decodeErrors += 1;
        return;
    }
    // Stored before pictures are fetched, since a decoder without delay returns this frame's
    // picture at once.
    stream.pending.push_back(Pending{sequence, record});
    if (stream.pending.size() > kMaxPending) {
        stream.pending.pop_front();
    }
    int received = 0;
    while ((received = avcodec_receive_frame(stream.pDecoder, m_pFrame)) == 0) {
        const int64_t pts = m_pFrame->pts != AV_NOPTS_VALUE ? m_pFrame->pts : m_pFrame->best_effort_timestamp;
        // The drawn id must be read before av_frame_unref gives the pixels back.
        const int64_t drawnId = FrameBars::Read(m_pFrame->data[0], static_cast<size_t>(m_pFrame->linesize[0]),
                                                static_cast<uint32_t>(m_pFrame->width),
                                                static_cast<uint32_t>(m_pFrame->height));
        av_frame_unref(m_pFrame);
        m_Stats.framesDecoded += 1;
        Complete(stream, pts, drawnId);
    }
    // EAGAIN means that the decoder wants more input, the normal end of the loop.
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
        m_Stats.decodeErrors += 1;
    }
    m_Stats.decoderQueue = 0;
    for (const Stream& each : m_Streams) {
        m_Stats.decoderQueue += each.pending.size();
    }
}

// A true answer also starts a new waiting period and counts the request, so ask only when one will
// be sent. After a request at tick 50'000'000, a call at 55'000'000 gives false and one at
// 60'000'000 gives true.
bool ClientMedia::KeyFrameRequestDue() {
    if (!m_Options.requestKeyFrames) {
        return false;
    }
    const int64_t now = SteadyTicks();
    if (m_LastKeyFrameRequest != 0 && now - m_LastKeyFrameRequest < kKeyFrameRequestPeriod) {
        return false;
    }
    m_LastKeyFrameRequest = now;
    m_Stats.keyFrameRequests += 1;
    return true;
}

void ClientMedia::Complete(Stream& stream, int64_t sequence, int64_t drawnId) {
    // Frames before this one gave no picture (a decoder without delay gives
    // them in order).
    while (!stream.pending.empty() && stream.pending.front().sequence < sequence) {
        stream.pending.pop_front();
    }
    // With 4, 5 and 6 waiting, picture 5 drops 4, is recorded and leaves 6. A picture 4 arriving
    // after that finds no match and gives no record.
    if (stream.pending.empty() || stream.pending.front().sequence != sequence) {
        return;
    }
    FrameRecord record = stream.pending.front().record;
    stream.pending.pop_front();
    record.decodedTime = SteadyTicks();
    record.drawnId = drawnId;
    m_Records.push_back(record);
    // The oldest records go first, so a slow reader keeps the newest ones.
    while (m_Records.size() > m_Options.recordLimit) {
        m_Records.pop_front();
        m_Stats.recordsDropped += 1;
    }
}

void ClientMedia::OnVideoMessage(const uint8_t* pData, size_t size) {
    if (pData == nullptr || size == 0) {
        return;
    }
    std::vector<uint8_t> ack;
    bool keyFrameRequest = false;
    if (pData[0] == VIDEO_OP_CODE_INIT) {
        VideoInit init;
        if (!init.Parse(pData, size)) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        // Must come before the loop that sets headerPending, because CloseDecoders clears it. The
        // next frame of each stream then opens a decoder for the new codec.
        CloseDecoders();
        const BinaryPart header = init.GetBinaryPart();
        m_Header.assign(header.data, header.data + header.size);
        for (Stream& stream : m_Streams) {
            stream.headerPending = true;
        }
        m_bFirstFrame = true;
        m_CodecId = CodecOf(init.CodecID);
        m_Stats.inits += 1;
        m_Stats.initId = static_cast<int64_t>(init.ID);
        m_Stats.codec = init.CodecID;
        m_Stats.firstFrameWasKey = false;
        for (Stream& stream : m_Streams) {
            stream.haveFrameNum = false;
        }
        // Tells whether libavcodec has a decoder for the codec; none is opened yet.
        const bool decodable = avcodec_find_decoder(static_cast<AVCodecID>(m_CodecId)) != nullptr;
        if (m_Options.acknowledgeInits) {
            VideoInitAck answer(static_cast<int64_t>(init.ID), decodable);
            ack.assign(answer.GetData(), answer.GetData() + answer.GetSize());
        }
    } else if (pData[0] == VIDEO_OP_CODE_DATA) {
        FrameRecord record;
        // Taken before parsing and before waiting for the lock, so neither adds to the receive
        // time.
        record.receiveTime = SteadyTicks();
        VideoData data;
        if (!data.Parse(pData, size)) {
            return;
        }
        const BinaryPart frame = data.GetBinaryPart(data.cmpFrmSize);
        record.frameNum = data.frameNum;
        record.ptsSensor = data.ptsSensor;
        record.serverLatency = data.ptsServerLat;
        record.encoderLatency = data.ptsEncoderLat;
        record.bytes = static_cast<uint32_t>(frame.size);
        record.frameType = data.frmType;
        record.key = data.encType == 0;
        if (m_Options.frameIdOf) {
            record.frameId = m_Options.frameIdOf(data.ptsSensor);
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        // Frame types past the last stream share that stream instead of indexing outside the
        // array.
        const size_t index = std::min<size_t>(data.frmType, kStreams - 1);
        Stream& stream = m_Streams[index];
        if (m_bFirstFrame) {
            m_Stats.firstFrameWasKey = record.key;
            m_bFirstFrame = false;
            // The file holds one stream, the one whose frame comes first after the init.
            m_FileStream = index;
        }
        // The server numbers every frame it encodes (both eyes of one alike);
        // a user that waited for a key frame sees a gap before it, a lost
        // frame one before a P-frame, and a stream whose first frame since
        // the init is a P-frame lost its key frame.
        const bool gap =
            !record.key && (!stream.haveFrameNum || record.frameNum > stream.lastFrameNum + 1);
        // Updated after the gap test, which needs the previous number. After frame 7, a P-frame 8
        // is no gap, a P-frame 9 is one, and a key frame 9 is not.
        stream.haveFrameNum = true;
        stream.lastFrameNum = record.frameNum;
        const uint64_t errorsBefore = m_Stats.decodeErrors;
        m_Stats.framesReceived += 1;
        m_Stats.keyFrames += record.key ? 1 : 0;
        m_Stats.videoBytes += frame.size;
        std::vector<uint8_t> packet;
        if (stream.headerPending) {
            // The codec header goes in front of the first frame of each stream, as each has its
            // own decoder. The file gets the same bytes, so it starts with the header too.
            packet = m_Header;
            stream.headerPending = false;
        }
        packet.insert(packet.end(), frame.data, frame.data + frame.size);
        if (m_pVideoFile != nullptr && index == m_FileStream) {
            std::fwrite(packet.data(), 1, packet.size(), m_pVideoFile);
            std::fflush(m_pVideoFile);
        }
        Decode(stream, packet.data(), packet.size(), record);
        m_Stats.frameGaps += gap ? 1 : 0;
        // KeyFrameRequestDue comes last so that its waiting period starts only when there is a
        // reason to ask.
        if ((gap || m_Stats.decodeErrors != errorsBefore) && KeyFrameRequestDue()) {
            keyFrameRequest = true;
        }
    }
    // The lock is released by now, so the reply callback may call back into this object.
    if (!ack.empty() && m_Reply) {
        m_Reply(CHANNEL_VIDEO_OUT, ack);
    }
    if (keyFrameRequest && m_Reply) {
        m_Reply(CHANNEL_SERVICE, {VIDEO_OP_CODE_FORCE_IDR});
    }
}

// Works like the video side, but parses under the lock and decodes nothing; packets are counted
// and passed to the file writer.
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
            if (m_pAudioFile) {
                AudioFileWriter::Setup setup;
                setup.codec = init.CodecID;
                setup.format = init.Format;
                setup.sampleRate = init.SampleRate;
                setup.channels = init.Channels;
                const BinaryPart header = init.GetBinaryPart();
                setup.header.assign(header.data, header.data + header.size);
                m_pAudioFile->OnInit(setup);
                // The writer's error text is copied to the statistics, since the result of OnInit
                // is not used.
                m_Stats.audioFileError = m_pAudioFile->Error();
            }
            if (m_Options.acknowledgeInits) {
                AudioInitAck answer(0, true);
                ack.assign(answer.GetData(), answer.GetData() + answer.GetSize());
            }
        } else if (pData[0] == AUDIO_OP_CODE_DATA) {
            AudioData data;
            if (!data.Parse(pData, size)) {
                return;
            }
            const BinaryPart packet = data.GetPacket();
            m_Stats.audioPackets += 1;
            m_Stats.audioBytes += packet.size;
            // Counts what the writer accepted; audioPackets above counts every packet that parsed,
            // with or without a file.
            if (m_pAudioFile && m_pAudioFile->OnPacket(packet.data, packet.size, data.PTS)) {
                m_Stats.audioPacketsWritten += 1;
            }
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

// Hands each record out once: the list is emptied under the same lock, so no record added in
// between is lost.
std::vector<ClientMedia::FrameRecord> ClientMedia::TakeFrameRecords() {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<FrameRecord> records(m_Records.begin(), m_Records.end());
    m_Records.clear();
    return records;
}

}  // namespace tarn::client
