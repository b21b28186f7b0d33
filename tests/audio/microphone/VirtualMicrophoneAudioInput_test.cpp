#include "VirtualMicrophoneAudioInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MicrophoneTestSupport.h"
#include "TraceCapture.h"

namespace {

using nerin::VirtualMicrophoneAudioInput;

// What reaches the desktop side.
struct PlayerLog {
    // One entry per SetFormat call, as {rate, channels, bytes per sample}, so a repeated or leaked
    // call shows up as an extra entry.
    std::vector<std::vector<int32_t>> formats;
    std::vector<bool> connected;
    // The bytes of successive Submit calls run together here, so block boundaries are not kept.
    std::vector<uint8_t> samples;
};

class RecordingPlayer final : public vemo::VirtualMicrophonePlayer {
public:
    // The player is handed over as a unique_ptr, so the log is shared: a test can still read it
    // once the player is gone.
    explicit RecordingPlayer(std::shared_ptr<PlayerLog> pLog) : m_pLog(std::move(pLog)) {}
    bool SetFormat(int32_t rate, int32_t channels, int32_t bytes) override {
        m_pLog->formats.push_back({rate, channels, bytes});
        return true;
    }
    void SetConnected(bool connected) override { m_pLog->connected.push_back(connected); }
    size_t Submit(const uint8_t* pData, size_t size) override {
        m_pLog->samples.insert(m_pLog->samples.end(), pData, pData + size);
        // The result counts dropped bytes, as the Pulse player's test shows; 0 says that the whole
        // block was taken.
        return 0;
    }

private:
    std::shared_ptr<PlayerLog> m_pLog;
};

class VirtualMicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runtime.Ok()) {
            // A skip in SetUp keeps the test body from running, so no test meets a microphone
            // without its factory.
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
        // The lambda holds its own reference to the log, and a player made by a later Init writes
        // into the same log.
        microphone.SetPlayerFactory([log = log] { return std::make_unique<RecordingPlayer>(log); });
    }

    std::vector<uint8_t> Tap() { return mictest::ReadTap(microphone.GetInput()); }

    // Members are destroyed in reverse order, so the microphone goes before the runtime it was
    // created from.
    mictest::MicrophoneRuntime runtime;
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    VirtualMicrophoneAudioInput microphone;
};

