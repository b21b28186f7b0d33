/*
 * Runs the virtual microphone against a PulseAudio server started for the test and listens to it
 * as a desktop application would. The main thread submits tone blocks while a second thread
 * records the microphone's capture endpoint, and the recording is then checked for loudness and
 * pitch. Other tests cover a missing server, a refused sink name and the player's bounded buffer
 * when it is used directly. Tests that need the runtime or a server skip themselves where these
 * cannot start. Sink names are unique, and the capture thread is joined before its samples are
 * read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MicrophoneTestSupport.h"
#include "PulseAudioEndpointBackend.h"
#include "PulseAudioTestServer.h"
#include "PulseVirtualMicrophonePlayer.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "VemoWASAPISourceImpl.h"
#include "VirtualMicrophoneAudioInput.h"

namespace {

using nerin::VirtualMicrophoneAudioInput;

// Sink names are the sound server's, so each test takes its own.
std::string UniqueSinkName() {
    // The process id keeps parallel test processes apart and the counter keeps tests within one
    // process apart: the names end in _<pid>_0, _<pid>_1 and so on.
    static std::atomic<int> s_Count{0};
    return "tarn_vmic_" + std::to_string(::getpid()) + "_" + std::to_string(s_Count++);
}

TEST(VirtualMicrophonePulseTest, ADesktopRecordingOfTheMicrophoneHoldsTheTone) {
    mictest::MicrophoneRuntime runtime;
    if (!runtime.Ok()) {
        GTEST_SKIP() << "the runtime stand-in does not load here";
    }
    PulseAudioTestServer server;
    if (!server.Problem().empty()) {
        GTEST_SKIP() << "no PulseAudio server of our own here: " << server.Problem();
    }
    const std::string sink = UniqueSinkName();
    VirtualMicrophoneAudioInput microphone(server.Address(), sink);
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    ASSERT_TRUE(microphone.HasPlayer());
    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    ASSERT_EQ(microphone.SetStatus(vemo::VEMO_VAS_CONNECTED), VEMO_OK);

    // A desktop application's view: the capture endpoints of the server,
    // among them the microphone, recorded while the feeding goes on.
    auto backend = std::make_shared<vemo::PulseAudioEndpointBackend>(server.Address());
    // The source lists the endpoints of the same private server, so microphones of the machine's
    // own sound server do not appear.
    vemo::VemoWASAPISourceImpl source(backend);
    std::vector<std::wstring> names;
    ASSERT_EQ(source.GetCaptureEndpointNames(&names), VEMO_OK);
    // The endpoint is looked up by its display name, which is not the unique sink name passed to
    // the constructor.
    const auto found = std::find(names.begin(), names.end(), L"TarnVRMicrophone");
    ASSERT_NE(found, names.end());
    // The endpoint's number is its position in the list just read, so names must stay unchanged
    // between the listing and this call.
    ASSERT_EQ(source.OpenCaptureEndpoint(found - names.begin(), vemo::VemoWASAPISourceImpl::kCaptureBufferTicks),
              VEMO_OK);
    // The recording runs at the endpoint's own rate, which need not be the 48000 Hz of the feed;
    // the span and the pitch below are computed from this value.
    const int32_t rate = static_cast<int32_t>(source.GetMixFormat().samplesPerSec);
    const uint16_t channels = source.GetMixFormat().channels;
    // The capture thread reads four bytes per sample as a float, so another sample size would turn
    // the recording into nonsense.
    ASSERT_EQ(source.GetMixFormat().bitsPerSample, 32);

    std::atomic<bool> stop{false};
    // The capture thread alone appends here until it is joined, and the main thread reads
    // afterwards, so no lock is needed.
    std::vector<double> samples;
    std::thread capture([&] {
        while (!stop) {
            uint8_t* pData = nullptr;
            uint32_t frames = 0;
            int64_t position = 0;
            bool discontinuity = false;
            // A failed capture ends the thread early. The recording is then too short, which the
            // length check after the join reports.
            if (source.CaptureOnePacket(&pData, &frames, &position, &discontinuity) != VEMO_OK) {
                return;
            }
            // One value is kept per frame, from the first channel: with 2 channels, frame 3 starts
            // at byte 3 * 2 * 4 = 24. A packet without data is stored as zeros, so that silence
            // still takes up its time.
            for (uint32_t i = 0; i < frames; ++i) {
                float value = 0;
                if (pData != nullptr) {
                    std::memcpy(&value, pData + static_cast<size_t>(i) * channels * 4, 4);
                }
                samples.push_back(value);
            }
            // The packet is given back after its samples were copied, since pData points into the
            // source's buffer.
            source.CaptureOnePacketDone();
        }
    });
    // As the feeding thread does: 10 ms blocks as they come. A new null
    // sink has rendered up to 2 s ahead before anyone asked for less, so its
    // monitor is silent for up to that long: the feed lasts 3 s.
    const auto start = std::chrono::steady_clock::now();
    // 300 blocks of 480 frames at 48000 Hz make the 3 s.
    for (int block = 0; block < 300; ++block) {
        // The start frame moves on with the block, so the phase runs through: block 2 starts at
        // frame 960. Restarting at 0 would put jumps into the tone and disturb the pitch
        // measurement.
        const std::vector<uint8_t> tone = mictest::PcmTone(440, 48000, 1, int64_t{block} * 480, 480);
        ASSERT_EQ(microphone.SubmitSamples(tone.data(), tone.size()), VEMO_OK);
        // Deadlines count from the common start, so a late wake-up does not add up: block 0 ends
        // at 10 ms and block 299 at 3000 ms.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (block + 1)));
    }
    // Gives sound that is still buffered between player and recorder time to arrive before the
    // capture stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
    capture.join();

    // The loud part: from the first sample above a quarter of the tone.
    size_t first = 0;
    // In a recording that stays silent, first ends at samples.size() and the length check below
    // fails instead of reading past the end.
    while (first < samples.size() && std::fabs(samples[first]) < 0.12) {
        ++first;
    }
    // Half a second of frames; at 48000 Hz that is 24000 samples, or 220 periods of the tone.
    const size_t span = static_cast<size_t>(rate) / 2;
    ASSERT_LT(first + span, samples.size()) << "recorded " << samples.size() << " samples, loud from " << first;
    const std::vector<double> loud(samples.begin() + first, samples.begin() + first + span);
    EXPECT_GT(mictest::Peak(loud), 0.4);
    EXPECT_NEAR(mictest::ToneFrequency(loud, rate), 440, 5);
    // The runtime's own ring keeps the newest samples too.
    EXPECT_FALSE(mictest::ReadTap(microphone.GetInput()).empty());

    microphone.Terminate();
    // Its sink and source go with it.
    names.clear();
    // The list was emptied first, so an entry from the earlier listing cannot be counted as a
    // microphone that is still there.
    ASSERT_EQ(source.GetCaptureEndpointNames(&names), VEMO_OK);
    EXPECT_EQ(std::count(names.begin(), names.end(), L"TarnVRMicrophone"), 0);
}

TEST(VirtualMicrophonePulseTest, WithoutASoundServerTheSamplesStayInTheRingWithOneTrace) {
    mictest::MicrophoneRuntime runtime;
    if (!runtime.Ok()) {
        GTEST_SKIP() << "the runtime stand-in does not load here";
    }
    TempFolder folder;
    TraceCapture trace;
    // The socket path lies in a fresh temporary folder where nothing listens, so connecting fails
    // whatever sound server the machine runs.
    VirtualMicrophoneAudioInput microphone("unix:" + folder.File("nobody-here"), UniqueSinkName());
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    // A missing player is no error: Init has succeeded, and the format, the status and the samples
    // are still accepted by the runtime input.
    EXPECT_FALSE(microphone.HasPlayer());
    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    ASSERT_EQ(microphone.SetStatus(vemo::VEMO_VAS_CONNECTED), VEMO_OK);
    const std::vector<uint8_t> tone = mictest::PcmTone(440, 48000, 1, 0, 4800);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(microphone.SubmitSamples(tone.data(), tone.size()), VEMO_OK);
    }
    // 4800 frames are 9600 bytes, so three blocks leave 28800 bytes in the ring.
    EXPECT_EQ(mictest::ReadTap(microphone.GetInput()).size(), 3 * tone.size());
    // Three submissions and a single trace: the failure is not reported again for later blocks.
    EXPECT_EQ(trace.Count("No sound server answers at unix:" + folder.File("nobody-here")), 1u) << trace.Log();
}

TEST(VirtualMicrophonePulseTest, ASinkNameThatWouldAddModuleArgumentsIsRefused) {
    mictest::MicrophoneRuntime runtime;
    if (!runtime.Ok()) {
        GTEST_SKIP() << "the runtime stand-in does not load here";
    }
    PulseAudioTestServer server;
    if (!server.Problem().empty()) {
        GTEST_SKIP() << "no PulseAudio server of our own here: " << server.Problem();
    }
    TraceCapture trace;
    // PulseAudio module arguments are separated by spaces, so the text after the space would be
    // read as a sink_properties argument of its own.
    VirtualMicrophoneAudioInput microphone(server.Address(), "mic sink_properties=x");
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    EXPECT_FALSE(microphone.HasPlayer());
    EXPECT_TRUE(trace.Contains("sink name")) << trace.Log();
}

}  // namespace

namespace {

TEST(VirtualMicrophonePulseTest, ThePlayerNeverWaitsAndDropsTheOldestWhenFedTooFast) {
    mictest::MicrophoneRuntime runtime;  // trace lines
    PulseAudioTestServer server;
    if (!server.Problem().empty()) {
        GTEST_SKIP() << "no PulseAudio server of our own here: " << server.Problem();
    }
    auto pPlayer = vemo::PulseVirtualMicrophonePlayer::Create(server.Address(), UniqueSinkName());
    ASSERT_NE(pPlayer, nullptr);
    // Three-byte samples and a rate of 0 are turned down by the player itself; no runtime input
    // stands in front of it here.
    EXPECT_FALSE(pPlayer->SetFormat(48000, 1, 3));
    EXPECT_FALSE(pPlayer->SetFormat(0, 1, 2));
    ASSERT_TRUE(pPlayer->SetFormat(48000, 1, 2));
    // Two seconds at once into half a second of room: one and a half go.
    const size_t ring = 48000 * 2 * vemo::PulseVirtualMicrophonePlayer::kBufferedMs / 1000;
    const std::vector<uint8_t> twoSeconds = mictest::PcmTone(440, 48000, 1, 0, 96000);
    // Half a second of 16-bit mono is 48000 bytes. Of the 192000 offered, 144000 are reported as
    // dropped, and the call returns instead of waiting for room.
    EXPECT_EQ(pPlayer->Submit(twoSeconds.data(), twoSeconds.size()), twoSeconds.size() - ring);
    // Doubles are played as floats: half the bytes wait.
    ASSERT_TRUE(pPlayer->SetFormat(48000, 2, 8));
    const std::vector<uint8_t> doubles(48000 * 2 * 8, 0);  // one second
    // The count is in submitted bytes, not in ring bytes. Half a second of stereo floats is 192000
    // bytes, which stand for 384000 bytes of doubles; of the 768000 offered, the other 384000 are
    // dropped.
    EXPECT_EQ(pPlayer->Submit(doubles.data(), doubles.size()), doubles.size() - 2 * (48000 * 2 * 4 / 2));
    pPlayer->SetConnected(false);
    EXPECT_EQ(pPlayer->Submit(doubles.data(), 16), 16u);  // nobody listens
}

}  // namespace
