#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tarn::client {

// The headset's media side: the server's video init and data messages
// (channel 1) and audio ones (channel 2). It acknowledges each video init,
// decodes the frames with libavcodec, keeps what a headset reports, and can
// write the video as an elementary stream.
class ClientMedia {
public:
    struct Options {
        bool acknowledgeInits = true;
        // Empty: nothing is written. The codec header of every init, then
        // the frames, as the decoder gets them.
        std::string videoPath;
        // Decoder threads; 1 where libavcodec is not instrumented.
        int decoderThreads = 1;
    };
    // Messages to the server: channel and bytes.
    using Reply = std::function<void(uint8_t channel, const std::vector<uint8_t>& message)>;

    struct Stats {
        uint64_t inits = 0;
        int64_t initId = 0;
        std::string codec;
        uint64_t framesReceived = 0;
        uint64_t framesDecoded = 0;
        uint64_t keyFrames = 0;
        uint64_t decodeErrors = 0;
        bool firstFrameWasKey = false;  // of the latest init
        std::vector<int64_t> sensorTimes;  // "ptsSensor" of each frame received
        uint64_t audioInits = 0;
        uint64_t audioPackets = 0;
        uint64_t audioBytes = 0;
    };

    ClientMedia(Options options, Reply reply);
    ~ClientMedia();
    ClientMedia(const ClientMedia&) = delete;
    ClientMedia& operator=(const ClientMedia&) = delete;

    void OnVideoMessage(const uint8_t* pData, size_t size);
    void OnAudioMessage(const uint8_t* pData, size_t size);
    Stats GetStats();

private:
    bool OpenDecoder(const std::string& codec);
    void CloseDecoder();
    void Decode(const uint8_t* pData, size_t size);

    Options m_Options;
    Reply m_Reply;
    std::mutex m_Lock;
    Stats m_Stats;
    std::vector<uint8_t> m_Header;  // goes in front of the first frame after an init
    bool m_bHeaderPending = false;
    AVCodecContext* m_pDecoder = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVPacket* m_pPacket = nullptr;
    std::FILE* m_pVideoFile = nullptr;
};

}  // namespace tarn::client
