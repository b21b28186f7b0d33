#include "AudioInputImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "MicrophoneTestSupport.h"
#include "TraceCapture.h"
#include "VemoPropertyStorage.h"

namespace {

using mictest::MicrophoneRuntime;
using nerin::NerinAudioInputImpl;
using vemo::VemoInterfacePtr_T;

constexpr int32_t kPcm = 3;  // wire audio codec numbers
constexpr int32_t kAac = 1;

class AudioInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runtime.Ok()) {
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
        input->SetContext(runtime.Get());
    }
    void TearDown() override { input->Terminate(); }

    VemoInterfacePtr_T<vemo::VemoBuffer> Buffer(const std::vector<uint8_t>& bytes) {
        return mictest::MakeBuffer(runtime.Get(), bytes);
    }
    VEMO_RESULT InitPcm(int32_t channels, int32_t layout, int32_t rate = 48000) {
        return input->OnAudioExtraData(kPcm, vemo::VEMO_AUDIO_FORMAT_S16, rate, channels, layout, nullptr);
    }
    VEMO_RESULT SendPcm(int32_t channels, int32_t frames, int64_t first = 0, int32_t rate = 48000) {
        return input->OnAudioData(Buffer(mictest::PcmTone(440, rate, channels, first, frames)));
    }
    void Set(const wchar_t* name, int64_t value) {
        ASSERT_EQ(vemo::SetProperty(static_cast<vemo::VemoPropertyStorage*>(input.GetPtr()), name, value), VEMO_OK);
    }

    // Converted buffers until they hold at least `samples` frames in all, or
    // the bound passes.
    std::vector<VemoInterfacePtr_T<vemo::VemoAudioBuffer>> Collect(int64_t samples,
                                                                   std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::vector<VemoInterfacePtr_T<vemo::VemoAudioBuffer>> buffers;
        int64_t total = 0;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (total < samples && std::chrono::steady_clock::now() < deadline) {
            VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
            if (input->QueryOutput(&pBuffer) == VEMO_OK) {
                total += pBuffer->GetSampleCount();
                buffers.push_back(pBuffer);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return buffers;
    }

    MicrophoneRuntime runtime;
    VemoInterfacePtr_T<NerinAudioInputImpl> input{new NerinAudioInputImpl()};
};

struct RoundTripCase {
    const char* name;
    int64_t encoderCodec;
    int32_t clientCodec;  // as the client names it: wire number or codec id
};

class AudioInputRoundTripTest : public AudioInputTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(AudioInputRoundTripTest, ToneComesOutAsS16StereoAt44100WithEverySample) {
    const RoundTripCase& c = GetParam();
    const mictest::EncodedTone tone = mictest::EncodeTone(runtime.Get(), c.encoderCodec, 440, 48000, 1000);
    ASSERT_TRUE(tone.ok);
    ASSERT_EQ(tone.sampleRate, 48000);
    ASSERT_FALSE(tone.header.empty());
    ASSERT_EQ(input->OnAudioExtraData(c.clientCodec, 0, 48000, 2, 3, Buffer(tone.header)), VEMO_OK);
    for (const std::vector<uint8_t>& packet : tone.packets) {
        ASSERT_EQ(input->OnAudioData(Buffer(packet)), VEMO_OK);
    }
    // Codec delays: AAC primes 1024 samples and pads its last frame, Opus
    // skips 312; the resampler holds a few back.
    const int64_t expected = tone.samples * 44100 / 48000;
    constexpr int64_t kDelay = 2048;
    auto buffers = Collect(expected - kDelay);
    // Whatever else is on its way (the last packets' worth at most).
    for (auto more = Collect(expected + 4 * kDelay, std::chrono::seconds(1)); !more.empty(); more.clear()) {
        buffers.insert(buffers.end(), more.begin(), more.end());
    }
    std::vector<double> left;
    int64_t total = 0;
    for (auto& pBuffer : buffers) {
        ASSERT_EQ(pBuffer->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_S16);
        ASSERT_EQ(pBuffer->GetSampleRate(), 44100);
        ASSERT_EQ(pBuffer->GetChannelCount(), 2);
        ASSERT_EQ(pBuffer->GetChannelLayout(), 3);
        total += pBuffer->GetSampleCount();
        mictest::AppendChannel(pBuffer.GetPtr(), 0, left);
    }
    EXPECT_GE(total, expected - kDelay);
    EXPECT_LE(total, expected + kDelay);
    ASSERT_GT(left.size(), 8192u);
    const std::vector<double> steady(left.begin() + 4096, left.end() - 2048);
    EXPECT_NEAR(mictest::ToneFrequency(steady, 44100), 440, 3);
    EXPECT_GT(mictest::Peak(steady), 0.3);
    EXPECT_EQ(input->GetDroppedInputCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioInputRoundTripTest,
                         ::testing::Values(RoundTripCase{"AacByWireNumber", vemo::VEMO_AUDIO_CODEC_AAC, kAac},
                                           RoundTripCase{"OpusByCodecId", vemo::VEMO_AUDIO_CODEC_OPUS, 86076}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioInputTest, OutputFormatFollowsThePropertiesAndTheStream) {
    struct Case {
        int64_t wantChannels;  // "In_Channels"
        int64_t wantLayout;    // "In_ChannelLayout"
        int32_t streamChannels;
        int32_t streamLayout;
        int32_t channels;  // expected
        int64_t layout;
    };
    const Case cases[] = {
        {0, 0, 2, 3, 2, 3},          // 0 channels: stereo, layout 3
        {0, 0, 1, 4, 2, 3},          // ... whatever the stream has
        {2, 0x30, 1, 4, 2, 3},       // stereo is always the front pair
        {1, 0, 1, 4, 1, 4},          // same count: the stream's layout
        {1, 0, 2, 3, 1, 4},          // another count: its default layout
        {6, 0, 2, 3, 6, 0x3F},       //
        {8, 0, 2, 3, 8, 0xFF},       //
        {4, 0x33, 2, 3, 4, 0x33},    // a layout asked for stays
        {6, 0, 6, 0x60F, 6, 0x60F},  // same count: the stream's 5.1 (side)
        // The default of 3 channels is layout 3, which names two speakers:
        // the converter takes FFmpeg's three-channel layout (2.1) instead.
        {3, 0, 2, 3, 3, 0xB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "want " << c.wantChannels << "/" << c.wantLayout << " from "
                                        << c.streamChannels << "/" << c.streamLayout);
        input->Terminate();
        Set(L"In_Channels", c.wantChannels);
        Set(L"In_ChannelLayout", c.wantLayout);
        ASSERT_EQ(InitPcm(c.streamChannels, c.streamLayout), VEMO_OK);
        ASSERT_EQ(SendPcm(c.streamChannels, 480), VEMO_OK);
        const auto buffers = Collect(1);
        ASSERT_FALSE(buffers.empty());
        EXPECT_EQ(buffers[0]->GetChannelCount(), c.channels);
        EXPECT_EQ(buffers[0]->GetChannelLayout(), c.layout);
        EXPECT_EQ(buffers[0]->GetSampleRate(), 44100);
        EXPECT_EQ(buffers[0]->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_S16);
    }
}

TEST_F(AudioInputTest, RateAndSampleFormatComeFromTheProperties) {
    Set(L"In_SampleRate", 16000);
    Set(L"In_SampleFormat", vemo::VEMO_AUDIO_FORMAT_FLT);
    Set(L"In_Channels", 1);
    ASSERT_EQ(InitPcm(2, 3), VEMO_OK);
    ASSERT_EQ(SendPcm(2, 4800), VEMO_OK);
    const auto buffers = Collect(1000);
    ASSERT_FALSE(buffers.empty());
    int64_t total = 0;
    std::vector<double> mono;
    for (auto& pBuffer : buffers) {
        EXPECT_EQ(pBuffer->GetSampleRate(), 16000);
        EXPECT_EQ(pBuffer->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_FLT);
        EXPECT_EQ(pBuffer->GetChannelCount(), 1);
        total += pBuffer->GetSampleCount();
        mictest::AppendChannel(pBuffer.GetPtr(), 0, mono);
    }
    EXPECT_NEAR(total, 1600, 64);
    EXPECT_NEAR(mictest::ToneFrequency(mono, 16000), 440, 10);
}

TEST_F(AudioInputTest, ASecondInitIsRefusedWith12AndTheRunningDecodeGoesOn) {
    TraceCapture trace;
    ASSERT_EQ(InitPcm(2, 3), VEMO_OK);
    ASSERT_EQ(SendPcm(2, 480), VEMO_OK);
    ASSERT_FALSE(Collect(1).empty());
    EXPECT_EQ(InitPcm(1, 4), VEMO_ALREADY_INITIALIZED);
    EXPECT_TRUE(trace.Contains("m_pAudioDecoder != nullptr")) << trace.Log();
    EXPECT_TRUE(input->IsRunning());
    ASSERT_EQ(SendPcm(2, 480, 480), VEMO_OK);
    const auto buffers = Collect(1);
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(buffers[0]->GetChannelCount(), 2);
}

TEST_F(AudioInputTest, HostileInitsFailCleanlyAndLeaveRoomForAGoodOne) {
    struct Case {
        const char* what;
        int32_t codec;
        int32_t format;
        int32_t rate;
        int32_t channels;
        std::vector<uint8_t> header;
        const char* trace;
    };
    const Case cases[] = {
        {"no channels", kAac, 0, 48000, 0, {0x11, 0x90}, "0 channels refused"},
        {"1000 channels", kAac, 0, 48000, 1000, {0x11, 0x90}, "1000 channels refused"},
        {"rate 0", kAac, 0, 0, 2, {0x11, 0x90}, "sample rate 0 refused"},
        {"garbage header", kAac, 0, 48000, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "m_pAudioDecoder->Init() failed"},
        {"64 KiB header", kAac, 0, 48000, 2, std::vector<uint8_t>(65536, 0x11), "codec header of 65536 bytes"},
        {"unknown codec", 77, 0, 48000, 2, {}, "m_pAudioDecoder->Init() failed"},
        {"unknown sample format", kPcm, 42, 48000, 2, {}, "sample format 42 refused"},
        {"PCM of no format", kPcm, -1, 48000, 2, {}, "m_pAudioDecoder->Init() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        const VEMO_RESULT result = input->OnAudioExtraData(c.codec, c.format, c.rate, c.channels, 3,
                                                           c.header.empty() ? nullptr : Buffer(c.header).GetPtr());
        EXPECT_NE(result, VEMO_OK);
        EXPECT_TRUE(trace.Contains(c.trace)) << trace.Log();
        EXPECT_FALSE(input->IsRunning());
        EXPECT_EQ(SendPcm(2, 480), VEMO_NOT_INITIALIZED);
        // Nothing of it stays: the client's next init works.
        ASSERT_EQ(InitPcm(2, 3), VEMO_OK);
        ASSERT_EQ(SendPcm(2, 480), VEMO_OK);
        EXPECT_FALSE(Collect(1).empty());
        input->Terminate();
    }
}

TEST_F(AudioInputTest, PacketsWithoutARunningPipelineAreDroppedAtOnce) {
    vemo::VemoAudioBuffer* pNone = nullptr;
    EXPECT_EQ(input->QueryOutput(&pNone), VEMO_REPEAT);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(SendPcm(2, 480), VEMO_NOT_INITIALIZED);
    }
    EXPECT_EQ(input->GetDroppedInputCount(), 40u);
    EXPECT_EQ(input->OnAudioExtraData(kAac, 0, 0, 2, 3, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(SendPcm(2, 480), VEMO_NOT_INITIALIZED);

    ASSERT_EQ(InitPcm(2, 3), VEMO_OK);
    ASSERT_EQ(SendPcm(2, 480), VEMO_OK);
    ASSERT_FALSE(Collect(1).empty());
    input->Terminate();
    EXPECT_FALSE(input->IsRunning());
    EXPECT_EQ(SendPcm(2, 480), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(input->QueryOutput(&pNone), VEMO_REPEAT);
    EXPECT_EQ(input->GetDroppedInputCount(), 42u);
}

TEST_F(AudioInputTest, WithNobodyDrainingTheOldestOutputMakesRoom) {
    Set(L"QueueSize", 10);
    ASSERT_EQ(InitPcm(2, 3, 44100), VEMO_OK);
    constexpr int kPackets = 40;
    for (int i = 0; i < kPackets; ++i) {
        ASSERT_EQ(input->OnAudioData(Buffer(std::vector<uint8_t>(441 * 4, static_cast<uint8_t>(i)))), VEMO_OK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (input->GetDroppedOutputCount() < kPackets - 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(input->GetDroppedOutputCount(), static_cast<uint64_t>(kPackets - 10));
    const auto buffers = Collect(441 * 20, std::chrono::seconds(1));
    ASSERT_EQ(buffers.size(), 10u);
    // The newest ten: every byte of a packet is its number (the 44100 Hz
    // stereo S16 stream passes the converter unchanged).
    for (size_t i = 0; i < buffers.size(); ++i) {
        const auto* p = static_cast<const uint8_t*>(buffers[i]->GetNative());
        EXPECT_EQ(p[0], kPackets - 10 + i) << i;
    }
}

TEST_F(AudioInputTest, FlushDropsWhatIsQueuedAndTheStreamGoesOn) {
    // A queue of three and ten packets: once seven are dropped, all ten
    // have been through and three wait.
    Set(L"QueueSize", 3);
    ASSERT_EQ(InitPcm(2, 3, 44100), VEMO_OK);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(SendPcm(2, 441, 441 * i, 44100), VEMO_OK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (input->GetDroppedOutputCount() < 7 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(input->GetDroppedOutputCount(), 7u);
    ASSERT_EQ(input->Flush(), VEMO_OK);
    vemo::VemoAudioBuffer* pNone = nullptr;
    EXPECT_EQ(input->QueryOutput(&pNone), VEMO_REPEAT);
    ASSERT_EQ(SendPcm(2, 441, 0, 44100), VEMO_OK);
    EXPECT_FALSE(Collect(1).empty());
    EXPECT_TRUE(input->IsRunning());
}

TEST_F(AudioInputTest, AStreamThatDoublesItsRateStillComesOutInTheDeclaredFormat) {
    TraceCapture trace;
    input->SetComponentFactory([this](vemo::VemoContext* pContext, const wchar_t* name,
                                      vemo::VemoComponent** ppComponent) -> VEMO_RESULT {
        if (std::wstring_view(name) == L"AudioDecoderFFMPEG") {
            return vemo::VemoCreateAcquired(new mictest::ScriptedDecoder(pContext, 22050, 44100, {}), ppComponent);
        }
        return g_VemoFactoryHelper.CreateExternalComponent(pContext, name, ppComponent);
    });
    Set(L"In_SampleRate", 48000);
    ASSERT_EQ(input->OnAudioExtraData(kAac, 0, 22050, 2, 3, Buffer({0x13, 0x90})), VEMO_OK);
    constexpr int kPackets = 20;
    for (int i = 0; i < kPackets; ++i) {
        ASSERT_EQ(input->OnAudioData(Buffer({1, 2, 3})), VEMO_OK);
    }
    // 1024 samples at 22050 Hz, then 2048 at 44100 Hz a packet: 46.4 ms each.
    const int64_t expected = int64_t{kPackets} * 1024 * 48000 / 22050;
    const auto buffers = Collect(expected - 256);
    std::vector<double> left;
    int64_t total = 0;
    for (auto& pBuffer : buffers) {
        ASSERT_EQ(pBuffer->GetSampleRate(), 48000);
        ASSERT_EQ(pBuffer->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_S16);
        ASSERT_EQ(pBuffer->GetChannelCount(), 2);
        total += pBuffer->GetSampleCount();
        mictest::AppendChannel(pBuffer.GetPtr(), 0, left);
    }
    EXPECT_NEAR(total, expected, 256);
    ASSERT_GT(left.size(), 4096u);
    EXPECT_NEAR(mictest::ToneFrequency(std::vector<double>(left.begin() + 2048, left.end()), 48000), 440, 3);
    EXPECT_TRUE(trace.Contains("Decoded format changed to rate 44100")) << trace.Log();
}

TEST_F(AudioInputTest, SupportedCodecsComeFromTheDecodersList) {
    nerin::NerinAudioCodecEntry entry;
    std::vector<std::tuple<int32_t, int32_t, uint32_t>> rows;
    for (uint32_t i = 0; input->GetCodecConfig(&entry, i) == VEMO_OK; ++i) {
        rows.emplace_back(entry.config.codec, entry.config.sampleRate, entry.flags);
    }
    const uint32_t supported = nerin::NERIN_SUPPORTED_CODEC;
    EXPECT_EQ(rows, (std::vector<std::tuple<int32_t, int32_t, uint32_t>>{
                        {1, 0, supported}, {2, 48000, supported}, {3, 0, supported}}));
    EXPECT_EQ(input->GetCodecConfig(&entry, 3), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(input->GetCodecConfig(nullptr, 0), VEMO_INVALID_POINTER);
}

TEST_F(AudioInputTest, ADecoderListingNoCodecsYieldsAacAloneAndBadEntriesAreSkipped) {
    using Codec = mictest::ScriptedDecoder::Codec;
    struct Case {
        const char* what;
        std::vector<Codec> codecs;
        std::vector<std::tuple<int32_t, int32_t>> expected;
        const char* trace;
    };
    const Case cases[] = {
        {"empty list", {}, {{1, 0}}, nullptr},
        {"entries without id or rate, an unknown id",
         {{86018, 0, false, true}, {86076, 48000, true, false}, {12345, 0}, {3000, 0}},
         {{3, 0}},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        VemoInterfacePtr_T<NerinAudioInputImpl> own(new NerinAudioInputImpl());
        own->SetContext(runtime.Get());
        own->SetComponentFactory([&c](vemo::VemoContext* pContext, const wchar_t*, vemo::VemoComponent** ppComponent) {
            return vemo::VemoCreateAcquired(new mictest::ScriptedDecoder(pContext, 48000, 48000, c.codecs),
                                            ppComponent);
        });
        std::vector<std::tuple<int32_t, int32_t>> rows;
        nerin::NerinAudioCodecEntry entry;
        for (uint32_t i = 0; own->GetCodecConfig(&entry, i) == VEMO_OK; ++i) {
            rows.emplace_back(entry.config.codec, entry.config.sampleRate);
            EXPECT_EQ(entry.flags, nerin::NERIN_SUPPORTED_CODEC);
        }
        EXPECT_EQ(rows, c.expected);
        if (!c.codecs.empty()) {
            EXPECT_TRUE(trace.Contains("SUPPORTEDCODEC_ID absent.")) << trace.Log();
            EXPECT_TRUE(trace.Contains("SUPPORTEDCODEC_SAMPLERATE absent."));
            EXPECT_TRUE(trace.Contains("SUPPORTEDCODEC_ID is invalid."));
        }
    }
}

TEST_F(AudioInputTest, WithoutAContextNoDecoderIsMadeForTheCodecList) {
    TraceCapture trace;
    VemoInterfacePtr_T<NerinAudioInputImpl> own(new NerinAudioInputImpl());
    nerin::NerinAudioCodecEntry entry;
    EXPECT_NE(own->GetCodecConfig(&entry, 0), VEMO_OK);
    EXPECT_TRUE(trace.Contains("Couldn't create decoder for GetCodecConfig")) << trace.Log();
    EXPECT_NE(own->OnAudioExtraData(kPcm, 1, 48000, 2, 3, nullptr), VEMO_OK);
}

TEST_F(AudioInputTest, TheNegotiatedCodecsJoinTheDecodersOnes) {
    nerin::NerinAudioCodecEntry entry;
    ASSERT_EQ(input->GetCodecConfig(&entry, 0), VEMO_OK);
    tarn::CodecsDescription codecs;
    codecs.m_currentCodec = tarn::CodecConfigPtr(new tarn::AudioCodecConfig(86076, 48000));
    codecs.m_serverCodecs = {codecs.m_currentCodec};
    ASSERT_EQ(input->SetCodecs(&codecs), VEMO_OK);
    ASSERT_EQ(input->GetCodecConfig(&entry, 1), VEMO_OK);
    EXPECT_EQ(entry.config.codec, 2);
    EXPECT_EQ(entry.flags, nerin::NERIN_SUPPORTED_CODEC | nerin::NERIN_CURRENTLY_CHOSEN_CODEC | 1u);
}

}  // namespace
