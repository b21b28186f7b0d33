/*
 * Turns a comma-separated script into steps and runs them in order against one headset client,
 * collecting the results in a JSON report. Connecting creates a session, starting puts a stream
 * (and perhaps a microphone) on it, and pumping drains the server's messages while polling the
 * stream's media counters. Stopping adds a stream's counters to the session, and ending the
 * session appends its report to the list of connections. The stream's report callback runs on
 * another thread, so the fields it shares with the script are guarded by the session's reportLock.
 */
#include "ClientScript.h"

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <thread>

#include "FrameBars.h"
#include "TarnProtocol.h"

namespace tarn::client {

namespace {

// Limit per session: the report keeps the first 16 events and drops later ones.
constexpr size_t kEventsKept = 16;
constexpr auto kHelloRetry = std::chrono::milliseconds(250);

const char* OutcomeName(HelloOutcome::Kind kind) {
    switch (kind) {
        case HelloOutcome::Kind::Accepted:
            return "accepted";
        case HelloOutcome::Kind::Refused:
            return "refused";
        case HelloOutcome::Kind::Silence:
            return "silence";
        case HelloOutcome::Kind::SendFailed:
            return "send failed";
    }
    return "unknown";
}

// The JSON after the opcode, up to a NUL or the end; null when it is not an object.
nlohmann::json ReadJson(const uint8_t* pData, size_t size) {
    // An opcode alone has no JSON after it.
    if (size < 2) {
        return nullptr;
    }
    const uint8_t* pEnd = pData + 1;
    // Stopping at the NUL keeps binary data behind the JSON out of the parser.
    while (pEnd < pData + size && *pEnd != 0) {
        ++pEnd;
    }
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is not an object and so becomes null below.
    nlohmann::json json = nlohmann::json::parse(pData + 1, pEnd, nullptr, false);
    return json.is_object() ? json : nlohmann::json(nullptr);
}

// A member of that type, or the fallback: the server's JSON is outside input.
std::string TextOf(const nlohmann::json& object, const char* key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return object.is_object() && it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool FlagOf(const nlohmann::json& object, const char* key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return object.is_object() && it != object.end() && it->is_boolean() && it->get<bool>();
}

// Accepts the text only if strtod consumes all of it, so "1.5" passes and "1.5x" does not. The
// range check also rejects NaN and infinity, and it keeps the value small enough for the later
// cast to int64_t.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* pEnd = nullptr;
    value = std::strtod(text.c_str(), &pEnd);
    return pEnd != nullptr && *pEnd == '\0' && value >= 0 && value < 1e12;
}

std::optional<ScriptStep> ParseStep(const std::string& text) {
    // Splits at the first colon; any further colon stays in the value. Without a colon, substr(0,
    // npos) takes the whole text as the name.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool hasValue = colon != std::string::npos;
    ScriptStep step;
    double number = 0;
    using Kind = ScriptStep::Kind;
    const std::pair<const char*, Kind> bare[] = {{"discover", Kind::Discover},
                                                 {"start", Kind::Start},
                                                 {"stop", Kind::Stop},
                                                 {"close", Kind::Close},
                                                 {"reconnect", Kind::Reconnect}};
    for (const auto& [word, kind] : bare) {
        if (name == word) {
            // These words take no value, not even an empty one: "stop" is valid, "stop:" is not.
            if (hasValue) {
                return std::nullopt;
            }
            step.kind = kind;
            return step;
        }
    }
    if (name == "connect") {
        step.kind = Kind::Connect;
        // The number is optional here. "connect:5" keeps retrying the hello for up to about five
        // seconds, while plain "connect" leaves the step's default.
        if (hasValue && !ParseNumber(value, step.seconds)) {
            return std::nullopt;
        }
        return step;
    }
    // Both words give the same step, which pumps messages for the given time. The number is
    // required, because ParseNumber rejects the empty value of a missing one.
    if (name == "stream" || name == "wait") {
        step.kind = Kind::Stream;
        if (!ParseNumber(value, step.seconds)) {
            return std::nullopt;
        }
        return step;
    }
    // What remains can only be a settings update. The kind is set before the name is checked; an
    // unknown name, or a value that fails its test, falls through the chain to the final else and
    // is rejected.
    step.kind = Kind::Update;
    if (name == "codec" && !value.empty()) {
        step.update.codec = value;
    } else if (name == "fps" && ParseNumber(value, number) && number > 0 && number <= 1000) {
        step.update.frameRate = static_cast<float>(number);
    } else if (name == "bitrate" && ParseNumber(value, number) && number > 0) {
        step.update.bitrate = static_cast<int64_t>(number);
    } else if (name == "size") {
        unsigned width = 0;
        unsigned height = 0;
        char tail = 0;
        // The trailing %c detects leftover text: "1920x1080" converts two fields and passes,
        // "1920x1080p" converts three and "1920" only one, so both fail. A negative number wraps
        // to a huge unsigned value, which the upper limit catches.
        if (std::sscanf(value.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || height == 0 ||
            width > 8192 || height > 8192) {
            return std::nullopt;
        }
        step.update.resolution[0] = static_cast<int32_t>(width);
        step.update.resolution[1] = static_cast<int32_t>(height);
    } else {
        return std::nullopt;
    }
    return step;
}

}  // namespace

// One bad step rejects the whole script, so nothing runs from a script that parses only in part.
std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text) {
    std::vector<ScriptStep> steps;
    size_t begin = 0;
    // The comparison includes text.size(), so an empty script or a trailing comma yields one empty
    // step, which ParseStep rejects. After the last real step, begin is text.size() + 1 and the
    // loop ends.
    while (begin <= text.size()) {
        // The minimum turns npos, when no comma is left, into the end of the text.
        const size_t end = std::min(text.find(',', begin), text.size());
        const std::optional<ScriptStep> step = ParseStep(text.substr(begin, end - begin));
        if (!step) {
            return std::nullopt;
        }
        steps.push_back(*step);
        begin = end + 1;
    }
    return steps;
}

// The state of one connection, from Connect to EndSession. Several streams can run within it one
// after another, so the totals add up over them. The stream's callback holds a raw pointer to this
// object, so the stream has to be gone before the session is freed.
struct ClientScript::Session {
    nlohmann::json report;
    std::unique_ptr<HeadsetStream> pStream;
    std::unique_ptr<MicrophoneStream> pMicrophone;
    bool microphoneGranted = false;
    // What the stream's media reported when the latest init was seen.
    ClientMedia::Stats atInit;
    // Compared with the media's own counters to notice a new init; Start sets both back to zero
    // for each stream.
    uint64_t initsSeen = 0;
    uint64_t audioInitsSeen = 0;
    ClientMedia::Stats totals;  // of streams already ended
    uint64_t posesSent = 0;
    uint64_t micPackets = 0;
    uint64_t micBytes = 0;
    // From the stream's reports, on its thread.
    std::mutex reportLock;
    uint64_t framesReported = 0;
    uint64_t framesTimed = 0;
    // Per picture stream (left, right, both): the newest pose a decoded
    // frame was rendered with, and the frames that came with an older one.
    int64_t newestFrameId[3] = {-1, -1, -1};
    uint64_t framesWithOlderPose = 0;
    uint64_t framesShowingTheirPose = 0;  // whose drawn bars give their pose's index
};

namespace {

// The headset's hello: the server learns its codecs from it.
ClientConfig HelloConfig(const ScriptOptions& options) {
    // Works on a copy and replaces only the hello's options. Discovery and the client both get
    // their configuration from here, so they present the same headset.
    ClientConfig config = options.config;
    config.hello.options = SessionCommands::HelloOptions("Headset", "TarnTestHeadset", "EDID-1", "",
                                                         options.videoCodecs, {{"aac", 44100}});
    return config;
}

}  // namespace

// The client is built from m_Options, not from the parameter, which has been moved from by then.
// Members are initialized in declaration order, so m_Options has to be declared before m_Client.
ClientScript::ClientScript(ScriptOptions options) : m_Options(std::move(options)), m_Client(HelloConfig(m_Options)) {
    m_Report = {{"ok", true}, {"error", ""}, {"connections", nlohmann::json::array()}};
}

// Run returns early when a step fails, which can leave a session open; it is ended here.
ClientScript::~ClientScript() { EndSession(); }

// Returns false so that a caller can record the error and leave in one statement. A later error
// replaces an earlier one.
bool ClientScript::Fail(const std::string& error) {
    m_Report["ok"] = false;
    m_Report["error"] = error;
    return false;
}

// Needs a live session, as it writes to that session's report.
void ClientScript::Event(const std::string& name) {
    nlohmann::json& events = m_pSession->report["events"];
    if (events.size() < kEventsKept) {
        events.push_back(name);
    }
}

// Runs the steps in order and stops at the first that fails. A connection closed by the server is
// noted in the session's report and is not a failure by itself; a later step that needs the
// connection may then fail.
bool ClientScript::Run(const std::vector<ScriptStep>& steps) {
    using Kind = ScriptStep::Kind;
    for (const ScriptStep& step : steps) {
        switch (step.kind) {
            case Kind::Discover: {
                // Needs no session. The outcome is only recorded, so silence or a refusal does not
                // end the script.
                const HelloOutcome outcome = HeadsetClient::Discover(HelloConfig(m_Options), m_Options.answerBound);
                m_Report["discovery"] = OutcomeName(outcome.kind);
                break;
            }
            case Kind::Connect:
                if (!Connect(step.seconds)) {
                    return false;
                }
                break;
            case Kind::Reconnect:
                // The session ends before the client closes, because ending it stops the stream,
                // and that STOP needs the open connection. The Close step keeps the same order.
                EndSession();
                m_Client.Close();
                // Zero seconds means a single hello attempt.
                if (!Connect(0)) {
                    return false;
                }
                break;
            case Kind::Start:
                if (!Start()) {
                    return false;
                }
                break;
            case Kind::Stream:
                Pump(step.seconds);
                break;
            case Kind::Update:
                if (!m_pSession || !m_Client.Send(CHANNEL_SERVICE, SessionCommands::Update(step.update))) {
                    return Fail("the update could not be sent");
                }
                break;
            case Kind::Stop:
                if (!m_pSession) {
                    return Fail("stop without a connection");
                }
                // A running stream sends the STOP itself in StopStreams, so it is sent directly
                // only when there is no stream. This prevents a second one.
                if (!m_pSession->pStream) {
                    m_Client.Send(CHANNEL_SERVICE, SessionCommands::Stop());
                }
                StopStreams();
                // What the server still sends after the stop is its own; a
                // short drain keeps it out of the next session.
                Pump(0.2);
                break;
            case Kind::Close:
                EndSession();
                m_Client.Close();
                break;
        }
        // After a Close step the session is already gone, so the script's own close is not
        // recorded as the server's.
        if (m_pSession && m_Client.IsClosed()) {
            m_pSession->report["closedByServer"] = true;
        }
    }
    // Adds the last session to the connections before the result is read.
    EndSession();
    return m_Report["ok"].get<bool>();
}

// Starts a new session and repeats the connect and hello until the hello is accepted or the retry
// time runs out. Only the hello's outcome is retried; failing to reach the server ends the step at
// once.
bool ClientScript::Connect(double retrySeconds) {
    EndSession();
    m_pSession = std::make_unique<Session>();
    // The counters need their zeros from the start: OnService and Pump read them back as numbers,
    // and get() throws on a missing (null) value.
    m_pSession->report = {{"hello", ""},
                          {"events", nlohmann::json::array()},
                          {"videoInits", nlohmann::json::array()},
                          {"startSensor", 0},
                          {"stopSensor", 0},
                          {"codecsUpdates", 0},
                          {"serverStats", 0},
                          {"haptics", 0},
                          {"closedByServer", false}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(retrySeconds);
    for (int attempt = 1;; ++attempt) {
        if (!m_Client.Connect(m_Options.transport)) {
            EndSession();
            return Fail("cannot reach " + m_Options.config.host + ":" + std::to_string(m_Options.config.port));
        }
        if (m_Options.profile) {
            m_Client.Profile(m_Options.answerBound);
        }
        const HelloOutcome outcome = m_Client.Hello(m_Options.answerBound);
        m_pSession->report["hello"] = OutcomeName(outcome.kind);
        m_pSession->report["attempts"] = attempt;
        if (outcome.kind == HelloOutcome::Kind::Accepted) {
            m_pSession->report["options"] = outcome.response->options;
            // Start opens the microphone only if the server granted it here.
            m_pSession->microphoneGranted = FlagOf(outcome.response->options, "Microphone");
            return true;
        }
        // Gives up when the next attempt would begin at or after the deadline. With one second and
        // immediate answers, attempts run at about 0, 0.25, 0.5 and 0.75 s, and the fourth is the
        // last because 0.75 + 0.25 reaches the limit.
        if (std::chrono::steady_clock::now() + kHelloRetry >= deadline) {
            m_Client.Close();
            EndSession();
            return Fail(std::string("hello: ") + OutcomeName(outcome.kind));
        }
        std::this_thread::sleep_for(kHelloRetry);
    }
}

bool ClientScript::Start() {
    if (!m_pSession || m_Client.IsClosed()) {
        return Fail("start without a connection");
    }
    // A repeated start first ends the running stream, so its counts reach the totals before it is
    // replaced.
    StopStreams();
    HeadsetStream::Options stream;
    stream.start = m_Options.start;
    stream.posePeriod = m_Options.posePeriod;
    stream.media.decoderThreads = m_Options.decoderThreads;
    // Only the first stream of the whole script gets the path. The flag belongs to the script and
    // not to the session, so a stream started after a reconnect does not take the same file again.
    if (!m_bVideoFileTaken) {
        stream.media.videoPath = m_Options.videoPath;
        m_bVideoFileTaken = true;
    }
    Session* pSession = m_pSession.get();
    m_pSession->initsSeen = 0;
    m_pSession->audioInitsSeen = 0;
    m_pSession->atInit = ClientMedia::Stats{};
    {
        // A new stream numbers its poses afresh.
        std::lock_guard<std::mutex> lock(m_pSession->reportLock);
        std::fill(std::begin(m_pSession->newestFrameId), std::end(m_pSession->newestFrameId), -1);
    }
    m_pSession->pStream =
        std::make_unique<HeadsetStream>(m_Client, stream, [this, pSession](const HeadsetStream::Report& report) {
            {
                std::lock_guard<std::mutex> lock(pSession->reportLock);
                pSession->framesReported += report.framesDecoded;
                pSession->framesTimed += report.framesTimed;
                for (const ClientMedia::FrameRecord& record : report.records) {
                    // Without a known pose there is nothing to compare. The type check also bounds
                    // the index into newestFrameId, which has three entries.
                    if (record.frameId < 0 || record.frameType > 2) {
                        continue;
                    }
                    // The bars show the identifier only modulo kModulo, so the frame's own
                    // identifier is reduced the same way. An unread value of -1 cannot match,
                    // since frameId is not negative here.
                    if (record.drawnId == record.frameId % FrameBars::kModulo) {
                        ++pSession->framesShowingTheirPose;
                    }
                    int64_t& newest = pSession->newestFrameId[record.frameType];
                    // With identifiers 5, 7, 6 in one picture stream, the third frame counts as
                    // older and the newest stays 7. A repeated identifier is not counted.
                    if (record.frameId < newest) {
                        ++pSession->framesWithOlderPose;
                    }
                    newest = std::max(newest, record.frameId);
                }
            }
            // Called after the lock is released, still on the stream's thread, so a slow progress
            // handler does not hold up the session's other users of the lock.
            if (m_Options.progress) {
                m_Options.progress("client: " + std::to_string(report.stats.framesReceived) + " frames received, " +
                                   std::to_string(report.stats.framesDecoded) + " decoded (" + report.stats.codec +
                                   "), " + std::to_string(report.posesSent) + " poses sent, " +
                                   std::to_string(report.stats.audioPackets) + " audio packets");
            }
        });
    if (!m_pSession->pStream->Start()) {
        // Dropping the stream that failed to start keeps StopStreams from stopping it and adding
        // its counts.
        m_pSession->pStream.reset();
        return Fail("the start could not be sent");
    }
    if (m_Options.microphone && m_pSession->microphoneGranted) {
        m_pSession->pMicrophone = std::make_unique<MicrophoneStream>(m_Client, m_Options.microphoneFormat);
    }
    return true;
}

// Ends the microphone and the stream, if present, and adds their counts to the session. Calling it
// again, or without a session, does nothing.
void ClientScript::StopStreams() {
    if (!m_pSession) {
        return;
    }
    if (m_pSession->pMicrophone) {
        // Stop joins the sending thread, so the counters read next are final.
        m_pSession->pMicrophone->Stop();
        m_pSession->micPackets += m_pSession->pMicrophone->PacketsSent();
        m_pSession->micBytes += m_pSession->pMicrophone->BytesSent();
        m_pSession->pMicrophone.reset();
    }
    if (m_pSession->pStream) {
        // Sends the STOP.
        m_pSession->pStream->Stop();
        // Takes a last look while the stream still exists, so that inits and frames since the
        // previous poll reach the report.
        TrackMedia();
        const ClientMedia::Stats stats = m_pSession->pStream->Media().GetStats();
        ClientMedia::Stats& totals = m_pSession->totals;
        // The totals grow only here, so a stream's counts enter them once, when it ends.
        totals.framesReceived += stats.framesReceived;
        totals.framesDecoded += stats.framesDecoded;
        totals.decodeErrors += stats.decodeErrors;
        totals.audioInits += stats.audioInits;
        totals.audioPackets += stats.audioPackets;
        m_pSession->posesSent += m_pSession->pStream->PosesSent();
        m_pSession->pStream.reset();
    }
}

// Sorts a service message by its first byte, the opcode. Callers must make sure that a session
// exists.
void ClientScript::OnService(const ReceivedMessage& message) {
    if (message.data.empty()) {
        return;
    }
    nlohmann::json& report = m_pSession->report;
    switch (message.data[0]) {
        case SERVICE_OP_CODE_MESSAGE: {
            const nlohmann::json json = ReadJson(message.data.data(), message.data.size());
            const std::string text = TextOf(json, "Message");
            if (text == "StartSensor") {
                report["startSensor"] = report["startSensor"].get<int>() + 1;
            } else if (text == "StopSensor") {
                report["stopSensor"] = report["stopSensor"].get<int>() + 1;
            }
            // A message without readable text is still listed, under a general name.
            Event(text.empty() ? "Message" : text);
            break;
        }
        case SERVICE_OP_CODE_CODECS_UPDATE:
            report["codecsUpdates"] = report["codecsUpdates"].get<int>() + 1;
            Event("CodecsUpdate");
            break;
        case SERVICE_OP_CODE_SERVER_STAT:
            // Counted without an event, so these messages use up none of the limited event
            // entries.
            report["serverStats"] = report["serverStats"].get<int>() + 1;
            break;
        default:
            Event("service " + std::to_string(message.data[0]));
            break;
    }
}

// Compares a snapshot of the media's counters with the last one seen and updates the newest init's
// entry. It polls, so several inits between two calls produce one entry, carrying the latest
// identifier and codec.
void ClientScript::TrackMedia() {
    if (!m_pSession || !m_pSession->pStream) {
        return;
    }
    const ClientMedia::Stats stats = m_pSession->pStream->Media().GetStats();
    nlohmann::json& inits = m_pSession->report["videoInits"];
    if (stats.inits > m_pSession->initsSeen) {
        m_pSession->initsSeen = stats.inits;
        // This snapshot is the base for the entry's counts. If 100 frames had been received when
        // the init was seen and 160 later, the entry shows 60.
        m_pSession->atInit = stats;
        inits.push_back({{"id", stats.initId},
                         {"codec", stats.codec},
                         {"frames", 0},
                         {"decoded", 0},
                         {"keyFrames", 0},
                         {"firstFrameKey", nullptr}});
        Event("VideoInit");
    }
    if (stats.audioInits > m_pSession->audioInitsSeen) {
        m_pSession->audioInitsSeen = stats.audioInits;
        Event("AudioInit");
    }
    if (inits.empty()) {
        return;
    }
    nlohmann::json& init = inits.back();
    const ClientMedia::Stats& base = m_pSession->atInit;
    const uint64_t frames = stats.framesReceived - base.framesReceived;
    // The null marks that no frame has been counted for this init yet, so the flag and its event
    // are recorded once per entry.
    if (frames > 0 && init["firstFrameKey"].is_null()) {
        init["firstFrameKey"] = stats.firstFrameWasKey;
        Event(stats.firstFrameWasKey ? "key frame" : "frame");
    }
    init["frames"] = frames;
    init["decoded"] = stats.framesDecoded - base.framesDecoded;
    init["keyFrames"] = stats.keyFrames - base.keyFrames;
}

// Counts the events whose id ends in "/haptic"; a message of another kind or shape gives 0.
size_t ClientScript::CountHaptics(const uint8_t* pData, size_t size) {
    if (pData == nullptr || size < 2 || pData[0] != SENSOR_OP_CODE_DEVICE_EVENT) {
        return 0;
    }
    const nlohmann::json json = ReadJson(pData, size);
    if (!json.is_object() || !json.contains("events") || !json["events"].is_array()) {
        return 0;
    }
    size_t count = 0;
    static const std::string kSuffix = "/haptic";
    for (const nlohmann::json& event : json["events"]) {
        const std::string id = TextOf(event, "id");
        // The length test comes first, so the subtraction cannot wrap below zero. An id that is
        // just "/haptic" does not count, as something must precede the suffix.
        if (id.size() > kSuffix.size() && id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            count += 1;
        }
    }
    return count;
}

// Handles messages for the given time, with at least one pass even for zero seconds. Each pass
// empties both queues without waiting, then waits up to 2 ms for a service message, which keeps
// the loop from spinning.
void ClientScript::Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (!m_pSession || m_Client.IsClosed()) {
            // With nothing to receive, the rest of the time is slept away, so the step still takes
            // its full length.
            std::this_thread::sleep_until(end);
            return;
        }
        while (auto message = m_Client.Receive(CHANNEL_SERVICE, std::chrono::milliseconds(0))) {
            OnService(*message);
        }
        while (auto message = m_Client.Receive(CHANNEL_SENSORS_OUT, std::chrono::milliseconds(0))) {
            nlohmann::json& haptics = m_pSession->report["haptics"];
            haptics = haptics.get<uint64_t>() + CountHaptics(message->data.data(), message->data.size());
        }
        // Video and audio are the stream's, on its own thread.
        if (auto message = m_Client.Receive(CHANNEL_SERVICE, std::chrono::milliseconds(2))) {
            OnService(*message);
        }
        TrackMedia();
    } while (std::chrono::steady_clock::now() < end);
}

