#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tarn::client {

class AudioFileWriter;

// The headset's media side: the server's video init and data messages
// (channel 1) and audio ones (channel 2). It acknowledges each init,
// decodes the frames with libavcodec (a decoder per eye when the server
// encodes the eyes apart), keeps what a headset reports (with a record per
// decoded frame for the latency figures), and can write the video as an
// elementary stream and the audio packets as a Matroska file.
class ClientMedia {
public:
    // Messages to the server: channel and bytes.
    using Reply = std::function<void(uint8_t channel, const std::vector<uint8_t>& message)>;
    // The frame identifier of the pose the headset sent with that time; -1
    // when it sent none. Called without the media's lock.
    using FrameIdOf = std::function<int64_t(int64_t poseTime)>;

    struct Options {
        bool acknowledgeInits = true;
        // Empty: nothing is written. The codec header of every init, then
        // the frames, as the decoder gets them; of eyes encoded apart, the
        // stream of the first frame after the init.
        std::string videoPath;
        // Decoder threads; 1 where libavcodec is not instrumented.
        int decoderThreads = 1;
        // Empty: nothing is written. The audio packets in a Matroska file.
        std::string audioPath;
        // Frame records kept until taken; older ones are dropped and counted.
        size_t recordLimit = 1024;
        FrameIdOf frameIdOf;
        // A frame that follows a lost one (a gap in the frame numbers) or
        // fails to decode asks the server for a key frame, at most once a second.
        bool requestKeyFrames = true;
    };

    // One decoded frame. Times are the steady clock in 100 ns ticks, the
    // clock of the headset's pose times (so decodedTime - ptsSensor is the
    // pose-to-photon latency up to display).
    struct FrameRecord {
        uint64_t frameNum = 0;
        int64_t ptsSensor = 0;  // the "time" of the pose the frame was rendered with
        int64_t frameId = -1;   // that pose's frame identifier, -1 when unknown
        int64_t drawnId = -1;   // the bars the stand-in host draws (FrameBars), -1 when unread
        int64_t serverLatency = 0;   // "ptsServerLat": pose arrival to send on the server
        int64_t encoderLatency = 0;  // "ptsEncoderLat"
        int64_t receiveTime = 0;
        int64_t decodedTime = 0;
        uint32_t bytes = 0;
        uint32_t frameType = 0;  // "frmType": 0 left eye, 1 right eye, 2 both
        bool key = false;
    };

    struct Stats {
        uint64_t inits = 0;
        int64_t initId = 0;
        std::string codec;
        uint64_t framesReceived = 0;
        uint64_t framesDecoded = 0;
        uint64_t keyFrames = 0;
        uint64_t decodeErrors = 0;
        uint64_t videoBytes = 0;      // frame bytes received
        uint64_t recordsDropped = 0;  // records not taken in time
        uint64_t decoderQueue = 0;    // frames in the decoder without a picture yet
        uint64_t frameGaps = 0;       // frames after a lost one
        uint64_t keyFrameRequests = 0;
        bool firstFrameWasKey = false;  // of the latest init
        uint64_t audioInits = 0;
        uint64_t audioPackets = 0;
        uint64_t audioBytes = 0;
        uint64_t audioPacketsWritten = 0;
        std::string audioFileError;
    };

    ClientMedia(Options options, Reply reply);
    ~ClientMedia();
    ClientMedia(const ClientMedia&) = delete;
    ClientMedia& operator=(const ClientMedia&) = delete;

    void OnVideoMessage(const uint8_t* pData, size_t size);
    void OnAudioMessage(const uint8_t* pData, size_t size);
    Stats GetStats();
    // The records of the frames decoded since the last call, oldest first.
    std::vector<FrameRecord> TakeFrameRecords();
    // Ends the written files (the audio file's index); later media is not written.
    void CloseFiles();

private:
    struct Pending {
        int64_t sequence = 0;
        FrameRecord record;
    };
    // One picture stream: the left eye, the right eye, or both side by side.
    struct Stream {
        AVCodecContext* pDecoder = nullptr;
        bool headerPending = false;  // the init's header goes in front of its first frame
        // Frames in the decoder, by the sequence number their packet carries.
        std::deque<Pending> pending;
        // The last frame number of this stream since the init: the eyes are
        // numbered alike, so a lost frame of one eye shows only in its own.
        bool haveFrameNum = false;
        uint64_t lastFrameNum = 0;
    };
    static constexpr size_t kStreams = 3;

    bool OpenDecoder(Stream& stream);
    void CloseDecoders();
    void Decode(Stream& stream, const uint8_t* pData, size_t size, const FrameRecord& record);
    void Complete(Stream& stream, int64_t sequence, int64_t drawnId);
    // True when a key-frame request is due now.
    bool KeyFrameRequestDue();

    Options m_Options;
    Reply m_Reply;
    std::mutex m_Lock;
    Stats m_Stats;
    std::vector<uint8_t> m_Header;  // of the latest init
    bool m_bFirstFrame = false;     // none came since the latest init
    int m_CodecId = 0;              // libavcodec's, of the latest init
    Stream m_Streams[kStreams];
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    std::FILE* m_pVideoFile = nullptr;
    size_t m_FileStream = 0;  // the stream the video file takes (its first frame has the header)
    std::unique_ptr<AudioFileWriter> m_pAudioFile;
    int64_t m_NextSequence = 0;
    int64_t m_LastKeyFrameRequest = 0;
    std::deque<FrameRecord> m_Records;
};

}  // namespace tarn::client
