#include "AudioPipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeMediaRuntime.h"
#include "TraceCapture.h"
#include "VemoPropertyStorage.h"
#include "VemoPropertyStorageImpl.h"

using tarn::AudioPipeline;
using vemo::VemoInterfacePtr_T;

namespace {

// A component whose properties are a plain bag and whose work is scripted.
class FakeComponent : public vemo::VemoInterfaceBase, public vemo::VemoPropertyStorageImpl<vemo::VemoComponent> {
public:
    enum class Kind { Capture, Converter, Encoder };

    static FakeComponent* Make(Kind kind) {
        auto* p = new vemo::VemoInterfaceMultiImpl<FakeComponent, vemo::VemoComponent, Kind>(kind);
        p->Acquire();
        return p;
    }

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (iid == vemo::VemoComponent::IID() || iid == vemo::VemoPropertyStorageEx::IID()) {
            *ppInterface = static_cast<vemo::VemoComponent*>(this);
            Acquire();
            return VEMO_OK;
        }
        return QueryOwnInterface(iid, ppInterface);
    }
    size_t GetPropertiesInfoCount() override { return 0; }
    VEMO_RESULT GetPropertyInfo(const wchar_t*, const vemo::VemoPropertyInfo**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT GetPropertyInfo(size_t, const vemo::VemoPropertyInfo**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT ValidateProperty(const wchar_t*, const vemo::VemoVariant&, vemo::VemoVariant*) override {
        return VEMO_NOT_IMPLEMENTED;
    }

    int64_t Int(const wchar_t* name, int64_t fallback = -1) {
        std::lock_guard<std::mutex> lock(m_Lock);
        int64_t value = fallback;
        vemo::GetProperty(this, name, &value);
        return value;
    }
    bool Has(const wchar_t* name) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return HasProperty(name);
    }
    void Set(const wchar_t* name, int64_t value) {
        std::lock_guard<std::mutex> lock(m_Lock);
        vemo::SetProperty(this, name, value);
    }

    VEMO_RESULT Init(vemo::VEMO_SURFACE_FORMAT, int32_t, int32_t) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++inits;
        if (failInit) {
            return VEMO_FAIL;
        }
        if (m_Kind == Kind::Encoder) {
            const bool opus = Get(VEMO_AUDIO_ENCODER_CODEC_ID, 0) == vemo::VEMO_AUDIO_CODEC_OPUS;
            Default(VEMO_AUDIO_IN_SAMPLE_RATE, opus ? 48000 : 44100);
            Default(VEMO_AUDIO_IN_CHANNELS, Get(VEMO_AUDIO_OUT_CHANNELS, 2));
            Default(VEMO_AUDIO_IN_CHANNEL_LAYOUT, Get(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, 3));
            Default(VEMO_AUDIO_IN_SAMPLE_FORMAT, vemo::VEMO_AUDIO_FORMAT_FLTP);
            Default(VEMO_AUDIO_IN_BLOCK_ALIGN, 4 * Get(VEMO_AUDIO_IN_CHANNELS, 2));
            if (withExtraData) {
                VemoInterfacePtr_T<vemo::VemoBuffer> pExtra;
                pExtra.Attach(fakes::FakeBuffer::Make(2));
                vemo::SetProperty(this, VEMO_AUDIO_OUT_EXTRADATA, static_cast<vemo::VemoInterface*>(pExtra.GetPtr()));
            }
        }
        return VEMO_OK;
    }
    VEMO_RESULT ReInit(int32_t, int32_t) override { return VEMO_OK; }
    VEMO_RESULT Terminate() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++terminates;
        m_Outputs.clear();
        return VEMO_OK;
    }
    VEMO_RESULT Drain() override { return VEMO_OK; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT SubmitInput(vemo::VemoData* pData) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++submitted;
        if (m_Kind == Kind::Converter && !neverOutputs) {
            auto pIn = VemoInterfacePtr_T<vemo::VemoAudioBuffer>::QueryFrom(pData);
            VemoInterfacePtr_T<vemo::VemoData> pOut;
            pOut.Attach(fakes::FakeAudioBuffer::Make(static_cast<vemo::VEMO_AUDIO_FORMAT>(Get(VEMO_AUDIO_OUT_SAMPLE_FORMAT, 8)),
                                                     pIn->GetSampleCount(), static_cast<int32_t>(Get(VEMO_AUDIO_OUT_SAMPLE_RATE, 1)),
                                                     static_cast<int32_t>(Get(VEMO_AUDIO_OUT_CHANNELS, 1))));
            pOut->SetPts(pData->GetPts());
            m_Outputs.push_back({VEMO_OK, pOut});
        } else if (m_Kind == Kind::Encoder) {
            VemoInterfacePtr_T<vemo::VemoData> pOut;
            pOut.Attach(fakes::FakeBuffer::Make(10));
            pOut->SetPts(pData->GetPts());
            m_Outputs.push_back({VEMO_OK, pOut});
        }
        return VEMO_OK;
    }
    VEMO_RESULT QueryOutput(vemo::VemoData** ppData) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        *ppData = nullptr;
        if (m_Kind == Kind::Capture && m_Outputs.empty() && endless) {
            VemoInterfacePtr_T<vemo::VemoData> pOut;
            pOut.Attach(fakes::FakeAudioBuffer::Make(vemo::VEMO_AUDIO_FORMAT_FLT, 480, 48000, 2));
            pOut->SetPts(++m_Pts);
            *ppData = pOut.Detach();
            return VEMO_OK;
        }
        if (m_Outputs.empty()) {
            return VEMO_REPEAT;
        }
        auto [result, pData] = m_Outputs.front();
        m_Outputs.pop_front();
        *ppData = pData.Detach();
        return result;
    }
    vemo::VemoContext* GetContext() override { return nullptr; }

    void Push(VEMO_RESULT result, vemo::VemoData* pData = nullptr) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Outputs.push_back({result, VemoInterfacePtr_T<vemo::VemoData>(pData)});
    }

    std::atomic<int> inits{0};
    std::atomic<int> terminates{0};
    std::atomic<int> submitted{0};
    bool failInit = false;
    bool withExtraData = true;
    bool neverOutputs = false;
    bool endless = true;

