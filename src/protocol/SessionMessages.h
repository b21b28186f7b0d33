#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Command.h"
#include "TarnProtocol.h"

// The JSON messages of the service channel and the device descriptions of the
// sensors channel that steer a streaming session. Default constructors give the
// reader's defaults; Serialize writes the fields as the message's payload.
namespace tarn {

class ServerCodecsHolder;

// "StartSensor" / "StopSensor", server to client.
class Message : public Command {
public:
    Message();
    explicit Message(const std::string& text);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    std::string m_message;
};

class StartRequest : public Command {
public:
    StartRequest();
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    std::string DisplayModel;
    int32_t DisplayWidth = 0;
    int32_t DisplayHeight = 0;
    int64_t Bitrate = 0;
    float FrameRate = 0;
    float InterpupillaryDistance = 0.063f;
    float AspectRatio = 1.0f;
    bool SeparateEyeProcessing = true;
    std::string VideoCodec;
    bool NonLinearScalingSupported = false;
    int64_t AudioChannels = 2;
    int64_t AudioChannelLayout = 3;
    bool VideoInitAck = false;
    bool AudioInitAck = false;
    // The display size of the same message when absent.
    int32_t ClientDisplayWidth = 0;
    int32_t ClientDisplayHeight = 0;
};

class UpdateRequest : public Command {
public:
    UpdateRequest();
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    float FrameRate = 0;
    int32_t Resolution[2] = {0, 0};        // width, height
    int32_t ClientResolution[2] = {0, 0};  // width, height
    int64_t Bitrate = 0;
    std::string Codec;
};

class StatLatency : public Command {
public:
    StatLatency();
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    float Full = 0;
    float Client = 0;
    float Server = 0;
    float Encoder = 0;
    float Network = 0;
    float Decoder = 0;
    int32_t DecQueue = 0;
    float Encr = 0;
    float Decr = 0;
    float AVDesync = 0;
    float FpsR = 0;
};

// Hardware statistics, server to client; -1 for a sensor that could not be read.
class ServerStat : public Command {
public:
    ServerStat();
    ServerStat(int32_t gpuClk, int32_t gpuUsage, int32_t gpuTemp, int32_t cpuClk, int32_t cpuTemp);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    int32_t GpuClk = 0;
    int32_t GpuUsage = 0;
    int32_t GpuTemp = 0;
    int32_t CpuClk = 0;
    int32_t CpuTemp = 0;
};

// The server codec holder's JSON, server to client.
class CodecsUpdate : public Command {
public:
    CodecsUpdate();
    explicit CodecsUpdate(ServerCodecsHolder* pCodecs);
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    // The parsed root, for ServerCodecsHolder::FromJson; null before a parse.
    vemo::JSONParser::Node* GetRoot() const { return m_pRoot.GetPtr(); }

private:
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> m_pRoot;
};

enum TrackableDeviceClass : int32_t {
    TRACKABLE_DEVICE_CLASS_UNKNOWN = 0,
    TRACKABLE_DEVICE_CLASS_HMD = 1,
    TRACKABLE_DEVICE_CLASS_CONTROLLER = 2,
    TRACKABLE_DEVICE_CLASS_MOUSE = 3,
    TRACKABLE_DEVICE_CLASS_TOUCHSCREEN = 4,
    TRACKABLE_DEVICE_CLASS_KEYBOARD = 5,
    TRACKABLE_DEVICE_CLASS_GAME_CONTROLLER = 6,
};

// A device the client has; "id", "class" and "DoF" are required.
class TrackableDeviceCaps : public Command {
public:
    TrackableDeviceCaps();
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    std::string id;
    int32_t deviceClass = TRACKABLE_DEVICE_CLASS_UNKNOWN;
    std::string desc;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    bool virtWall = false;
    bool DoF = false;
};

// A device the client no longer has; "id" is required.
class TrackableDeviceDisconnected : public Command {
public:
    TrackableDeviceDisconnected();
    explicit TrackableDeviceDisconnected(const std::string& deviceId);
    void Serialize();
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    std::string id;
};

}  // namespace tarn
