#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HeadsetClient.h"

namespace tarn::client {

// What the headset asks for in its START.
struct StartFields {
    int32_t displayWidth = 256;
    int32_t displayHeight = 128;
    float frameRate = 60.0f;
    int64_t bitrate = 0;
    std::string videoCodec;  // only for a client that sent no codec lists
    bool videoInitAck = true;
    bool audioInitAck = true;
    int64_t audioChannels = 2;
    int64_t audioChannelLayout = 3;
};

struct UpdateFields {
    float frameRate = 0;
    int64_t bitrate = 0;
    int32_t resolution[2] = {0, 0};
    std::string codec;
};

// The headset's latency report, in milliseconds; "FpsR" is the rate of
// frames it decoded.
struct LatencyFields {
    float full = 0;
    float client = 0;
    float server = 0;
    float encoder = 0;
    float network = 0;
    float decoder = 0;
    int32_t decoderQueue = 0;
    float encryption = 0;
    float decryption = 0;
    float avDesync = 0;
    float framesPerSecond = 0;
};

// A received init message: its JSON and what follows the NUL.
struct InitMessage {
    nlohmann::json json;
    std::vector<uint8_t> tail;
};

// The session messages of the headset, written by this client's own JSON
// code: an opcode byte, then the object's text.
class SessionCommands {
public:
    // The hello "Options" of a headset: device and headset type, EDID, the
    // session id of its cipher, and its codec lists (none when both empty).
    static nlohmann::json HelloOptions(const std::string& deviceType, const std::string& headsetType,
                                       const std::string& edid, const std::string& sessionId,
                                       const std::vector<std::string>& videoCodecs,
                                       const std::vector<std::pair<std::string, int64_t>>& audioCodecs);
    static std::vector<uint8_t> Start(const StartFields& fields);
    static std::vector<uint8_t> Update(const UpdateFields& fields);
    static std::vector<uint8_t> Stop();
    static std::vector<uint8_t> InitAck(uint8_t opcode, int64_t id, bool ack);
    static std::vector<uint8_t> DeviceCaps(const std::string& id, const std::string& deviceClass,
                                           const std::vector<std::string>& inputs);
    // One "/…/pose" event; orient is x, y, z, w.
    static std::vector<uint8_t> Pose(const std::string& device, int64_t time, int64_t frameIndex,
                                     const std::array<float, 4>& orient, const std::array<float, 3>& pos);
    static std::vector<uint8_t> Input(const std::string& path, const nlohmann::json& value, int64_t time);
    static std::vector<uint8_t> StatLatency(const LatencyFields& fields);
    static std::vector<uint8_t> Opcode(uint8_t opcode);

    // An init message (video: JSON, NUL, header; audio: JSON alone).
    static std::optional<InitMessage> ReadInit(const std::vector<uint8_t>& message);
};

// Sends the headset's poses at a set rate with rising frame indices, on a
// thread of its own, until stopped. It remembers the latest poses it sent so
// that a frame's pose time tells its frame identifier.
class PoseStream {
public:
    PoseStream(HeadsetClient& client, std::string device, std::chrono::microseconds period);
    ~PoseStream();
    PoseStream(const PoseStream&) = delete;
    PoseStream& operator=(const PoseStream&) = delete;

    void Stop();
    uint64_t Sent() const { return m_Sent.load(); }
    // The frame identifier of the pose sent with that time; -1 when none of
    // the latest poses had it.
    int64_t FrameOf(int64_t time) const;

private:
    static constexpr size_t kRemembered = 1024;

    HeadsetClient& m_Client;
    std::string m_Device;
    std::chrono::microseconds m_Period;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Sent{0};
    mutable std::mutex m_LogLock;
    std::deque<std::pair<int64_t, int64_t>> m_Log;  // time, frame identifier; oldest first
    std::thread m_Thread;
};

}  // namespace tarn::client
