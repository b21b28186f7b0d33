#include "SessionMessages.h"

#include <array>

#include "JSONHelpers.h"
#include "MessageFields.h"
#include "ServerCodecsHolder.h"

namespace tarn {

namespace {

typedef vemo::JSONParser Parser;
typedef vemo::JSONParser::Node Node;

struct DeviceClassName {
    int32_t deviceClass;
    const char* name;
};

// Matched exactly: "CTRL" is not a controller.
constexpr std::array<DeviceClassName, 6> kDeviceClassNames{{
    {TRACKABLE_DEVICE_CLASS_HMD, "hmd"},
    {TRACKABLE_DEVICE_CLASS_CONTROLLER, "ctrl"},
    {TRACKABLE_DEVICE_CLASS_MOUSE, "mouse"},
    {TRACKABLE_DEVICE_CLASS_TOUCHSCREEN, "touchscreen"},
    {TRACKABLE_DEVICE_CLASS_KEYBOARD, "kbd"},
    {TRACKABLE_DEVICE_CLASS_GAME_CONTROLLER, "gctrl"},
}};

int32_t DeviceClassFromName(const std::string& name) {
    for (const DeviceClassName& entry : kDeviceClassNames) {
        if (name == entry.name) {
            return entry.deviceClass;
        }
    }
    return TRACKABLE_DEVICE_CLASS_UNKNOWN;
}

const char* DeviceClassToName(int32_t deviceClass) {
    for (const DeviceClassName& entry : kDeviceClassNames) {
        if (deviceClass == entry.deviceClass) {
            return entry.name;
        }
    }
    return "unknown";
}

}  // namespace

// ---- Message

Message::Message() : Command(SERVICE_OP_CODE_MESSAGE) {}

Message::Message(const std::string& text) : Command(SERVICE_OP_CODE_MESSAGE), m_message(text) { Serialize(); }

void Message::Serialize() {
    BuildPayload([&](Parser* p, Node* n) { WriteText(p, n, "Message", m_message); });
}

bool Message::FromJson(Node* pRoot) {
    ReadString(pRoot, "Message", m_message);
    return true;
}

// ---- StartRequest

StartRequest::StartRequest() : Command(SERVICE_OP_CODE_START) {}

void StartRequest::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        WriteText(p, n, "DisplayModel", DisplayModel);
        vemo::JSONPutInt32(p, n, "DisplayWidth", DisplayWidth);
        vemo::JSONPutInt32(p, n, "DisplayHeight", DisplayHeight);
        vemo::JSONPutInt64(p, n, "Bitrate", Bitrate);
        vemo::JSONPutFloat(p, n, "FrameRate", FrameRate);
        vemo::JSONPutFloat(p, n, "InterpupillaryDistance", InterpupillaryDistance);
        vemo::JSONPutFloat(p, n, "AspectRatio", AspectRatio);
        vemo::JSONPutBool(p, n, "SeparateEyeProcessing", SeparateEyeProcessing);
        WriteText(p, n, "VideoCodec", VideoCodec);
        vemo::JSONPutBool(p, n, "NonLinearScalingSupported", NonLinearScalingSupported);
        vemo::JSONPutInt64(p, n, "AudioChannels", AudioChannels);
        vemo::JSONPutInt64(p, n, "AudioChannelLayout", AudioChannelLayout);
        vemo::JSONPutBool(p, n, "VideoInitAck", VideoInitAck);
        vemo::JSONPutBool(p, n, "AudioInitAck", AudioInitAck);
        vemo::JSONPutInt32(p, n, "ClientDisplayWidth", ClientDisplayWidth);
        vemo::JSONPutInt32(p, n, "ClientDisplayHeight", ClientDisplayHeight);
    });
}