protected:
    explicit FakeComponent(Kind kind) : m_Kind(kind) {}
    ~FakeComponent() override = default;

private:
    int64_t Get(const wchar_t* name, int64_t fallback) {
        int64_t value = fallback;
        vemo::GetProperty(this, name, &value);
        return value;
    }
    void Default(const wchar_t* name, int64_t value) {
        if (!HasProperty(name)) {
            vemo::SetProperty(this, name, value);
        }
    }

    Kind m_Kind;
    std::mutex m_Lock;
    std::deque<std::pair<VEMO_RESULT, VemoInterfacePtr_T<vemo::VemoData>>> m_Outputs;
    int64_t m_Pts = 0;
};

class RecordingCallback final : public nerin::NerinAudioCallback {
public:
    VEMO_RESULT OnAudioExtraData(int32_t codecId, int32_t format, int32_t rate, int32_t channels, int32_t layout,
                                 vemo::VemoBuffer* pExtraData) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        events.push_back("extra");
        header = {codecId, format, rate, channels, layout};
        extraSize = pExtraData != nullptr ? pExtraData->GetSize() : 0;
        return VEMO_OK;
    }
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        events.push_back("data");
        lastSize = pBuffer->GetSize();
        return VEMO_OK;
    }
    size_t DataCount() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return static_cast<size_t>(std::count(events.begin(), events.end(), "data"));
    }
    bool WaitForData(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (DataCount() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return events;
    }

    std::vector<int32_t> header;
    size_t extraSize = 0;
    size_t lastSize = 0;

private:
    std::mutex m_Lock;
    std::vector<std::string> events;
};

