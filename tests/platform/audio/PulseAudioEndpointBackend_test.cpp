#include "PulseAudioEndpointBackend.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PulseAudioTestServer.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "VemoWASAPISourceImpl.h"

extern char** environ;

using vemo::AudioMixFormat;
using vemo::PulseAudioEndpointBackend;
using vemo::VemoWASAPISourceImpl;

namespace {

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.Problem().empty()) {
            GTEST_SKIP() << "no PulseAudio server of our own here: " << server.Problem();
        }
        backend = std::make_shared<PulseAudioEndpointBackend>(server.Address());
    }

    // Plays a sine into a sink through the backend's own render side until stopped.
    class TonePlayer {
    public:
        TonePlayer(std::shared_ptr<PulseAudioEndpointBackend> pBackend, const std::wstring& sink, double hz)
            : m_Thread([this, pBackend, sink, hz] { Play(*pBackend, sink, hz); }) {}
        ~TonePlayer() {
            m_bStop = true;
            m_Thread.join();
        }
        bool Started() const { return m_bStarted; }

    private:
        void Play(PulseAudioEndpointBackend& backend, const std::wstring& sink, double hz) {
            std::unique_ptr<vemo::AudioDeviceEnumerator> pEnumerator;
            std::unique_ptr<vemo::AudioClient> pClient;
            const AudioMixFormat format = AudioMixFormat::Float32(48000, 2, 0x3);
            if (backend.CreateEnumerator(&pEnumerator) != vemo::kAudioOk ||
                pEnumerator->Activate({sink, sink}, &pClient) != vemo::kAudioOk ||
                pClient->Initialize(0, 1'000'000, format) != vemo::kAudioOk || pClient->Start() != vemo::kAudioOk) {
                return;
            }
            m_bStarted = true;
            uint64_t frame = 0;
            while (!m_bStop) {
                uint32_t padding = 0;
                uint32_t bufferFrames = 0;
                pClient->GetBufferSize(&bufferFrames);
                if (pClient->GetCurrentPadding(&padding) == vemo::kAudioOk && padding < bufferFrames) {
                    const uint32_t frames = bufferFrames - padding;
                    uint8_t* pData = nullptr;
                    if (pClient->GetRenderBuffer(frames, &pData) == vemo::kAudioOk) {
                        auto* pSamples = reinterpret_cast<float*>(pData);
                        for (uint32_t i = 0; i < frames; ++i, ++frame) {
                            const float value = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * frame / 48000.0));
                            pSamples[2 * i] = value;
                            pSamples[2 * i + 1] = value;
                        }
                        pClient->ReleaseRenderBuffer(frames, 0);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }

        std::atomic<bool> m_bStop{false};
        std::atomic<bool> m_bStarted{false};
        std::thread m_Thread;
    };

    // Captures until the source answers other than VEMO_OK (or 5 s pass); its
    // last answer.
    static VEMO_RESULT CaptureUntilRefused(VemoWASAPISourceImpl& source) {
        VEMO_RESULT result = VEMO_OK;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (result == VEMO_OK && std::chrono::steady_clock::now() < deadline) {
            uint8_t* pData = nullptr;
            uint32_t frames = 0;
            int64_t position = 0;
            bool discontinuity = false;
            result = source.CaptureOnePacket(&pData, &frames, &position, &discontinuity);
            if (result == VEMO_OK) {
                source.CaptureOnePacketDone();
            }
        }
        return result;
    }

    // Captures until `frames` frames of the first channel have come (or 5 s pass).
    std::vector<float> CaptureFrames(VemoWASAPISourceImpl& source, size_t frames) {
        std::vector<float> samples;
        const uint16_t channels = source.GetMixFormat().channels;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (samples.size() < frames && std::chrono::steady_clock::now() < deadline) {
            uint8_t* pData = nullptr;
            uint32_t count = 0;
            int64_t position = 0;
            bool discontinuity = false;
            if (source.CaptureOnePacket(&pData, &count, &position, &discontinuity) != VEMO_OK) {
                break;
            }
            for (uint32_t i = 0; i < count; ++i) {
                float value = 0;
                if (pData != nullptr) {
                    std::memcpy(&value, pData + (static_cast<size_t>(i) * channels) * 4, 4);
                }
                samples.push_back(value);
            }
            source.CaptureOnePacketDone();
        }
        return samples;
    }

    // Sign changes per second of the loud part of a capture.
    static double ZeroCrossingRate(const std::vector<float>& samples, double rate) {
        size_t first = 0;
        while (first < samples.size() && std::fabs(samples[first]) < 0.05f) {
            ++first;
        }
        size_t crossings = 0;
        for (size_t i = first + 1; i < samples.size(); ++i) {
            crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        }
        const size_t span = samples.size() - std::min(first, samples.size());
        return span < 2 ? 0 : crossings / 2.0 * rate / static_cast<double>(span);
    }

    static float Peak(const std::vector<float>& samples) {
        float peak = 0;
        for (float value : samples) {
            peak = std::max(peak, std::fabs(value));
        }
        return peak;
    }

    PulseAudioTestServer server;
    std::shared_ptr<PulseAudioEndpointBackend> backend;
};