bool StartRequest::FromJson(Node* pRoot) {
    ReadString(pRoot, "DisplayModel", DisplayModel);
    ReadInt32(pRoot, "DisplayWidth", DisplayWidth);
    ReadInt32(pRoot, "DisplayHeight", DisplayHeight);
    ReadInt64(pRoot, "Bitrate", Bitrate);
    ReadFloat(pRoot, "FrameRate", FrameRate);
    ReadFloat(pRoot, "InterpupillaryDistance", InterpupillaryDistance);
    ReadFloat(pRoot, "AspectRatio", AspectRatio);
    ReadBool(pRoot, "SeparateEyeProcessing", SeparateEyeProcessing);
    ReadString(pRoot, "VideoCodec", VideoCodec);
    ReadBool(pRoot, "NonLinearScalingSupported", NonLinearScalingSupported);
    ReadInt64(pRoot, "AudioChannels", AudioChannels);
    ReadInt64(pRoot, "AudioChannelLayout", AudioChannelLayout);
    ReadBool(pRoot, "VideoInitAck", VideoInitAck);
    ReadBool(pRoot, "AudioInitAck", AudioInitAck);
    if (!ReadInt32(pRoot, "ClientDisplayWidth", ClientDisplayWidth)) {
        ClientDisplayWidth = DisplayWidth;
    }
    if (!ReadInt32(pRoot, "ClientDisplayHeight", ClientDisplayHeight)) {
        ClientDisplayHeight = DisplayHeight;
    }
    return true;
}

// ---- UpdateRequest

UpdateRequest::UpdateRequest() : Command(SERVICE_OP_CODE_UPDATE) {}

void UpdateRequest::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutFloat(p, n, "FrameRate", FrameRate);
        WriteInt32Array(p, n, "Resolution", Resolution, 2);
        WriteInt32Array(p, n, "ClientResolution", ClientResolution, 2);
        vemo::JSONPutInt64(p, n, "Bitrate", Bitrate);
        WriteText(p, n, "Codec", Codec);
    });
}

bool UpdateRequest::FromJson(Node* pRoot) {
    ReadFloat(pRoot, "FrameRate", FrameRate);
    ReadInt32Array(pRoot, "Resolution", Resolution, 2);
    ReadInt32Array(pRoot, "ClientResolution", ClientResolution, 2);
    ReadInt64(pRoot, "Bitrate", Bitrate);
    ReadString(pRoot, "Codec", Codec);
    return true;
}

// ---- StatLatency

StatLatency::StatLatency() : Command(SERVICE_OP_CODE_STAT_LATENCY) {}

void StatLatency::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutFloat(p, n, "Full", Full);
        vemo::JSONPutFloat(p, n, "Client", Client);
        vemo::JSONPutFloat(p, n, "Server", Server);
        vemo::JSONPutFloat(p, n, "Encoder", Encoder);
        vemo::JSONPutFloat(p, n, "Network", Network);
        vemo::JSONPutFloat(p, n, "Decoder", Decoder);
        vemo::JSONPutInt32(p, n, "DecQueue", DecQueue);
        vemo::JSONPutFloat(p, n, "Encr", Encr);
        vemo::JSONPutFloat(p, n, "Decr", Decr);
        vemo::JSONPutFloat(p, n, "AVDesync", AVDesync);
        vemo::JSONPutFloat(p, n, "FpsR", FpsR);
    });
}

bool StatLatency::FromJson(Node* pRoot) {
    ReadFloat(pRoot, "Full", Full);
    ReadFloat(pRoot, "Client", Client);
    ReadFloat(pRoot, "Server", Server);
    ReadFloat(pRoot, "Encoder", Encoder);
    ReadFloat(pRoot, "Network", Network);
    ReadFloat(pRoot, "Decoder", Decoder);
    ReadInt32(pRoot, "DecQueue", DecQueue);
    ReadFloat(pRoot, "Encr", Encr);
    ReadFloat(pRoot, "Decr", Decr);
    ReadFloat(pRoot, "AVDesync", AVDesync);
    ReadFloat(pRoot, "FpsR", FpsR);
    return true;
}

// ---- ServerStat