class AudioPipelineTest : public ::testing::Test {
protected:
    AudioPipelineTest() {
        capture.Attach(FakeComponent::Make(FakeComponent::Kind::Capture));
        converter.Attach(FakeComponent::Make(FakeComponent::Kind::Converter));
        encoder.Attach(FakeComponent::Make(FakeComponent::Kind::Encoder));
        capture->Set(L"AudioCaptureSampleRate", 48000);
        capture->Set(L"AudioCaptureChannelCount", 2);
        capture->Set(L"AudioCaptureChannelLayout", 3);
        capture->Set(L"AudioCaptureFormat", vemo::VEMO_AUDIO_FORMAT_FLT);
        AudioPipeline* pRaw = nullptr;
        EXPECT_EQ(AudioPipeline::Create(&pRaw), VEMO_OK);
        pipeline.Attach(pRaw);
        pipeline->SetCaptureFactory([this](vemo::VemoContext*, vemo::VemoComponent** pp) {
            ++captureMade;
            capture->Acquire();
            *pp = capture.GetPtr();
            return VEMO_OK;
        });
        pipeline->SetComponentFactory([this](vemo::VemoContext*, const wchar_t* name, vemo::VemoComponent** pp) {
            FakeComponent* p = std::wstring(name) == L"AudioConverterFFMPEG" ? converter.GetPtr()
                               : std::wstring(name) == L"AudioEncoderFFMPEG" ? encoder.GetPtr()
                                                                             : nullptr;
            if (p == nullptr) {
                return VEMO_NOT_FOUND;
            }
            p->Acquire();
            *pp = p;
            return VEMO_OK;
        });
        pipeline->SetContext(context);
        pipeline->AddCallback(&callback);
    }
    ~AudioPipelineTest() override {
        pipeline->Terminate();
        pipeline->RemoveCallback(&callback);
    }

    VEMO_RESULT Init(int64_t channels = 2, int64_t layout = 3, int64_t rate = 0, int32_t codec = 1) {
        nerin::NerinAudioRequest request;
        request.channels = channels;
        request.channelLayout = layout;
        request.sampleRate = rate;
        request.codec = codec;
        return static_cast<nerin::NerinCustomAudioOutput*>(pipeline.GetPtr())->Init(&request);
    }

    VemoInterfacePtr_T<fakes::FakeContext> context{new fakes::FakeContext()};
    VemoInterfacePtr_T<FakeComponent> capture;
    VemoInterfacePtr_T<FakeComponent> converter;
    VemoInterfacePtr_T<FakeComponent> encoder;
    VemoInterfacePtr_T<AudioPipeline> pipeline;
    RecordingCallback callback;
    int captureMade = 0;
};

TEST_F(AudioPipelineTest, ARequestMayLowerTheChannelCountButNeverRaiseIt) {
    struct Case {
        int64_t channels;
        int64_t layout;
        int64_t sourceChannels;
        int64_t expectedChannels;
        int64_t expectedLayout;
    };
    const Case cases[] = {
        {6, 0x3F, 2, 2, 3},   // more than the source: stays stereo
        {1, 0, 2, 2, 3},      // no layout: the source's
        {0, 4, 2, 2, 3},      // no channel count: the source's
        {1, 4, 2, 1, 4},      // fewer: taken
        {2, 3, 6, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << " of " << c.sourceChannels);
        capture->Set(L"AudioCaptureChannelCount", c.sourceChannels);
        capture->Set(L"AudioCaptureChannelLayout", c.sourceChannels == 6 ? 0x3F : 3);
        converter.Attach(FakeComponent::Make(FakeComponent::Kind::Converter));
        encoder.Attach(FakeComponent::Make(FakeComponent::Kind::Encoder));
        ASSERT_EQ(Init(c.channels, c.layout), VEMO_OK);
        EXPECT_EQ(encoder->Int(VEMO_AUDIO_OUT_CHANNELS), c.expectedChannels);
        EXPECT_EQ(encoder->Int(VEMO_AUDIO_OUT_CHANNEL_LAYOUT), c.expectedLayout);
        EXPECT_EQ(converter->Int(VEMO_AUDIO_IN_CHANNELS), c.sourceChannels);
        EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_CHANNELS), c.expectedChannels);
        pipeline->Terminate();
    }
}

