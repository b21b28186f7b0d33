#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "HeadsetClient.h"

namespace tarn::client {

// What the headset's microphone sends: 16-bit PCM (wire codec 3, sample
// format 1), interleaved.
struct MicrophoneFormat {
    int32_t sampleRate = 48000;
    int32_t channels = 2;
    int32_t channelLayout = 3;
    double toneHz = 440.0;
    double amplitude = 0.25;  // of full scale
    std::chrono::milliseconds packet{10};
};

// The microphone's channel-3 messages, written with the client's own JSON.
class MicrophoneCommands {
public:
    static constexpr int32_t kWirePcm = 3;
    static constexpr int32_t kFormatS16 = 1;

    // AudioInit: JSON, then a NUL (PCM has no codec header).
    static std::vector<uint8_t> Init(const MicrophoneFormat& format);
    // AudioData: JSON with the packet's size, a NUL, the samples.
    static std::vector<uint8_t> Data(int64_t pts, int64_t index, const std::vector<uint8_t>& samples);
};

// A sine tone cut into packets, continuous across them.
class ToneSource {
public:
    explicit ToneSource(const MicrophoneFormat& format) : m_Format(format) {}
    std::vector<uint8_t> NextPacket();
    uint64_t FramesMade() const { return m_Frame; }

private:
    MicrophoneFormat m_Format;
    uint64_t m_Frame = 0;
};

// Sends the init, then one tone packet per packet time on a thread of its
// own, until stopped.
class MicrophoneStream {
public:
    MicrophoneStream(HeadsetClient& client, MicrophoneFormat format);
    ~MicrophoneStream();
    MicrophoneStream(const MicrophoneStream&) = delete;
    MicrophoneStream& operator=(const MicrophoneStream&) = delete;

    void Stop();
    uint64_t PacketsSent() const { return m_Sent.load(); }
    uint64_t BytesSent() const { return m_Bytes.load(); }

private:
    HeadsetClient& m_Client;
    MicrophoneFormat m_Format;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Sent{0};
    std::atomic<uint64_t> m_Bytes{0};
    std::thread m_Thread;
};

}  // namespace tarn::client
