#pragma once

#include <cstdint>
#include <string>

#include "Command.h"
#include "TarnProtocol.h"

// The messages of the video channel and the two audio channels. Default
// constructors give the reader's defaults; Serialize writes the fields as
// the message's payload. Binary parts go after the payload through WithBinary.
namespace tarn {

// Stream set-up with the codec header's id, server to client.
class VideoInit : public Command {
public:
    VideoInit();
    VideoInit(uint64_t id, const std::string& codecName, int32_t width, uint32_t height, const int32_t viewport[4],
              bool nonLinearScaling, uint32_t bitDepth);
    void Serialize();
    // An absent or non-array "Viewport" gives (0, 0, Width, Height).
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    uint64_t ID = 0;
    std::string CodecID;  // "avc", "hevc" or "av1"
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Viewport[4] = {0, 0, 0, 0};  // left, top, right, bottom
    bool NonLinearScaling = false;
    int32_t BitDepth = 0;
};

// The client's answer to a video or audio init; Ack false is a refusal.
class InitAck : public Command {
public:
    explicit InitAck(uint8_t code);
    InitAck(uint8_t code, int64_t id, bool ack);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    int64_t ID = 0;
    bool Ack = false;

protected:
    ~InitAck() = default;
};

class VideoInitAck : public InitAck {
public:
    VideoInitAck() : InitAck(VIDEO_OP_CODE_INIT_ACK) {}
    VideoInitAck(int64_t id, bool ack) : InitAck(VIDEO_OP_CODE_INIT_ACK, id, ack) {}
};

class AudioInitAck : public InitAck {
public:
    AudioInitAck() : InitAck(AUDIO_OP_CODE_INIT_ACK) {}
    AudioInitAck(int64_t id, bool ack) : InitAck(AUDIO_OP_CODE_INIT_ACK, id, ack) {}
};

// One encoded frame, server to client; the frame follows after a NUL.
class VideoData : public Command {
public:
    VideoData();
    VideoData(int64_t pts, int64_t ptsSensor, int64_t ptsServerLat, int64_t ptsEncoderLat, uint32_t cmpFrmSize,
              uint32_t frmType, uint32_t encType, int64_t ptsSend, int64_t frameNum, bool discontinuity,
              const std::string& userMsg);
    // "discontinuity" only when set, "userMsg" only when not empty.
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    int64_t pts = 0;
    int64_t ptsSensor = 0;
    int64_t ptsServerLat = 0;
    int64_t ptsEncoderLat = 0;
    uint32_t cmpFrmSize = 0;
    uint32_t frmType = 0;
    uint32_t encType = 0;
    int64_t ptsSend = 0;
    uint64_t frameNum = 0;
    bool discontinuity = false;
    std::string userMsg;
};

// The mouse cursor image, server to client: after a NUL, Height rows of Pitch bytes.
class CursorData : public Command {
public:
    CursorData();
    CursorData(int32_t width, int32_t height, int32_t pitch, int32_t hotspotX, int32_t hotspotY,
               int32_t captureResolutionX, int32_t captureResolutionY, bool visible, bool monochrome);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Pitch = 0;
    int32_t HotspotX = 0;
    int32_t HotspotY = 0;
    int32_t CaptureResolutionX = 0;
    int32_t CaptureResolutionY = 0;
    bool Visible = false;
    bool Monochrome = false;
};

// Audio stream set-up (desktop audio to the client, microphone from it);
// the codec header may follow after a NUL.
class AudioInit : public Command {
public:
    AudioInit();
    AudioInit(uint32_t codecId, uint32_t format, uint32_t sampleRate, uint32_t channels, uint32_t channelLayout);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    int32_t SampleRate = 44100;
    int32_t Channels = 2;
    int32_t ChannelLayout = 3;
    int32_t CodecID = 0;  // wire audio codec number: 1 aac, 2 opus, 3 pcm
    int32_t Format = 0;
};

// One audio packet, both directions; the packet follows after a NUL.
class AudioData : public Command {
public:
    AudioData();
    AudioData(int64_t pts, uint32_t size, int64_t idx, bool discontinuity, const std::string& userMsg);
    // "discontinuity" only when set, "userMsg" only when not empty.
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    // "size" bytes after the NUL when it was given (at most what arrived), else all of them.
    BinaryPart GetPacket() const;
    void GetUserMessage(std::string& message) const { message = userMsg; }

    int64_t PTS = 0;
    uint32_t size = 0;
    bool sizePresent = false;
    bool discontinuity = false;
    std::string userMsg;
    int64_t idx = 0;
};

}  // namespace tarn