// Completes the session's report and files it under the connections. Without a session it returns
// at once, so Connect, Run and the destructor can call it freely.
void ClientScript::EndSession() {
    if (!m_pSession) {
        return;
    }
    // Must come first: the totals read below receive a running stream's counts only when it is
    // stopped.
    StopStreams();
    nlohmann::json& report = m_pSession->report;
    const ClientMedia::Stats& totals = m_pSession->totals;
    report["framesReceived"] = totals.framesReceived;
    report["framesDecoded"] = totals.framesDecoded;
    report["decodeErrors"] = totals.decodeErrors;
    report["audioInits"] = totals.audioInits;
    report["audioPackets"] = totals.audioPackets;
    {
        std::lock_guard<std::mutex> lock(m_pSession->reportLock);
        report["framesReported"] = m_pSession->framesReported;
        report["framesWithOwnPose"] = m_pSession->framesTimed;
        report["framesWithOlderPose"] = m_pSession->framesWithOlderPose;
        report["framesShowingTheirPose"] = m_pSession->framesShowingTheirPose;
    }
    report["posesSent"] = m_pSession->posesSent;
    report["microphone"] = {{"granted", m_pSession->microphoneGranted},
                            {"packets", m_pSession->micPackets},
                            {"bytes", m_pSession->micBytes}};
    // Stores a copy, since the report itself is freed with the session on the next line.
    m_Report["connections"].push_back(report);
    m_pSession.reset();
}

}  // namespace tarn::client
