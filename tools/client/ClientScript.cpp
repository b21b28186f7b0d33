#include "ClientScript.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include "ClientMedia.h"
#include "TarnProtocol.h"

namespace tarn::client {

namespace {

constexpr size_t kEventsKept = 16;
constexpr auto kHelloRetry = std::chrono::milliseconds(250);

const char* OutcomeName(HelloOutcome::Kind kind) {
    switch (kind) {
        case HelloOutcome::Kind::Accepted: return "accepted";
        case HelloOutcome::Kind::Refused: return "refused";
        case HelloOutcome::Kind::Silence: return "silence";
        case HelloOutcome::Kind::SendFailed: return "send failed";
    }
    return "unknown";
}

// The JSON after the opcode, up to a NUL or the end; null when it is not an object.
nlohmann::json ReadJson(const uint8_t* pData, size_t size) {
    if (size < 2) {
        return nullptr;
    }
    const uint8_t* pEnd = pData + 1;
    while (pEnd < pData + size && *pEnd != 0) {
        ++pEnd;
    }
    nlohmann::json json = nlohmann::json::parse(pData + 1, pEnd, nullptr, false);
    return json.is_object() ? json : nlohmann::json(nullptr);
}

bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* pEnd = nullptr;
    value = std::strtod(text.c_str(), &pEnd);
    return pEnd != nullptr && *pEnd == '\0' && value >= 0 && value < 1e12;
}

std::optional<ScriptStep> ParseStep(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool hasValue = colon != std::string::npos;
    ScriptStep step;
    double number = 0;
    using Kind = ScriptStep::Kind;
    const std::pair<const char*, Kind> bare[] = {{"discover", Kind::Discover}, {"start", Kind::Start},
                                                  {"stop", Kind::Stop},         {"close", Kind::Close},
                                                  {"reconnect", Kind::Reconnect}};
    for (const auto& [word, kind] : bare) {
        if (name == word) {
            if (hasValue) {
                return std::nullopt;
            }
            step.kind = kind;
            return step;
        }
    }
    if (name == "connect") {
        step.kind = Kind::Connect;
        if (hasValue && !ParseNumber(value, step.seconds)) {
            return std::nullopt;
        }
        return step;
    }
    if (name == "stream" || name == "wait") {
        step.kind = Kind::Stream;
        if (!ParseNumber(value, step.seconds)) {
            return std::nullopt;
        }
        return step;
    }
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

std::optional<std::vector<ScriptStep>> ParseScript(const std::string& text) {
    std::vector<ScriptStep> steps;
    size_t begin = 0;
    while (begin <= text.size()) {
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

struct ClientScript::Session {
    nlohmann::json report;
    std::unique_ptr<ClientMedia> pMedia;
    std::unique_ptr<PoseStream> pPoses;
    std::unique_ptr<MicrophoneStream> pMicrophone;
    bool microphoneGranted = false;
    uint64_t decodedAtInit = 0;
    uint64_t posesSent = 0;  // of streams already ended
    uint64_t micPackets = 0;
    uint64_t micBytes = 0;
};

ClientScript::ClientScript(ScriptOptions options) : m_Options(std::move(options)), m_Client([this] {
    ClientConfig config = m_Options.config;
    // The server learns the client's codecs from the hello.
    config.hello.options = SessionCommands::HelloOptions("Headset", "TarnTestHeadset", "EDID-1", "",
                                                         m_Options.videoCodecs, {{"aac", 44100}});
    return config;
}()) {
    m_Report = {{"ok", true}, {"error", ""}, {"connections", nlohmann::json::array()}};
}

ClientScript::~ClientScript() { EndSession(); }

bool ClientScript::Fail(const std::string& error) {
    m_Report["ok"] = false;
    m_Report["error"] = error;
    return false;
}

void ClientScript::Event(const std::string& name) {
    nlohmann::json& events = m_pSession->report["events"];
    if (events.size() < kEventsKept) {
        events.push_back(name);
    }
}

bool ClientScript::Run(const std::vector<ScriptStep>& steps) {
    using Kind = ScriptStep::Kind;
    for (const ScriptStep& step : steps) {
        switch (step.kind) {
            case Kind::Discover: {
                ClientConfig config = m_Options.config;
                const HelloOutcome outcome = HeadsetClient::Discover(config, m_Options.answerBound);
                m_Report["discovery"] = OutcomeName(outcome.kind);
                break;
            }
            case Kind::Connect:
                if (!Connect(step.seconds)) {
                    return false;
                }
                break;
            case Kind::Reconnect:
                EndSession();
                m_Client.Close();
                if (!Connect(0)) {
                    return false;
                }
                break;
            case Kind::Start:
                if (!Start()) {
                    return false;
                }
                break;
            case Kind::Stream: Pump(step.seconds); break;
            case Kind::Update:
                if (!m_pSession || !m_Client.Send(CHANNEL_SERVICE, SessionCommands::Update(step.update))) {
                    return Fail("the update could not be sent");
                }
                break;
            case Kind::Stop:
                if (!m_pSession) {
                    return Fail("stop without a connection");
                }
                StopStreams();
                m_Client.Send(CHANNEL_SERVICE, SessionCommands::Stop());
                // What the server still sends after the stop is its own; a
                // short drain keeps it out of the next session.
                Pump(0.2);
                break;
            case Kind::Close:
                EndSession();
                m_Client.Close();
                break;
        }
        if (m_pSession && m_Client.IsClosed()) {
            m_pSession->report["closedByServer"] = true;
        }
    }
    EndSession();
    return m_Report["ok"].get<bool>();
}

bool ClientScript::Connect(double retrySeconds) {
    EndSession();
    m_pSession = std::make_unique<Session>();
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
            m_pSession->microphoneGranted = outcome.response->options.value("Microphone", false);
            return true;
        }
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
    StopStreams();
    ClientMedia::Options media;
    media.decoderThreads = m_Options.decoderThreads;
    if (!m_bVideoFileTaken) {
        media.videoPath = m_Options.videoPath;
        m_bVideoFileTaken = true;
    }
    m_pSession->pMedia = std::make_unique<ClientMedia>(
        media, [this](uint8_t channel, const std::vector<uint8_t>& message) { m_Client.Send(channel, message); });
    m_pSession->decodedAtInit = 0;
    m_Client.Send(CHANNEL_SENSORS_IN, SessionCommands::DeviceCaps("/hmd", "hmd", {}));
    if (!m_Client.Send(CHANNEL_SERVICE, SessionCommands::Start(m_Options.start))) {
        return Fail("the start could not be sent");
    }
    m_pSession->pPoses = std::make_unique<PoseStream>(m_Client, "/hmd", m_Options.posePeriod);
    if (m_Options.microphone && m_pSession->microphoneGranted) {
        m_pSession->pMicrophone = std::make_unique<MicrophoneStream>(m_Client, m_Options.microphoneFormat);
    }
    return true;
}

void ClientScript::StopStreams() {
    if (!m_pSession) {
        return;
    }
    if (m_pSession->pPoses) {
        m_pSession->pPoses->Stop();
        m_pSession->posesSent += m_pSession->pPoses->Sent();
        m_pSession->pPoses.reset();
    }
    if (m_pSession->pMicrophone) {
        m_pSession->pMicrophone->Stop();
        m_pSession->micPackets += m_pSession->pMicrophone->PacketsSent();
        m_pSession->micBytes += m_pSession->pMicrophone->BytesSent();
        m_pSession->pMicrophone.reset();
    }
}

void ClientScript::OnService(const ReceivedMessage& message) {
    if (message.data.empty()) {
        return;
    }
    nlohmann::json& report = m_pSession->report;
    switch (message.data[0]) {
        case SERVICE_OP_CODE_MESSAGE: {
            const nlohmann::json json = ReadJson(message.data.data(), message.data.size());
            const std::string text = json.is_object() ? json.value("Message", std::string()) : std::string();
            if (text == "StartSensor") {
                report["startSensor"] = report["startSensor"].get<int>() + 1;
            } else if (text == "StopSensor") {
                report["stopSensor"] = report["stopSensor"].get<int>() + 1;
            }
            Event(text.empty() ? "Message" : text);
            break;
        }
        case SERVICE_OP_CODE_CODECS_UPDATE:
            report["codecsUpdates"] = report["codecsUpdates"].get<int>() + 1;
            Event("CodecsUpdate");
            break;
        case SERVICE_OP_CODE_SERVER_STAT: report["serverStats"] = report["serverStats"].get<int>() + 1; break;
        default: Event("service " + std::to_string(message.data[0])); break;
    }
}

void ClientScript::OnVideo(const ReceivedMessage& message) {
    if (message.data.empty() || !m_pSession->pMedia) {
        return;
    }
    const uint8_t opcode = message.data[0];
    nlohmann::json& inits = m_pSession->report["videoInits"];
    const uint64_t decodedBefore = m_pSession->pMedia->GetStats().framesDecoded;
    if (opcode == VIDEO_OP_CODE_INIT) {
        const nlohmann::json json = ReadJson(message.data.data(), message.data.size());
        size_t header = 0;
        for (size_t i = 1; i < message.data.size(); ++i) {
            if (message.data[i] == 0) {
                header = message.data.size() - i - 1;
                break;
            }
        }
        inits.push_back({{"id", json.is_object() ? json.value("ID", int64_t{-1}) : -1},
                         {"codec", json.is_object() ? json.value("CodecID", std::string()) : std::string()},
                         {"headerBytes", header},
                         {"frames", 0},
                         {"decoded", 0},
                         {"keyFrames", 0},
                         {"firstFrameKey", nullptr}});
        m_pSession->decodedAtInit = decodedBefore;
        Event("VideoInit");
    } else if (opcode == VIDEO_OP_CODE_DATA && !inits.empty()) {
        const nlohmann::json json = ReadJson(message.data.data(), message.data.size());
        const bool key = json.is_object() && json.value("encType", -1) == 0;
        nlohmann::json& init = inits.back();
        if (init["frames"].get<uint64_t>() == 0) {
            init["firstFrameKey"] = key;
            Event(key ? "key frame" : "frame");
        }
        init["frames"] = init["frames"].get<uint64_t>() + 1;
        init["keyFrames"] = init["keyFrames"].get<uint64_t>() + (key ? 1 : 0);
    }
    m_pSession->pMedia->OnVideoMessage(message.data.data(), message.data.size());
    if (!inits.empty()) {
        inits.back()["decoded"] = m_pSession->pMedia->GetStats().framesDecoded - m_pSession->decodedAtInit;
    }
}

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
        const std::string id = event.is_object() ? event.value("id", std::string()) : std::string();
        if (id.size() > kSuffix.size() && id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            count += 1;
        }
    }
    return count;
}

void ClientScript::Pump(double seconds) {
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    auto nextReport = begin + std::chrono::seconds(1);
    do {
        if (!m_pSession || m_Client.IsClosed()) {
            std::this_thread::sleep_until(end);
            return;
        }
        while (auto message = m_Client.Receive(CHANNEL_SERVICE, std::chrono::milliseconds(0))) {
            OnService(*message);
        }
        while (auto message = m_Client.Receive(CHANNEL_AUDIO_OUT, std::chrono::milliseconds(0))) {
            if (!message->data.empty() && message->data[0] == AUDIO_OP_CODE_INIT) {
                Event("AudioInit");
            }
            if (m_pSession->pMedia) {
                m_pSession->pMedia->OnAudioMessage(message->data.data(), message->data.size());
            }
        }
        while (auto message = m_Client.Receive(CHANNEL_SENSORS_OUT, std::chrono::milliseconds(0))) {
            nlohmann::json& haptics = m_pSession->report["haptics"];
            haptics = haptics.get<uint64_t>() + CountHaptics(message->data.data(), message->data.size());
        }
        if (auto message = m_Client.Receive(CHANNEL_VIDEO_OUT, std::chrono::milliseconds(5))) {
            OnVideo(*message);
            while (auto more = m_Client.Receive(CHANNEL_VIDEO_OUT, std::chrono::milliseconds(0))) {
                OnVideo(*more);
            }
        }
        if (m_Options.progress && m_pSession->pMedia && std::chrono::steady_clock::now() >= nextReport) {
            const ClientMedia::Stats stats = m_pSession->pMedia->GetStats();
            m_Options.progress("client: " + std::to_string(stats.framesReceived) + " frames received, " +
                               std::to_string(stats.framesDecoded) + " decoded (" + stats.codec + "), " +
                               std::to_string(m_pSession->pPoses ? m_pSession->pPoses->Sent() : 0) +
                               " poses sent, " + std::to_string(stats.audioPackets) + " audio packets");
            nextReport += std::chrono::seconds(1);
        }
    } while (std::chrono::steady_clock::now() < end);
}

void ClientScript::EndSession() {
    if (!m_pSession) {
        return;
    }
    StopStreams();
    nlohmann::json& report = m_pSession->report;
    if (m_pSession->pMedia) {
        const ClientMedia::Stats stats = m_pSession->pMedia->GetStats();
        report["framesReceived"] = stats.framesReceived;
        report["framesDecoded"] = stats.framesDecoded;
        report["decodeErrors"] = stats.decodeErrors;
        report["audioInits"] = stats.audioInits;
        report["audioPackets"] = stats.audioPackets;
    }
    report["posesSent"] = m_pSession->posesSent;
    report["microphone"] = {{"granted", m_pSession->microphoneGranted},
                            {"packets", m_pSession->micPackets},
                            {"bytes", m_pSession->micBytes}};
    m_Report["connections"].push_back(report);
    m_pSession.reset();
}

}  // namespace tarn::client
