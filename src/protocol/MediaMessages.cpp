#include "MediaMessages.h"

#include "JSONHelpers.h"
#include "MessageFields.h"

namespace tarn {

namespace {
typedef vemo::JSONParser Parser;
typedef vemo::JSONParser::Node Node;
}  // namespace

// ---- VideoInit

VideoInit::VideoInit() : Command(VIDEO_OP_CODE_INIT) {}

VideoInit::VideoInit(uint64_t id, const std::string& codecName, int32_t width, uint32_t height,
                     const int32_t viewport[4], bool nonLinearScaling, uint32_t bitDepth)
    : Command(VIDEO_OP_CODE_INIT),
      ID(id),
      CodecID(codecName),
      Width(width),
      Height(static_cast<int32_t>(height)),
      NonLinearScaling(nonLinearScaling),
      BitDepth(static_cast<int32_t>(bitDepth)) {
    for (int i = 0; i < 4; ++i) {
        Viewport[i] = viewport[i];
    }
    Serialize();
}

void VideoInit::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt32(p, n, "Width", Width);
        vemo::JSONPutInt32(p, n, "Height", Height);
        vemo::JSONPutViewport(p, n, Viewport[0], Viewport[1], Viewport[2], Viewport[3]);
        WriteText(p, n, "CodecID", CodecID);
        vemo::JSONPutBool(p, n, "NonLinearScaling", NonLinearScaling);
        vemo::JSONPutInt32(p, n, "BitDepth", BitDepth);
        vemo::JSONPutInt64(p, n, "ID", static_cast<int64_t>(ID));
    });
}

bool VideoInit::FromJson(Node* pRoot) {
    ReadInt32(pRoot, "Width", Width);
    ReadInt32(pRoot, "Height", Height);
    int32_t viewport[4] = {0, 0, 0, 0};
    if (ReadInt32Array(pRoot, "Viewport", viewport, 4)) {
        for (int i = 0; i < 4; ++i) {
            Viewport[i] = viewport[i];
        }
    } else {
        Viewport[0] = 0;
        Viewport[1] = 0;
        Viewport[2] = Width;
        Viewport[3] = Height;
    }
    ReadString(pRoot, "CodecID", CodecID);
    ReadBool(pRoot, "NonLinearScaling", NonLinearScaling);
    ReadInt32(pRoot, "BitDepth", BitDepth);
    int64_t id = static_cast<int64_t>(ID);
    ReadInt64(pRoot, "ID", id);
    ID = static_cast<uint64_t>(id);
    return true;
}

// ---- InitAck

InitAck::InitAck(uint8_t code) : Command(code) {}

InitAck::InitAck(uint8_t code, int64_t id, bool ack) : Command(code), ID(id), Ack(ack) { Serialize(); }

void InitAck::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt64(p, n, "ID", ID);
        vemo::JSONPutBool(p, n, "Ack", Ack);
    });
}

bool InitAck::FromJson(Node* pRoot) {
    ReadInt64(pRoot, "ID", ID);
    ReadBool(pRoot, "Ack", Ack);
    return true;
}

// ---- VideoData

VideoData::VideoData() : Command(VIDEO_OP_CODE_DATA) {}

VideoData::VideoData(int64_t pts, int64_t ptsSensor, int64_t ptsServerLat, int64_t ptsEncoderLat,
                     uint32_t cmpFrmSize, uint32_t frmType, uint32_t encType, int64_t ptsSend, int64_t frameNum,
                     bool discontinuity, const std::string& userMsg)
    : Command(VIDEO_OP_CODE_DATA),
      pts(pts),
      ptsSensor(ptsSensor),
      ptsServerLat(ptsServerLat),
      ptsEncoderLat(ptsEncoderLat),
      cmpFrmSize(cmpFrmSize),
      frmType(frmType),
      encType(encType),
      ptsSend(ptsSend),
      frameNum(static_cast<uint64_t>(frameNum)),
      discontinuity(discontinuity),
      userMsg(userMsg) {
    Serialize();
}

void VideoData::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt64(p, n, "pts", pts);
        vemo::JSONPutInt64(p, n, "ptsSensor", ptsSensor);
        vemo::JSONPutInt64(p, n, "ptsServerLat", ptsServerLat);
        vemo::JSONPutInt64(p, n, "ptsEncoderLat", ptsEncoderLat);
        vemo::JSONPutUInt32(p, n, "cmpFrmSize", cmpFrmSize);
        vemo::JSONPutUInt32(p, n, "frmType", frmType);
        vemo::JSONPutUInt32(p, n, "encType", encType);
        vemo::JSONPutInt64(p, n, "ptsSend", ptsSend);
        vemo::JSONPutInt64(p, n, "frameNum", static_cast<int64_t>(frameNum));
        if (discontinuity) {
            vemo::JSONPutBool(p, n, "discontinuity", true);
        }
        if (!userMsg.empty()) {
            WriteText(p, n, "userMsg", userMsg);
        }
    });
}