TEST_F(AudioPipelineTest, CodecNumberPicksTheEncoderAndTheConverterFollowsWhatTheEncoderTakes) {
    struct Case {
        int32_t number;
        int64_t codecId;
        int64_t rate;
        bool unknown;
    };
    const Case cases[] = {
        {2, 86076, 48000, false}, {1, 86018, 44100, false}, {0, 86018, 44100, false}, {9, 86018, 44100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        converter.Attach(FakeComponent::Make(FakeComponent::Kind::Converter));
        encoder.Attach(FakeComponent::Make(FakeComponent::Kind::Encoder));
        TraceCapture trace;
        ASSERT_EQ(Init(2, 3, 0, c.number), VEMO_OK);
        EXPECT_EQ(encoder->Int(VEMO_AUDIO_ENCODER_CODEC_ID), c.codecId);
        EXPECT_EQ(encoder->Int(VEMO_AUDIO_OUT_BIT_RATE), 128000);
        // Read back from the encoder, not from the request.
        EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_SAMPLE_RATE), c.rate);
        EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_SAMPLE_FORMAT), vemo::VEMO_AUDIO_FORMAT_FLTP);
        EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_BLOCK_ALIGN), 8);
        EXPECT_EQ(converter->Int(VEMO_AUDIO_IN_SAMPLE_FORMAT), vemo::VEMO_AUDIO_FORMAT_FLT);
        EXPECT_EQ(trace.Contains("is not in the codec table"), c.unknown);
        ASSERT_EQ(callback.header.size(), 5u);
        EXPECT_EQ(callback.header[0], c.codecId);
        EXPECT_EQ(callback.header[2], c.rate);
        pipeline->Terminate();
    }
    converter.Attach(FakeComponent::Make(FakeComponent::Kind::Converter));
    encoder.Attach(FakeComponent::Make(FakeComponent::Kind::Encoder));
    ASSERT_EQ(Init(2, 3, 24000, 2), VEMO_OK);
    EXPECT_EQ(encoder->Int(VEMO_AUDIO_IN_SAMPLE_RATE), 24000);
    EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_SAMPLE_RATE), 24000);
}