TEST_F(VirtualMicrophoneTest, WithoutTheEntryPointThereIsNoMicrophoneAndNothingBreaks) {
    TraceCapture trace;
    // A lookup that finds nothing has to be in place before Init, which is where the entry point
    // is asked for.
    microphone.SetEntryPointLookup([](const char*) -> void* { return nullptr; });
    EXPECT_EQ(microphone.Init(), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("pAudioFun != nullptr")) << trace.Log();
    EXPECT_TRUE(trace.Contains("VemoCreateVirtualAudioManager() is not availalbe in VEMO DLL"));
    EXPECT_EQ(microphone.GetInput(), nullptr);
    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    EXPECT_EQ(microphone.SetFormat(&format), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(microphone.SetStatus(vemo::VEMO_VAS_CONNECTED), VEMO_NOT_INITIALIZED);
    // Four bytes are two whole 16-bit mono frames, so the refusal below cannot come from a broken
    // frame size.
    const uint8_t samples[4] = {};
    EXPECT_EQ(microphone.SubmitSamples(samples, sizeof samples), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(microphone.Terminate(), VEMO_OK);
    EXPECT_TRUE(log->formats.empty());
}

TEST_F(VirtualMicrophoneTest, AFailingEntryPointIsTracedWithItsResult) {
    TraceCapture trace;
    microphone.SetEntryPointLookup([](const char*) -> void* {
        // The unary plus turns the captureless lambda into a plain function pointer, which
        // reinterpret_cast can then make a void*.
        return reinterpret_cast<void*>(+[](uint64_t, vemo::VemoContext*, vemo::VirtualAudioManager** pp) -> VEMO_RESULT {
            *pp = nullptr;
            return VEMO_NOT_SUPPORTED;
        });
    });
    EXPECT_EQ(microphone.Init(), VEMO_NOT_SUPPORTED);
    EXPECT_TRUE(trace.Contains("VemoCreateVirtualAudioManager() failed")) << trace.Log();
    EXPECT_TRUE(trace.Contains("VEMO_ERROR 10"));
    EXPECT_EQ(microphone.GetInput(), nullptr);
}

TEST_F(VirtualMicrophoneTest, FormatAndStatusReachTheRuntimeInputAndTheDesktop) {
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    ASSERT_NE(microphone.GetInput(), nullptr);
    EXPECT_TRUE(microphone.HasPlayer());
    // Rate, channels and sample size all differ, so two swapped fields would not go unnoticed.
    const vemo::VemoVirtualAudioFormat format{44100, 2, 4};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    ASSERT_EQ(microphone.SetStatus(vemo::VEMO_VAS_CONNECTED), VEMO_OK);
    vemo::VemoVirtualAudioFormat seen{};
    ASSERT_EQ(microphone.GetInput()->GetFormat(&seen), VEMO_OK);
    EXPECT_EQ(seen.sampleRate, 44100);
    EXPECT_EQ(seen.channelCount, 2);
    EXPECT_EQ(seen.bytesPerSample, 4);
    EXPECT_EQ(microphone.GetInput()->GetStatus(), vemo::VEMO_VAS_CONNECTED);
    EXPECT_EQ(log->formats, (std::vector<std::vector<int32_t>>{{44100, 2, 4}}));
    EXPECT_EQ(log->connected, std::vector<bool>{true});

    // A format the runtime refuses goes no further.
    const vemo::VemoVirtualAudioFormat bad{0, 2, 4};
    EXPECT_EQ(microphone.SetFormat(&bad), VEMO_INVALID_ARG);
    EXPECT_EQ(log->formats.size(), 1u);
    EXPECT_EQ(microphone.SetFormat(nullptr), VEMO_INVALID_POINTER);
}

TEST_F(VirtualMicrophoneTest, SamplesBeforeAFormatAreDroppedAndCountedThenTheyFlow) {
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    std::vector<uint8_t> early(64, 0x55);
    // Without a format the bytes cannot be divided into frames. The block goes neither to the ring
    // nor to the player, and its 64 bytes are added to the drop counter.
    EXPECT_EQ(microphone.SubmitSamples(early.data(), early.size()), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(microphone.GetBytesDroppedBeforeFormat(), 64u);
    EXPECT_TRUE(Tap().empty());
    EXPECT_TRUE(log->samples.empty());

    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    // 480 frames at 48000 Hz are 10 ms; with one 16-bit channel that makes 960 bytes.
    const std::vector<uint8_t> tone = mictest::PcmTone(440, 48000, 1, 0, 480);
    ASSERT_EQ(microphone.SubmitSamples(tone.data(), tone.size()), VEMO_OK);
    EXPECT_EQ(Tap(), tone);
    EXPECT_EQ(log->samples, tone);
    EXPECT_EQ(microphone.GetBytesDroppedBeforeFormat(), 64u);
    // Half a frame is refused by the input and never played.
    EXPECT_EQ(microphone.SubmitSamples(tone.data(), 1), VEMO_INVALID_ARG);
    // One byte is half of a two-byte frame. The log still holds 960 bytes, so the input's refusal
    // comes before the player is fed.
    EXPECT_EQ(log->samples.size(), tone.size());
}

TEST_F(VirtualMicrophoneTest, AnInitAgainStartsOverWithANewInput) {
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    vemo::VirtualAudioInput* pFirst = microphone.GetInput();
    // The extra reference keeps the first input alive across the second Init. Otherwise the new
    // input could be allocated at the same address and the comparison would fail by chance.
    pFirst->Acquire();
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    EXPECT_NE(microphone.GetInput(), pFirst);
    pFirst->Release();
    // A whole frame, so the refusal can only mean that the format set before the second Init was
    // not carried over.
    const uint8_t samples[2] = {};
    EXPECT_EQ(microphone.SubmitSamples(samples, sizeof samples), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(microphone.Terminate(), VEMO_OK);
    EXPECT_EQ(microphone.GetInput(), nullptr);
}

}  // namespace
