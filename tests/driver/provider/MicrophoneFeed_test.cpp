#include "MicrophoneFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QueuedAudioInput.h"
#include "VemoFactoryHelper.h"

namespace {

TEST(MicrophoneFeedTest, BytesPerSampleFollowTheSampleFormat) {
    const struct {
        int64_t format;
        int32_t bytes;
    } cases[] = {{0, 1}, {5, 1}, {1, 2}, {6, 2}, {2, 4}, {7, 4}, {3, 4}, {8, 4}, {4, 8}, {9, 8}, {-1, 2}, {10, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(MicrophoneFeed::BytesPerSample(c.format), c.bytes) << "format " << c.format;
    }
}

TEST(MicrophoneFeedTest, TheFormatComesFromTheInputOrFallsBackToCdStereo) {
    vemo::VemoInterfacePtr_T<QueuedAudioInput> pInput;
    pInput = new QueuedAudioInput();
    auto expectFormat = [&](int32_t rate, int32_t channels, int32_t bytes) {
        const vemo::VemoVirtualAudioFormat format = MicrophoneFeed::ReadFormat(pInput.GetPtr());
        EXPECT_EQ(format.sampleRate, rate);
        EXPECT_EQ(format.channelCount, channels);
        EXPECT_EQ(format.bytesPerSample, bytes);
    };
    expectFormat(44100, 2, 2);  // nothing can be read
    pInput->SetInt64(L"In_SampleRate", 48000);
    expectFormat(44100, 2, 2);  // no channel count
    pInput->SetInt64(L"In_Channels", 1);
    pInput->SetInt64(L"In_SampleFormat", 3);
    expectFormat(48000, 1, 4);
    pInput->SetInt64(L"In_Channels", 0);
    expectFormat(44100, 2, 2);
    const vemo::VemoVirtualAudioFormat none = MicrophoneFeed::ReadFormat(nullptr);
    EXPECT_EQ(none.sampleRate, 44100);
}

class MicrophoneDrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_VemoFactoryHelper.Init() != VEMO_OK) {
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
        m_bHelper = true;
        ASSERT_EQ(g_VemoFactoryHelper.GetFactory()->CreateContext(&pContext), VEMO_OK);
        pInput = new QueuedAudioInput();
    }
    void TearDown() override {
        if (pContext) {
            pContext->Terminate();
            pContext.Reset();
        }
        if (m_bHelper) {
            g_VemoFactoryHelper.Terminate();
        }
    }

    // Samples of 16-bit mono with the given first byte.
    void Push(int32_t samples, uint8_t mark) {
        vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
        ASSERT_EQ(pContext->AllocAudioBuffer(vemo::VEMO_MEMORY_HOST, vemo::VEMO_AUDIO_FORMAT_S16, samples, 48000, 1,
                                             &pBuffer),
                  VEMO_OK);
        std::fill_n(static_cast<uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize(), mark);
        pInput->Push(pBuffer.GetPtr());
    }

    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    vemo::VemoInterfacePtr_T<QueuedAudioInput> pInput;
    bool m_bHelper = false;
};

TEST_F(MicrophoneDrainTest, EveryReadyBufferReachesTheMicrophoneInOnePass) {
    nerin::VirtualMicrophoneAudioInput microphone(std::string(), "unused");
    microphone.SetPlayerFactory([] { return nullptr; });
    ASSERT_EQ(microphone.Init(), VEMO_OK);
    const vemo::VemoVirtualAudioFormat format{48000, 1, 2};
    ASSERT_EQ(microphone.SetFormat(&format), VEMO_OK);
    Push(10, 1);
    Push(20, 2);
    Push(30, 3);
    EXPECT_EQ(MicrophoneFeed::Drain(pInput.GetPtr(), &microphone), 3u);
    EXPECT_EQ(pInput->Queued(), 0u);
    EXPECT_EQ(MicrophoneFeed::Drain(pInput.GetPtr(), &microphone), 0u);

    auto pTap = vemo::VemoInterfacePtr_T<vemo::VirtualAudioInputTap>::QueryFrom(microphone.GetInput());
    ASSERT_TRUE(pTap);
    EXPECT_EQ(pTap->GetSubmittedBytes(), 120u);
    std::vector<uint8_t> bytes(pTap->GetAvailableBytes());
    size_t read = 0;
    ASSERT_EQ(pTap->ReadSamples(bytes.data(), bytes.size(), &read), VEMO_OK);
    ASSERT_EQ(read, 120u);
    EXPECT_EQ(bytes.front(), 1);
    EXPECT_EQ(bytes[20], 2);
    EXPECT_EQ(bytes.back(), 3);
    microphone.Terminate();
}

TEST_F(MicrophoneDrainTest, WithoutAMicrophoneBuffersAreStillTakenAndDropped) {
    Push(10, 1);
    Push(10, 2);
    EXPECT_EQ(MicrophoneFeed::Drain(pInput.GetPtr(), nullptr), 2u);
    EXPECT_EQ(pInput->Queued(), 0u);
    EXPECT_EQ(MicrophoneFeed::Drain(nullptr, nullptr), 0u);
}

}  // namespace