TEST(PulseAudioNoServerTest, NoServerAnsweringMeansNoEndpointWithAClearTrace) {
    TempFolder folder;
    auto backend = std::make_shared<PulseAudioEndpointBackend>("unix:" + folder.File("nobody-here"));
    TraceCapture trace;
    VemoWASAPISourceImpl source(backend);
    EXPECT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_FAIL);
    std::vector<std::wstring> names{L"stale"};
    EXPECT_EQ(source.GetCaptureEndpointNames(&names), VEMO_FAIL);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(trace.Contains("No sound server answers at unix:" + folder.File("nobody-here"))) << trace.Log();
    EXPECT_TRUE(trace.Contains("desktop audio is off"));
}

TEST_F(PulseAudioTest, LoopbackCapturesWhatPlaysOnTheDefaultSink) {
    VemoWASAPISourceImpl source(backend);
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    const AudioMixFormat& format = source.GetMixFormat();
    EXPECT_EQ(format.subFormat, AudioMixFormat::SubFormat::IeeeFloat);
    EXPECT_EQ(format.bitsPerSample, 32);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.channelMask, 0x3u);
    EXPECT_GT(source.GetBufferFrameCount(), 0u);

    // Quiet first: silence or nothing, never an error.
    const std::vector<float> quiet = CaptureFrames(source, format.samplesPerSec / 10);
    EXPECT_LT(Peak(quiet), 0.01f);

    TonePlayer player(backend, L"tarn_speakers", 1000);
    const std::vector<float> tone = CaptureFrames(source, format.samplesPerSec / 2);
    ASSERT_TRUE(player.Started());
    EXPECT_GT(Peak(tone), 0.3f);
    EXPECT_NEAR(ZeroCrossingRate(tone, format.samplesPerSec), 1000, 50);
}

TEST_F(PulseAudioTest, CaptureEndpointsAreTheSourcesThatMonitorNoSink) {
    VemoWASAPISourceImpl source(backend);
    std::vector<std::wstring> names;
    ASSERT_EQ(source.GetCaptureEndpointNames(&names), VEMO_OK);
    EXPECT_EQ(names, std::vector<std::wstring>{L"TarnMic"});

    ASSERT_EQ(source.OpenCaptureEndpoint(0, VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    TonePlayer player(backend, L"tarn_mic_feed", 500);
    const std::vector<float> tone = CaptureFrames(source, source.GetMixFormat().samplesPerSec / 2);
    EXPECT_GT(Peak(tone), 0.3f);
    EXPECT_NEAR(ZeroCrossingRate(tone, source.GetMixFormat().samplesPerSec), 500, 30);

    TraceCapture trace;
    VemoWASAPISourceImpl beyond(backend);
    EXPECT_EQ(beyond.OpenCaptureEndpoint(1, VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("activeDevice check failed"));
}

TEST_F(PulseAudioTest, DefaultSinkChangeAndSinkLossCloseTheLoopbackAfterTheSettleTime) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        uint32_t rateAfter;
    };
    const Case cases[] = {
        {"default changed", {"set-default-sink", "tarn_headphones"}, 44100},
        {"sink unloaded", {"unload-module", "module-null-sink"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VemoWASAPISourceImpl source(backend);
        ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
        ASSERT_EQ(server.Pactl(c.command), 0);
        EXPECT_EQ(CaptureUntilRefused(source), VEMO_NOT_INITIALIZED);
        source.Terminate();
        if (c.rateAfter != 0) {
            ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
            EXPECT_EQ(source.GetMixFormat().samplesPerSec, c.rateAfter);
        }
    }
}

TEST_F(PulseAudioTest, ServerGoingAwayEndsTheCaptureAndLeavesNoEndpoint) {
    VemoWASAPISourceImpl source(backend);
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    server.Stop();
    EXPECT_EQ(CaptureUntilRefused(source), VEMO_NOT_INITIALIZED);
    source.Terminate();
    TraceCapture trace;
    EXPECT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("No sound server answers at " + server.Address())) << trace.Log();
}

}  // namespace
