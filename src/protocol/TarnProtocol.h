#pragma once

#include <cstdint>

// Channel and opcode numbers of the client protocol. An opcode means
// something only together with its channel and direction.
namespace tarn {

enum TarnChannel : uint8_t {
    CHANNEL_SERVICE = 0,
    CHANNEL_VIDEO_OUT = 1,
    CHANNEL_AUDIO_OUT = 2,
    CHANNEL_AUDIO_IN = 3,
    CHANNEL_SENSORS_IN = 4,
    CHANNEL_SENSORS_OUT = 7,
    CHANNEL_USER = 8,
};

// Number of channels a hello response describes (0 to 8).
constexpr uint32_t kChannelCount = 9;

// Channel 0.
enum ServiceOpCode : uint8_t {
    SERVICE_OP_CODE_HELLO = 0,
    SERVICE_OP_CODE_CONNECTION_REFUSED = 1,
    SERVICE_OP_CODE_START = 3,
    SERVICE_OP_CODE_STOP = 4,
    SERVICE_OP_CODE_MESSAGE = 5,  // server to client: "StartSensor" / "StopSensor"
    SERVICE_OP_CODE_UPDATE = 6,
    SERVICE_OP_CODE_HELLO_DIRECT = 7,
    SERVICE_OP_CODE_STAT_LATENCY = 8,
    VIDEO_OP_CODE_FORCE_IDR = 9,
    SERVICE_OP_CODE_PROFILING_DOWNSTREAM = 10,
    SERVICE_OP_CODE_PROFILING_UPSTREAM = 11,
    SERVICE_OP_CODE_PROFILING_ACK = 12,
    SERVICE_OP_CODE_PROFILING_NACK = 13,
    SERVICE_OP_CODE_SERVER_STAT = 15,
    SERVICE_OP_CODE_CODECS_UPDATE = 16,
};

// Channel 1.
enum VideoOpCode : uint8_t {
    VIDEO_OP_CODE_INIT = 0,
    VIDEO_OP_CODE_DATA = 1,
    VIDEO_OP_CODE_CURSOR = 3,
    VIDEO_OP_CODE_FORCE_UPDATE = 4,
    VIDEO_OP_CODE_INIT_REQUEST = 5,
    VIDEO_OP_CODE_INIT_ACK = 6,  // carries "Ack" false for a refusal
};

// Channels 2 (desktop audio) and 3 (microphone).
enum AudioOpCode : uint8_t {
    AUDIO_OP_CODE_INIT = 0,
    AUDIO_OP_CODE_DATA = 1,
    AUDIO_OP_CODE_INIT_REQUEST = 2,
    AUDIO_OP_CODE_INIT_ACK = 3,  // carries "Ack" false for a refusal
};

// Channel 4 (client to server); device events also go out on channel 7.
// SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS is also accepted on channel 0.
enum SensorOpCode : uint8_t {
    SENSOR_OP_CODE_DEVICE_EVENT = 4,
    SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS = 5,
    SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED = 6,
};

// Texts of the server's sensor notice on channel 0.
constexpr const char* TARN_START_SENSOR = "StartSensor";
constexpr const char* TARN_STOP_SENSOR = "StopSensor";

}  // namespace tarn
