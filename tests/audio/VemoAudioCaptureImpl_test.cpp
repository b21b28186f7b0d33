#include "VemoAudioCaptureImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FakeMediaRuntime.h"
#include "SyntheticAudioEndpointBackend.h"
#include "TraceCapture.h"
#include "VemoPropertyStorage.h"

using vemo::AudioMixFormat;
using vemo::SyntheticAudioEndpointBackend;
using vemo::VemoAudioCaptureImpl;
using vemo::VemoInterfacePtr_T;

namespace {

constexpr int64_t kMs = 10'000;
constexpr int64_t kStart = 1000 * 1000 * kMs;  // 1000 s: a base of 0 would be minutes of silence

class AudioCaptureTest : public ::testing::Test {
protected:
    AudioCaptureTest() {
        backend->AddRenderEndpoint(L"speakers", L"Speakers", AudioMixFormat::Float32(48000, 2, 0x3));
        backend->AddRenderEndpoint(L"headphones", L"Headphones", AudioMixFormat::Float32(44100, 2, 0));
        backend->AddCaptureEndpoint(L"quad", L"Quad Mic", AudioMixFormat::Float32(48000, 4, 0));
        EXPECT_EQ(VemoAudioCaptureImpl::Create(context, backend, &component), VEMO_OK);
        vemo::SetProperty(component.GetPtr(), L"CurrentTimeInterface", static_cast<vemo::VemoInterface*>(time.GetPtr()));
    }
    ~AudioCaptureTest() override {
        if (component) {
            component->Terminate();
        }
    }

    void Loopback() { vemo::SetProperty(component.GetPtr(), L"AudioCaptureSource", false); }

    int64_t Int(const wchar_t* name) {
        int64_t value = -12345;
        vemo::GetProperty(component.GetPtr(), name, &value);
        return value;
    }

