/*
 * Builds the microphone's init and data messages and sends a generated sine tone as live audio. A
 * thread started by the stream's constructor sends the init first, then repeats: read the tone's
 * frame count as the timestamp, make the next packet, send it, sleep until the next packet time.
 * The stop flag and the counters are atomic because that thread shares them with the caller.
 */
#include "ClientMicrophone.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "TarnProtocol.h"

namespace tarn::client {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;

// The NUL marks where the JSON ends; dump() escapes control characters, so the text itself cannot
// contain one.
std::vector<uint8_t> WithBinary(uint8_t opcode, const nlohmann::json& object, const std::vector<uint8_t>& binary) {
    const std::string text = object.dump();
    std::vector<uint8_t> message;
    message.reserve(text.size() + 2 + binary.size());
    message.push_back(opcode);
    message.insert(message.end(), text.begin(), text.end());
    message.push_back(0);
    message.insert(message.end(), binary.begin(), binary.end());
    return message;
}

}  // namespace

std::vector<uint8_t> MicrophoneCommands::Init(const MicrophoneFormat& format) {
    return WithBinary(AUDIO_OP_CODE_INIT,
                      {{"SampleRate", format.sampleRate},
                       {"Channels", format.channels},
                       {"ChannelLayout", format.channelLayout},
                       {"CodecID", kWirePcm},
                       {"Format", kFormatS16}},
                      {});
}

std::vector<uint8_t> MicrophoneCommands::Data(int64_t pts, int64_t index, const std::vector<uint8_t>& samples) {
    return WithBinary(AUDIO_OP_CODE_DATA, {{"PTS", pts}, {"size", samples.size()}, {"idx", index}}, samples);
}

std::vector<uint8_t> ToneSource::NextPacket() {
    // 48000 Hz and 10 ms give 480 frames. The division drops a fraction, and the minimum of 1
    // keeps a packet from being empty.
    const int64_t frames = std::max<int64_t>(1, m_Format.sampleRate * m_Format.packet.count() / 1000);
    const int32_t channels = std::max(1, m_Format.channels);
    std::vector<uint8_t> packet(static_cast<size_t>(frames * channels) * 2);
    const double step = 2.0 * M_PI * m_Format.toneHz / m_Format.sampleRate;
    size_t at = 0;
    for (int64_t i = 0; i < frames; ++i, ++m_Frame) {
        const auto value = static_cast<int16_t>(std::lround(32767.0 * m_Format.amplitude *
                                                            std::sin(step * static_cast<double>(m_Frame))));
        for (int32_t c = 0; c < channels; ++c) {
            // Low byte first, with the same sample in each channel.
            packet[at++] = static_cast<uint8_t>(value & 0xFF);
            packet[at++] = static_cast<uint8_t>((value >> 8) & 0xFF);
        }
    }
    return packet;
}

MicrophoneStream::MicrophoneStream(HeadsetClient& client, MicrophoneFormat format)
    : m_Client(client), m_Format(format) {
    m_Thread = std::thread([this] {
        ToneSource tone(m_Format);
        m_Client.Send(CHANNEL_AUDIO_IN, MicrophoneCommands::Init(m_Format));
        int64_t index = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_Stop.load()) {
            // Read before NextPacket advances the count, so it is the time of the packet's first
            // frame: 0, then 480 * 10,000,000 / 48000 = 100,000 ticks.
            const int64_t pts = static_cast<int64_t>(tone.FramesMade()) * kTicksPerSecond / m_Format.sampleRate;
            const std::vector<uint8_t> packet = tone.NextPacket();
            if (m_Client.Send(CHANNEL_AUDIO_IN, MicrophoneCommands::Data(pts, index++, packet))) {
                m_Sent.fetch_add(1);
                m_Bytes.fetch_add(packet.size());
            }
            // Adding to the previous deadline, not to the current time, keeps send delays from
            // accumulating.
            next += m_Format.packet;
            std::this_thread::sleep_until(next);
        }
    });
}

MicrophoneStream::~MicrophoneStream() { Stop(); }

void MicrophoneStream::Stop() {
    m_Stop.store(true);
    // A second call finds nothing to join, so the destructor may follow an explicit Stop().
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

}  // namespace tarn::client
