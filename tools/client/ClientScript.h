#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ClientMicrophone.h"
#include "ClientSession.h"
#include "HeadsetClient.h"
#include "HeadsetStream.h"

namespace tarn::client {

// One step of a scripted session. Written as a comma-separated list:
//   discover            a discovery hello from a socket of its own
//   connect[:S]         link, (profile,) hello; with S, the hello is retried
//                       for S seconds until admitted (a headset waiting for
//                       the user to turn pairing mode on)
//   start               device caps, START; poses (and the microphone) begin
//   stream:S  wait:S    S seconds of receiving (wait: the same, named for
//                       pauses outside a stream)
//   codec:NAME fps:N bitrate:N size:WxH    one UPDATE each
//   stop                STOP; poses and microphone end
//   close               the link goes without a STOP (the server times out)
//   reconnect           close, then connect
struct ScriptStep {
    enum class Kind { Discover, Connect, Start, Stream, Update, Stop, Close, Reconnect };
    Kind kind = Kind::Stream;
    double seconds = 0;
    UpdateFields update;
};

// The script's text as steps; nothing when a step is unknown or malformed.
std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text);

struct ScriptOptions {
    ClientConfig config;
    ClientTransport transport = ClientTransport::Udp;
    bool profile = false;
    StartFields start;
    std::vector<std::string> videoCodecs{"avc"};
    // Sent when the server's hello response grants the microphone.
    bool microphone = false;
    MicrophoneFormat microphoneFormat;
    std::chrono::microseconds posePeriod{11111};
    std::string videoPath;  // of the first session; empty: not written
    int decoderThreads = 1;
    std::chrono::milliseconds answerBound{3000};
    // A line of progress a second; none when empty.
    std::function<void(const std::string&)> progress;
};

// Runs a script against a server with the client's link, session and media
// parts, and reports per connection what came back, as JSON:
//   {"ok", "error", "discovery", "connections": [{"hello", "options",
//    "events" (first server messages in order), "startSensor", "stopSensor",
//    "codecsUpdates", "serverStats", "videoInits": [{"id", "codec",
//    "frames", "decoded", "keyFrames", "firstFrameKey"}], "framesReceived",
//    "framesDecoded", "decodeErrors", "audioInits", "audioPackets",
//    "framesReported", "framesWithOwnPose" (decoded frames whose pose time is
//    one this client sent, as its latency reports count them),
//    "framesWithOlderPose" (decoded frames rendered with an older pose than
//    an earlier frame of their picture stream), "framesShowingTheirPose"
//    (decoded frames whose drawn bars give their pose's index, FrameBars),
//    "posesSent",
//    "haptics", "microphone": {"granted", "packets", "bytes"},
//    "closedByServer"}]}
// The streaming itself is HeadsetStream's (START, poses, media on its own
// thread, latency reports, STOP); the script adds the steps around it.
class ClientScript {
public:
    explicit ClientScript(ScriptOptions options);
    ~ClientScript();
    ClientScript(const ClientScript&) = delete;
    ClientScript& operator=(const ClientScript&) = delete;

    // False when a step failed (the report says which); the steps after it do not run.
    bool Run(const std::vector<ScriptStep>& steps);
    const nlohmann::json& Report() const { return m_Report; }

    // The events of a server device event (channel 7) that name an output
    // path "…/haptic".
    static size_t CountHaptics(const uint8_t* pData, size_t size);

private:
    struct Session;

    bool Connect(double retrySeconds);
    bool Start();
    void Pump(double seconds);
    void StopStreams();
    void EndSession();
    // Follows the stream's media: each init, and the frames since it.
    void TrackMedia();
    void OnService(const ReceivedMessage& message);
    void Event(const std::string& name);
    bool Fail(const std::string& error);

    ScriptOptions m_Options;
    HeadsetClient m_Client;
    std::unique_ptr<Session> m_pSession;
    nlohmann::json m_Report;
    bool m_bVideoFileTaken = false;
};

}  // namespace tarn::client