    // The next buffer, waiting at most 5 s; the result of the last query.
    VEMO_RESULT Next(VemoInterfacePtr_T<vemo::VemoAudioBuffer>& buffer, VEMO_RESULT until = VEMO_OK) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            vemo::VemoData* pData = nullptr;
            const VEMO_RESULT result = component->QueryOutput(&pData);
            if (result == until || std::chrono::steady_clock::now() > deadline) {
                if (pData != nullptr) {
                    buffer.Attach(static_cast<vemo::VemoAudioBuffer*>(pData));
                }
                return result;
            }
            if (pData != nullptr) {
                pData->Release();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    vemo::ManualAudioClock clock{kStart};
    std::shared_ptr<SyntheticAudioEndpointBackend> backend = std::make_shared<SyntheticAudioEndpointBackend>(clock);
    VemoInterfacePtr_T<fakes::FakeContext> context{new fakes::FakeContext()};
    VemoInterfacePtr_T<fakes::ManualCurrentTime> time{new fakes::ManualCurrentTime(clock)};
    VemoInterfacePtr_T<vemo::VemoComponent> component;
};

TEST_F(AudioCaptureTest, InitPublishesTheEndpointFormat) {
    Loopback();
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    EXPECT_EQ(Int(L"AudioCaptureCodec"), 65557);
    EXPECT_EQ(Int(L"AudioCaptureSampleRate"), 48000);
    EXPECT_EQ(Int(L"AudioCaptureBitRate"), 48000 * 8 * 8);
    EXPECT_EQ(Int(L"AudioCaptureSampleCount"), 2400);
    EXPECT_EQ(Int(L"AudioCaptureChannelCount"), 2);
    EXPECT_EQ(Int(L"AudioCaptureChannelLayout"), 3);
    EXPECT_EQ(Int(L"AudioCaptureFormat"), vemo::VEMO_AUDIO_FORMAT_FLT);
    EXPECT_EQ(Int(L"AudioCaptureBlockAlign"), 8);
    EXPECT_EQ(Int(L"AudioCaptureDeviceCount"), 1);
    EXPECT_EQ(vemo::GetPropertyWString(component.GetPtr(), L"AudioCaptureDeviceName"), L"Quad Mic");
}

TEST_F(AudioCaptureTest, QuietLoopbackGivesSilenceSizedByTheClockFromInitOn) {
    Loopback();
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    int64_t expectedPts = kStart;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
        ASSERT_EQ(Next(pBuffer), VEMO_OK);
        // Each poll finds no packet twice, sleeping 20 ms on the clock each time.
        EXPECT_EQ(pBuffer->GetSampleCount(), 1920);
        EXPECT_EQ(pBuffer->GetDuration(), 40 * kMs);
        expectedPts += 40 * kMs;
        EXPECT_EQ(pBuffer->GetPts(), expectedPts);
        EXPECT_EQ(pBuffer->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_FLT);
        EXPECT_EQ(pBuffer->GetChannelLayout(), 3);
        const auto* pBytes = static_cast<const uint8_t*>(pBuffer->GetNative());
        EXPECT_EQ(std::count(pBytes, pBytes + pBuffer->GetSize(), 0), static_cast<long>(pBuffer->GetSize()));
    }
}

TEST_F(AudioCaptureTest, FourChannelCaptureComesOutTransformed) {
    const float frame[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    SyntheticAudioEndpointBackend::Packet packet;
    packet.frames = 2;
    packet.data.resize(32);
    std::memcpy(packet.data.data(), frame, 16);
    std::memcpy(packet.data.data() + 16, frame, 16);
    backend->QueuePacket(L"quad", packet);
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    EXPECT_EQ(Int(L"AudioCaptureChannelLayout"), 0x33);
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    ASSERT_EQ(Next(pBuffer), VEMO_OK);
    ASSERT_EQ(pBuffer->GetSampleCount(), 2);
    const float* pOut = static_cast<const float*>(pBuffer->GetNative());
    const float expected[8] = {15, -9, -5, 3, 15, -9, -5, 3};
    EXPECT_TRUE(std::equal(pOut, pOut + 8, expected));
}

TEST_F(AudioCaptureTest, SampleFormatFollowsTheFormatTag) {
    using Sub = AudioMixFormat::SubFormat;
    struct Case {
        uint16_t tag;
        Sub sub;
        uint16_t bits;
        int32_t expected;
    };
    const Case cases[] = {
        {1, Sub::None, 8, 0},          {1, Sub::None, 16, 1},        {1, Sub::None, 32, 2},
        {1, Sub::None, 24, -1},        {3, Sub::None, 32, 3},        {0xFFFE, Sub::IeeeFloat, 32, 3},
        {0xFFFE, Sub::Pcm, 16, 1},     {0xFFFE, Sub::Pcm, 24, -1},   {0xFFFE, Sub::Other, 32, -1},
        {2, Sub::None, 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tag << " " << static_cast<int>(c.sub) << " " << c.bits);
        AudioMixFormat format;
        format.formatTag = c.tag;
        format.subFormat = c.sub;
        format.bitsPerSample = c.bits;
        EXPECT_EQ(VemoAudioCaptureImpl::SampleFormatOf(format), c.expected);
    }
}

TEST_F(AudioCaptureTest, BuffersAreSizedByTheBlockAlignAndLabelledInterleaved) {
    AudioMixFormat pcm = AudioMixFormat::Float32(16000, 1, 0x4);
    pcm.subFormat = AudioMixFormat::SubFormat::Pcm;
    pcm.bitsPerSample = 16;
    pcm.validBitsPerSample = 16;
    pcm.blockAlign = 2;
    pcm.avgBytesPerSec = 32000;
    backend->RemoveEndpoint(L"quad");
    backend->AddCaptureEndpoint(L"mono", L"Mono Mic", pcm);
    backend->QueuePacket(L"mono", {160, 0, std::vector<uint8_t>(320, 0x11), -1});
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    EXPECT_EQ(Int(L"AudioCaptureFormat"), vemo::VEMO_AUDIO_FORMAT_S16);
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    ASSERT_EQ(Next(pBuffer), VEMO_OK);
    EXPECT_EQ(pBuffer->GetSampleFormat(), vemo::VEMO_AUDIO_FORMAT_S16);
    EXPECT_EQ(pBuffer->GetSize(), 320u);
    EXPECT_EQ(static_cast<const uint8_t*>(pBuffer->GetNative())[319], 0x11);
}

TEST_F(AudioCaptureTest, EmptyQueueAnswersRepeatAtOnce) {
    backend->SetFailure(SyntheticAudioEndpointBackend::Call::GetNextPacketSize, vemo::kAudioFail);
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    for (int i = 0; i < 3; ++i) {
        vemo::VemoData* pData = nullptr;
        EXPECT_EQ(component->QueryOutput(&pData), VEMO_REPEAT);
        EXPECT_EQ(pData, nullptr);
    }
}

TEST_F(AudioCaptureTest, LostEndpointAnswersFormatChangedOnceThenAudioOfTheNewOne) {
    Loopback();
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    ASSERT_EQ(Next(pBuffer), VEMO_OK);
    backend->SetDefaultRenderEndpoint(L"headphones");
    // The polling thread's own sleeps carry the clock past the settle time.
    ASSERT_EQ(Next(pBuffer, VEMO_FORMAT_CHANGED), VEMO_FORMAT_CHANGED);
    EXPECT_EQ(Int(L"AudioCaptureSampleRate"), 44100);
    EXPECT_EQ(Int(L"AudioCaptureChannelLayout"), 3);  // the default for two channels
    pBuffer.Reset();
    vemo::VemoData* pData = nullptr;
    VEMO_RESULT result = VEMO_REPEAT;
    while (result == VEMO_REPEAT) {
        result = component->QueryOutput(&pData);
    }
    ASSERT_EQ(result, VEMO_OK);
    pBuffer.Attach(static_cast<vemo::VemoAudioBuffer*>(pData));
    EXPECT_EQ(pBuffer->GetSampleRate(), 44100);
}

TEST_F(AudioCaptureTest, FailedReOpenAfterLossIsRetriedEvery500Ms) {
    Loopback();
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    backend->SetFailure(SyntheticAudioEndpointBackend::Call::GetNextPacketSize, vemo::kAudioDeviceInvalidated);
    backend->SetFailure(SyntheticAudioEndpointBackend::Call::Activate, vemo::kAudioFail);
    TraceCapture trace;
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    VEMO_RESULT result = VEMO_REPEAT;
    while (result == VEMO_REPEAT && std::chrono::steady_clock::now() < deadline) {
        vemo::VemoData* pData = nullptr;
        result = component->QueryOutput(&pData);
        if (pData != nullptr) {
            pData->Release();
            result = VEMO_REPEAT;
        }
    }
    EXPECT_EQ(result, VEMO_FAIL);  // the first re-open, failed
    EXPECT_EQ(trace.Count("Audio stream Init() failed"), 1u);
    for (int i = 0; i < 20; ++i) {
        vemo::VemoData* pData = nullptr;
        EXPECT_EQ(component->QueryOutput(&pData), VEMO_REPEAT);
    }
    EXPECT_EQ(trace.Count("Audio stream Init() failed"), 1u);
    clock.Advance(500 * kMs);
    backend->SetFailure(SyntheticAudioEndpointBackend::Call::GetNextPacketSize, vemo::kAudioOk);
    backend->SetFailure(SyntheticAudioEndpointBackend::Call::Activate, vemo::kAudioOk);
    vemo::VemoData* pData = nullptr;
    EXPECT_EQ(component->QueryOutput(&pData), VEMO_FORMAT_CHANGED);
    EXPECT_EQ(Next(pBuffer), VEMO_OK);
}

TEST_F(AudioCaptureTest, DeviceCountIsClampedToItsRange) {
    for (int i = 0; i < 11; ++i) {
        backend->AddCaptureEndpoint(L"mic" + std::to_wstring(i), L"Mic " + std::to_wstring(i),
                                    AudioMixFormat::Float32(48000, 2, 0x3));
    }
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    EXPECT_EQ(Int(L"AudioCaptureDeviceCount"), 8);
}

TEST_F(AudioCaptureTest, InitFailuresAreTracedAndTerminateIsSafeInEveryState) {
    EXPECT_EQ(component->Terminate(), VEMO_OK);  // never initialized
    vemo::SetProperty(component.GetPtr(), L"AudioCaptureDeviceActive", int64_t{5});
    {
        TraceCapture trace;
        EXPECT_NE(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
        EXPECT_TRUE(trace.Contains("activeDevice check failed"));
        EXPECT_TRUE(trace.Contains("Audio stream Init() failed"));
    }
    EXPECT_EQ(component->Terminate(), VEMO_OK);
    EXPECT_EQ(backend->OpenClientCount(), 0);
    vemo::SetProperty(component.GetPtr(), L"AudioCaptureDeviceActive", int64_t{0});
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    {
        TraceCapture trace;
        EXPECT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_ALREADY_INITIALIZED);
        EXPECT_TRUE(trace.Contains("Audio stream already initialized"));
    }
    EXPECT_EQ(component->Terminate(), VEMO_OK);
    EXPECT_EQ(component->Terminate(), VEMO_OK);
    EXPECT_EQ(backend->OpenClientCount(), 0);
    EXPECT_EQ(component->SubmitInput(nullptr), VEMO_NOT_IMPLEMENTED);
}

TEST_F(AudioCaptureTest, FlushRestartsTheTimeLineAtNow) {
    Loopback();
    ASSERT_EQ(component->Init(vemo::VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
    ASSERT_EQ(Next(pBuffer), VEMO_OK);
    clock.Advance(400 * kMs);  // a stall that would otherwise be filled
    component->Flush();
    const int64_t flushedAt = clock.Now();
    ASSERT_EQ(Next(pBuffer), VEMO_OK);
    // One buffer of a poll in flight may precede the new time line; then it holds.
    if (pBuffer->GetPts() < flushedAt) {
        ASSERT_EQ(Next(pBuffer), VEMO_OK);
    }
    EXPECT_LE(pBuffer->GetDuration(), 80 * kMs);
}

}  // namespace