TEST_F(AudioPipelineTest, NothingReachesOnAudioDataBeforeEnableOutputAndTheHeaderComesFirst) {
    ASSERT_EQ(Init(), VEMO_OK);
    EXPECT_TRUE(pipeline->ThreadsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(callback.DataCount(), 0u);
    pipeline->EnableOutput();
    ASSERT_TRUE(callback.WaitForData(5));
    const std::vector<std::string> events = callback.Events();
    EXPECT_EQ(events.front(), "extra");
    EXPECT_EQ(std::count(events.begin(), events.end(), "extra"), 1);
    EXPECT_EQ(callback.extraSize, 2u);

    // Output is off again after the next Init.
    ASSERT_EQ(Init(), VEMO_OK);
    const size_t before = callback.DataCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(callback.DataCount(), before);
}

TEST_F(AudioPipelineTest, MuteDropsAudioWhileTheThreadsStayAlive) {
    ASSERT_EQ(Init(), VEMO_OK);
    pipeline->EnableOutput();
    ASSERT_TRUE(callback.WaitForData(1));
    vemo::SetProperty(static_cast<nerin::NerinAudioOutput*>(pipeline.GetPtr()), L"In_Mute", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // what was in flight goes out
    const size_t muted = callback.DataCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(callback.DataCount(), muted);
    EXPECT_TRUE(pipeline->ThreadsRunning());
    vemo::SetProperty(static_cast<nerin::NerinAudioOutput*>(pipeline.GetPtr()), L"In_Mute", false);
    EXPECT_TRUE(callback.WaitForData(muted + 3));
}

TEST_F(AudioPipelineTest, CaptureModeNoneBuildsNothingAndOtherModesAreRefused) {
    pipeline->SetCaptureMode(AudioPipeline::kCaptureNone);
    ASSERT_EQ(Init(), VEMO_OK);
    EXPECT_EQ(captureMade, 0);
    EXPECT_EQ(encoder->inits, 0);
    EXPECT_FALSE(pipeline->ThreadsRunning());
    pipeline->SetCaptureMode(7);
    TraceCapture trace;
    EXPECT_EQ(Init(), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("Audio capture mode unsupported: 7"));
}

TEST_F(AudioPipelineTest, AnEncoderWithoutExtraDataInitializesWithoutThreadsOrAudio) {
    encoder->withExtraData = false;
    ASSERT_EQ(Init(), VEMO_OK);
    EXPECT_TRUE(pipeline->IsInitialized());
    EXPECT_FALSE(pipeline->ThreadsRunning());
    EXPECT_TRUE(callback.Events().empty());
}

TEST_F(AudioPipelineTest, TerminateIsQuietWhenIdleAndTearsDownWhatAFailedInitLeft) {
    {
        TraceCapture trace;
        EXPECT_EQ(pipeline->Terminate(), VEMO_OK);
        EXPECT_FALSE(trace.Contains("Terminate() start"));
    }
    encoder->failInit = true;
    {
        TraceCapture trace;
        EXPECT_EQ(Init(), VEMO_FAIL);
        EXPECT_TRUE(trace.Contains("m_pAudioEncoder->Init() failed"));
    }
    EXPECT_FALSE(pipeline->IsInitialized());
    EXPECT_EQ(pipeline->Terminate(), VEMO_OK);
    EXPECT_EQ(capture->terminates, 1);
    EXPECT_EQ(converter->terminates, 1);
    EXPECT_EQ(encoder->terminates, 1);
    EXPECT_EQ(pipeline->Terminate(), VEMO_OK);
    EXPECT_EQ(encoder->terminates, 1);
}

TEST_F(AudioPipelineTest, TerminateIsPromptWithAConverterThatNeverAnswers) {
    converter->neverOutputs = true;
    ASSERT_EQ(Init(), VEMO_OK);
    pipeline->EnableOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pipeline->Terminate(), VEMO_OK);
    // Bounded by the converter's poll bound and the queue wait, not by the converter.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(callback.DataCount(), 0u);
}

TEST_F(AudioPipelineTest, CaptureFormatChangeReinitializesTheConverterInputSideOnly) {
    capture->endless = false;
    ASSERT_EQ(Init(), VEMO_OK);
    const int64_t outRate = converter->Int(VEMO_AUDIO_OUT_SAMPLE_RATE);
    capture->Set(L"AudioCaptureSampleRate", 44100);
    capture->Set(L"AudioCaptureChannelCount", 1);
    TraceCapture trace;
    capture->Push(VEMO_FORMAT_CHANGED);
    ASSERT_TRUE(trace.WaitFor("Audio converter Init completed with result=0"));
    EXPECT_EQ(converter->Int(VEMO_AUDIO_IN_SAMPLE_RATE), 44100);
    EXPECT_EQ(converter->Int(VEMO_AUDIO_IN_CHANNELS), 1);
    EXPECT_EQ(converter->Int(VEMO_AUDIO_OUT_SAMPLE_RATE), outRate);
    EXPECT_EQ(converter->inits, 2);
}

TEST_F(AudioPipelineTest, SupportedCodecsAreAacThenOpus) {
    auto pSource = VemoInterfacePtr_T<tarn::AudioCodecSource>::QueryFrom(
        static_cast<nerin::NerinAudioOutput*>(pipeline.GetPtr()));
    ASSERT_TRUE(pSource);
    tarn::AudioCodecRecord record;
    ASSERT_EQ(pSource->GetSupportedCodec(&record, 0), VEMO_OK);
    EXPECT_EQ(record.codec, 1);
    EXPECT_EQ(record.sampleRate, 44100);
    ASSERT_EQ(pSource->GetSupportedCodec(&record, 1), VEMO_OK);
    EXPECT_EQ(record.codec, 2);
    EXPECT_EQ(record.sampleRate, 48000);
    EXPECT_EQ(pSource->GetSupportedCodec(&record, 2), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(pSource->GetSupportedCodec(nullptr, 0), VEMO_INVALID_ARG);

    void* pFace = nullptr;
    EXPECT_EQ(pipeline->QueryInterface(vemo::VemoGuid{0x12345678, 0, 0, {}}, &pFace), VEMO_NO_INTERFACE);
    ASSERT_EQ(pipeline->QueryInterface(nerin::NerinCustomAudioOutput::IID(), &pFace), VEMO_OK);
    static_cast<nerin::NerinCustomAudioOutput*>(pFace)->Release();
}

TEST_F(AudioPipelineTest, CallbacksAreAddedOnceAndRemovedOnce) {
    RecordingCallback other;
    EXPECT_EQ(pipeline->AddCallback(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(pipeline->AddCallback(&callback), VEMO_ALREADY_INITIALIZED);
    EXPECT_EQ(pipeline->RemoveCallback(&other), VEMO_NOT_FOUND);
    EXPECT_EQ(pipeline->RemoveCallback(nullptr), VEMO_INVALID_ARG);
}

}  // namespace