ServerStat::ServerStat() : Command(SERVICE_OP_CODE_SERVER_STAT) {}

ServerStat::ServerStat(int32_t gpuClk, int32_t gpuUsage, int32_t gpuTemp, int32_t cpuClk, int32_t cpuTemp)
    : Command(SERVICE_OP_CODE_SERVER_STAT),
      GpuClk(gpuClk),
      GpuUsage(gpuUsage),
      GpuTemp(gpuTemp),
      CpuClk(cpuClk),
      CpuTemp(cpuTemp) {
    Serialize();
}

void ServerStat::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        vemo::JSONPutInt32(p, n, "GpuClk", GpuClk);
        vemo::JSONPutInt32(p, n, "GpuUsage", GpuUsage);
        vemo::JSONPutInt32(p, n, "GpuTemp", GpuTemp);
        vemo::JSONPutInt32(p, n, "CpuClk", CpuClk);
        vemo::JSONPutInt32(p, n, "CpuTemp", CpuTemp);
    });
}

bool ServerStat::FromJson(Node* pRoot) {
    ReadInt32(pRoot, "GpuClk", GpuClk);
    ReadInt32(pRoot, "GpuUsage", GpuUsage);
    ReadInt32(pRoot, "GpuTemp", GpuTemp);
    ReadInt32(pRoot, "CpuClk", CpuClk);
    ReadInt32(pRoot, "CpuTemp", CpuTemp);
    return true;
}

// ---- CodecsUpdate

CodecsUpdate::CodecsUpdate() : Command(SERVICE_OP_CODE_CODECS_UPDATE) {}

CodecsUpdate::CodecsUpdate(ServerCodecsHolder* pCodecs) : Command(SERVICE_OP_CODE_CODECS_UPDATE) {
    BuildPayload([&](Parser* p, Node* n) {
        if (pCodecs != nullptr) {
            pCodecs->ToJson(p, n);
        }
    });
}

bool CodecsUpdate::FromJson(Node* pRoot) {
    m_pRoot = pRoot;
    return true;
}

// ---- TrackableDeviceCaps

TrackableDeviceCaps::TrackableDeviceCaps() : Command(SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS) {}

void TrackableDeviceCaps::Serialize() {
    BuildPayload([&](Parser* p, Node* n) {
        WriteText(p, n, "id", id);
        WriteText(p, n, "class", DeviceClassToName(deviceClass));
        WriteText(p, n, "desc", desc);
        WriteTextArray(p, n, "inputs", inputs);
        WriteTextArray(p, n, "outputs", outputs);
        vemo::JSONPutBool(p, n, "virtWall", virtWall);
        vemo::JSONPutBool(p, n, "DoF", DoF);
    });
}

bool TrackableDeviceCaps::FromJson(Node* pRoot) {
    if (!ReadString(pRoot, "id", id)) {
        return false;
    }
    std::string className;
    const bool hasClass = ReadString(pRoot, "class", className);
    if (hasClass) {
        deviceClass = DeviceClassFromName(className);
        ReadString(pRoot, "desc", desc);
        inputs = ReadStringArray(pRoot, "inputs");
        outputs = ReadStringArray(pRoot, "outputs");
        ReadBool(pRoot, "virtWall", virtWall);
    }
    const bool hasDoF = ReadBool(pRoot, "DoF", DoF);
    return hasClass && hasDoF;
}

// ---- TrackableDeviceDisconnected

TrackableDeviceDisconnected::TrackableDeviceDisconnected() : Command(SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED) {}

TrackableDeviceDisconnected::TrackableDeviceDisconnected(const std::string& deviceId)
    : Command(SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED), id(deviceId) {
    Serialize();
}

void TrackableDeviceDisconnected::Serialize() {
    BuildPayload([&](Parser* p, Node* n) { WriteText(p, n, "id", id); });
}

bool TrackableDeviceDisconnected::FromJson(Node* pRoot) { return ReadString(pRoot, "id", id); }

}  // namespace tarn