bool VideoData::FromJson(Node* pRoot) {
    ReadInt64(pRoot, "pts", pts);
    ReadInt64(pRoot, "ptsSensor", ptsSensor);
    ReadInt64(pRoot, "ptsServerLat", ptsServerLat);
    ReadInt64(pRoot, "ptsEncoderLat", ptsEncoderLat);
    ReadUInt32(pRoot, "cmpFrmSize", cmpFrmSize);
    ReadUInt32(pRoot, "frmType", frmType);
    ReadUInt32(pRoot, "encType", encType);
    ReadInt64(pRoot, "ptsSend", ptsSend);
    ReadUInt64(pRoot, "frameNum", frameNum);
    ReadBool(pRoot, "discontinuity", discontinuity);
    ReadString(pRoot, "userMsg", userMsg);
    return true;
}

// ---- CursorData

CursorData::CursorData() : Command(VIDEO_OP_CODE_CURSOR) {}

CursorData::CursorData(int32_t width, int32_t height, int32_t pitch, int32_t hotspotX, int32_t hotspotY,
                       int32_t captureResolutionX, int32_t captureResolutionY, bool visible, bool monochrome)
    : Command(VIDEO_OP_CODE_CURSOR),
      Width(width),
      Height(height),
      Pitch(pitch),
      HotspotX(hotspotX),
      HotspotY(hotspotY),
      CaptureResolutionX(captureResolutionX),
      CaptureResolutionY(captureResolutionY),
      Visible(visible),
      Monochrome(monochrome) {
    Serialize();
}

void CursorData::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt32(p, n, "Width", Width);
        vemo::JSONPutInt32(p, n, "Height", Height);
        vemo::JSONPutInt32(p, n, "Pitch", Pitch);
        vemo::JSONPutInt32(p, n, "HotspotX", HotspotX);
        vemo::JSONPutInt32(p, n, "HotspotY", HotspotY);
        vemo::JSONPutInt32(p, n, "CaptureResolutionX", CaptureResolutionX);
        vemo::JSONPutInt32(p, n, "CaptureResolutionY", CaptureResolutionY);
        vemo::JSONPutBool(p, n, "Visible", Visible);
        vemo::JSONPutBool(p, n, "Monochrome", Monochrome);
    });
}

bool CursorData::FromJson(Node* pRoot) {
    ReadInt32(pRoot, "Width", Width);
    ReadInt32(pRoot, "Height", Height);
    ReadInt32(pRoot, "Pitch", Pitch);
    ReadInt32(pRoot, "HotspotX", HotspotX);
    ReadInt32(pRoot, "HotspotY", HotspotY);
    ReadInt32(pRoot, "CaptureResolutionX", CaptureResolutionX);
    ReadInt32(pRoot, "CaptureResolutionY", CaptureResolutionY);
    ReadBool(pRoot, "Visible", Visible);
    ReadBool(pRoot, "Monochrome", Monochrome);
    return true;
}

// ---- AudioInit

AudioInit::AudioInit() : Command(AUDIO_OP_CODE_INIT) {}

AudioInit::AudioInit(uint32_t codecId, uint32_t format, uint32_t sampleRate, uint32_t channels,
                     uint32_t channelLayout)
    : Command(AUDIO_OP_CODE_INIT),
      SampleRate(static_cast<int32_t>(sampleRate)),
      Channels(static_cast<int32_t>(channels)),
      ChannelLayout(static_cast<int32_t>(channelLayout)),
      CodecID(static_cast<int32_t>(codecId)),
      Format(static_cast<int32_t>(format)) {
    Serialize();
}

void AudioInit::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt32(p, n, "SampleRate", SampleRate);
        vemo::JSONPutInt32(p, n, "Channels", Channels);
        vemo::JSONPutInt32(p, n, "ChannelLayout", ChannelLayout);
        vemo::JSONPutInt32(p, n, "CodecID", CodecID);
        vemo::JSONPutInt32(p, n, "Format", Format);
    });
}

bool AudioInit::FromJson(Node* pRoot) {
    ReadInt32(pRoot, "SampleRate", SampleRate);
    ReadInt32(pRoot, "Channels", Channels);
    ReadInt32(pRoot, "ChannelLayout", ChannelLayout);
    ReadInt32(pRoot, "CodecID", CodecID);
    ReadInt32(pRoot, "Format", Format);
    return true;
}

// ---- AudioData

AudioData::AudioData() : Command(AUDIO_OP_CODE_DATA) {}

AudioData::AudioData(int64_t pts, uint32_t size, int64_t idx, bool discontinuity, const std::string& userMsg)
    : Command(AUDIO_OP_CODE_DATA),
      PTS(pts),
      size(size),
      sizePresent(true),
      discontinuity(discontinuity),
      userMsg(userMsg),
      idx(idx) {
    Serialize();
}

void AudioData::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt64(p, n, "PTS", PTS);
        if (sizePresent) {
            vemo::JSONPutUInt32(p, n, "size", size);
        }
        vemo::JSONPutInt64(p, n, "idx", idx);
        if (discontinuity) {
            vemo::JSONPutBool(p, n, "discontinuity", true);
        }
        if (!userMsg.empty()) {
            WriteText(p, n, "userMsg", userMsg);
        }
    });
}

bool AudioData::FromJson(Node* pRoot) {
    ReadInt64(pRoot, "PTS", PTS);
    ReadInt64(pRoot, "idx", idx);
    sizePresent = ReadUInt32(pRoot, "size", size);
    ReadBool(pRoot, "discontinuity", discontinuity);
    ReadString(pRoot, "userMsg", userMsg);
    return true;
}

BinaryPart AudioData::GetPacket() const { return sizePresent ? GetBinaryPart(size) : GetBinaryPart(); }

}  // namespace tarn
