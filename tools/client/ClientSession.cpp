/*
 * Builds the JSON messages a headset sends, reads the init messages it gets back, and runs the
 * thread that sends its poses. The builders keep no state: each fills a JSON object and returns
 * the bytes, which the caller sends. PoseStream has the only shared state here, a log of pose
 * times and frame numbers that its thread fills and FrameOf searches under m_LogLock. The thread
 * sends through the HeadsetClient it was given, so that client must outlive the stream or at least
 * its Stop.
 */
#include "ClientSession.h"

#include <algorithm>
#include <cstring>

#include "ClientClock.h"
#include "FrameBars.h"
#include "TarnProtocol.h"

namespace tarn::client {

namespace {

// The text follows the opcode with no length and no closing NUL, so the message size alone marks
// its end. Keys come out sorted: InitAck with id 5 and true gives the opcode and then
// {"Ack":true,"ID":5}, 20 bytes in all. dump() throws when a string is not valid UTF-8.
std::vector<uint8_t> Frame(uint8_t opcode, const nlohmann::json& object) {
    const std::string text = object.dump();
    std::vector<uint8_t> message;
    message.reserve(text.size() + 1);
    message.push_back(opcode);
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

}  // namespace

nlohmann::json SessionCommands::HelloOptions(const std::string& deviceType, const std::string& headsetType,
                                             const std::string& edid, const std::string& sessionId,
                                             const std::vector<std::string>& videoCodecs,
                                             const std::vector<std::pair<std::string, int64_t>>& audioCodecs) {
    nlohmann::json options = nlohmann::json::object();
    options["DeviceType"] = deviceType;
    options["HeadsetType"] = headsetType;
    options["EDID"] = edid;
    if (!sessionId.empty()) {
        options["NERIN_SessionID"] = sessionId;
    }
    // One filled list is enough to write both keys, the other then being an empty array. With
    // "avc" and no audio this gives VideoCodecs [{"Codec":"avc"}] and AudioCodecs [].
    if (!videoCodecs.empty() || !audioCodecs.empty()) {
        nlohmann::json video = nlohmann::json::array();
        for (const std::string& codec : videoCodecs) {
            video.push_back({{"Codec", codec}});
        }
        nlohmann::json audio = nlohmann::json::array();
        for (const auto& [codec, rate] : audioCodecs) {
            audio.push_back({{"Codec", codec}, {"SampleRate", rate}});
        }
        options["Codecs"] = {{"VideoCodecs", video}, {"AudioCodecs", audio}};
    }
    return options;
}

std::vector<uint8_t> SessionCommands::Start(const StartFields& fields) {
    nlohmann::json start = {{"DisplayWidth", fields.displayWidth},
                            {"DisplayHeight", fields.displayHeight},
                            {"FrameRate", fields.frameRate},
                            {"Bitrate", fields.bitrate},
                            {"VideoInitAck", fields.videoInitAck},
                            {"AudioInitAck", fields.audioInitAck},
                            {"AudioChannels", fields.audioChannels},
                            {"AudioChannelLayout", fields.audioChannelLayout}};
    if (!fields.videoCodec.empty()) {
        start["VideoCodec"] = fields.videoCodec;
    }
    return Frame(SERVICE_OP_CODE_START, start);
}

std::vector<uint8_t> SessionCommands::Update(const UpdateFields& fields) {
    // Starts as an object because a default json value is null: with no field set, the message
    // must carry {} and not the text null. Zero or empty fields are left out, so an update names
    // only what it changes.
    nlohmann::json update = nlohmann::json::object();
    if (fields.frameRate != 0) {
        update["FrameRate"] = fields.frameRate;
    }
    if (fields.bitrate != 0) {
        update["Bitrate"] = fields.bitrate;
    }
    // One non-zero side is enough to send both, as a two-number array.
    if (fields.resolution[0] != 0 || fields.resolution[1] != 0) {
        update["Resolution"] = {fields.resolution[0], fields.resolution[1]};
    }
    if (!fields.codec.empty()) {
        update["Codec"] = fields.codec;
    }
    return Frame(SERVICE_OP_CODE_UPDATE, update);
}

std::vector<uint8_t> SessionCommands::Stop() { return Opcode(SERVICE_OP_CODE_STOP); }

std::vector<uint8_t> SessionCommands::Opcode(uint8_t opcode) { return {opcode}; }

std::vector<uint8_t> SessionCommands::InitAck(uint8_t opcode, int64_t id, bool ack) {
    return Frame(opcode, {{"ID", id}, {"Ack", ack}});
}

std::vector<uint8_t> SessionCommands::DeviceCaps(const std::string& id, const std::string& deviceClass,
                                                 const std::vector<std::string>& inputs) {
    return Frame(SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS, {{"id", id},
                                                        {"class", deviceClass},
                                                        {"desc", id},
                                                        {"inputs", inputs},
                                                        {"outputs", nlohmann::json::array()},
                                                        {"virtWall", false},
                                                        {"DoF", true}});
}

std::vector<uint8_t> SessionCommands::Pose(const std::string& device, int64_t time, int64_t frameIndex,
                                           const std::array<float, 4>& orient, const std::array<float, 3>& pos) {
    const nlohmann::json value = {{"frmIdx", frameIndex}, {"orient", orient}, {"pos", pos}};
    // The doubled braces are needed: they make "events" and "data" arrays of one element. With one
    // pair fewer, the library would build plain objects there instead.
    const nlohmann::json event = {
        {"events", {{{"id", device + "/pose"}, {"data", {{{"val", value}, {"time", time}}}}}}}};
    return Frame(SENSOR_OP_CODE_DEVICE_EVENT, event);
}

std::vector<uint8_t> SessionCommands::Input(const std::string& path, const nlohmann::json& value, int64_t time) {
    const nlohmann::json event = {{"events", {{{"id", path}, {"data", {{{"val", value}, {"time", time}}}}}}}};
    return Frame(SENSOR_OP_CODE_DEVICE_EVENT, event);
}

// Unlike Update, this sends every field, zeros included.
std::vector<uint8_t> SessionCommands::StatLatency(const LatencyFields& fields) {
    return Frame(SERVICE_OP_CODE_STAT_LATENCY, {{"Full", fields.full},
                                                {"Client", fields.client},
                                                {"Server", fields.server},
                                                {"Encoder", fields.encoder},
                                                {"Network", fields.network},
                                                {"Decoder", fields.decoder},
                                                {"DecQueue", fields.decoderQueue},
                                                {"Encr", fields.encryption},
                                                {"Decr", fields.decryption},
                                                {"AVDesync", fields.avDesync},
                                                {"FpsR", fields.framesPerSecond}});
}

// Skips the opcode and splits at the first NUL, so the tail may hold further zero bytes. The bytes
// op { } 0 1 2 give an empty object and the tail 1 2. Without a NUL, everything after the opcode
// is parsed and the tail stays empty. Bad JSON, or JSON that is not an object, gives nothing; the
// parser is told not to throw.
std::optional<InitMessage> SessionCommands::ReadInit(const std::vector<uint8_t>& message) {
    if (message.size() < 2) {
        return std::nullopt;
    }
    const auto nul = std::find(message.begin() + 1, message.end(), uint8_t{0});
    InitMessage init;
    init.json = nlohmann::json::parse(message.begin() + 1, nul, nullptr, false);
    if (init.json.is_discarded() || !init.json.is_object()) {
        return std::nullopt;
    }
    if (nul != message.end()) {
        init.tail.assign(nul + 1, message.end());
    }
    return init;
}

PoseStream::PoseStream(HeadsetClient& client, std::string device, std::chrono::microseconds period)
    : m_Client(client), m_Device(std::move(device)), m_Period(period) {
    m_Thread = std::thread([this] {
        int64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_Stop.load()) {
            // The pose carries its scheduled time, not the moment of sending, so logged times lie
            // exactly one period apart.
            const int64_t time = SteadyTicks(next);
            ++frame;
            {
                // Logged before it is sent, so that a frame rendered with this pose can be looked
                // up however soon it returns. The lock ends before Send, which keeps FrameOf from
                // waiting on the link. At a period of 11111 microseconds, 1024 entries cover about
                // 11.4 seconds.
                std::lock_guard<std::mutex> lock(m_LogLock);
                m_Log.emplace_back(time, frame);
                if (m_Log.size() > kRemembered) {
                    m_Log.pop_front();
                }
            }
            // The orientation is the identity and only x moves: frame 1234 is sent at x = 0.234.
            m_Client.Send(CHANNEL_SENSORS_IN, SessionCommands::Pose(m_Device, time, frame, {0, 0, 0, 1},
                                                                        {FrameBars::PoseX(frame), 1.6f, 0}));
            m_Sent.fetch_add(1);
            // Counted from the last due time, not from now, so time spent sending does not add up
            // to drift. After a stall, the overdue poses go out back to back.
            next += m_Period;
            std::this_thread::sleep_until(next);
        }
    });
}

PoseStream::~PoseStream() { Stop(); }

int64_t PoseStream::FrameOf(int64_t time) const {
    std::lock_guard<std::mutex> lock(m_LogLock);
    // The times rise: each pose is one period after the last.
    const auto it = std::lower_bound(m_Log.begin(), m_Log.end(), time,
                                     [](const std::pair<int64_t, int64_t>& entry, int64_t t) { return entry.first < t; });
    // lower_bound finds the first time not below the one asked for, so equality must still be
    // checked. With 100, 200 and 300 logged, 200 is found, while 150 lands on 200 and gives -1.
    return it != m_Log.end() && it->first == time ? it->second : -1;
}

// The thread sees the flag only after its sleep, so this can block for about a period. Repeated
// calls are harmless, as a joined thread is no longer joinable; the destructor relies on that.
void PoseStream::Stop() {
    m_Stop.store(true);
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

}  // namespace tarn::client
