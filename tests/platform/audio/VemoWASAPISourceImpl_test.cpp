#include "VemoWASAPISourceImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "SyntheticAudioEndpointBackend.h"
#include "TraceCapture.h"

using vemo::AudioMixFormat;
using vemo::ManualAudioClock;
using vemo::SyntheticAudioEndpointBackend;
using vemo::VemoWASAPISourceImpl;

namespace {

constexpr int64_t kMs = 10'000;

// Two render endpoints (the first the default) and two capture endpoints on
// a clock that moves only when the source sleeps or the test says so.
class WASAPISourceTest : public ::testing::Test {
protected:
    WASAPISourceTest() {
        backend->AddRenderEndpoint(L"speakers", L"Speakers", AudioMixFormat::Float32(48000, 2, 0x3));
        backend->AddRenderEndpoint(L"headphones", L"Headphones", AudioMixFormat::Float32(44100, 2, 0x3));
        backend->AddCaptureEndpoint(L"mic-a", L"Microphone A", AudioMixFormat::Float32(16000, 1, 0x4));
        backend->AddCaptureEndpoint(L"mic-b", L"Microphone B", AudioMixFormat::Float32(48000, 2, 0x3));
    }

    struct Captured {
        VEMO_RESULT result;
        uint8_t* pData;
        uint32_t frames;
        int64_t position;
        bool discontinuity;
    };
    Captured Capture() {
        Captured c{};
        c.result = source.CaptureOnePacket(&c.pData, &c.frames, &c.position, &c.discontinuity);
        return c;
    }

    ManualAudioClock clock{1000 * kMs};
    std::shared_ptr<SyntheticAudioEndpointBackend> backend = std::make_shared<SyntheticAudioEndpointBackend>(clock);
    VemoWASAPISourceImpl source{backend};
};

TEST_F(WASAPISourceTest, LoopbackOpensTheDefaultRenderEndpointWithASilenceRendererAndAWatch) {
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    EXPECT_TRUE(source.IsOpen());
    EXPECT_EQ(source.GetMixFormat(), AudioMixFormat::Float32(48000, 2, 0x3));
    EXPECT_EQ(source.GetBufferFrameCount(), 2400u);  // 50 ms at 48 kHz
    EXPECT_EQ(backend->OpenClientCount(), 2);        // capture and silence
    EXPECT_EQ(backend->NotificationClientCount(), 1);

    clock.Advance(10 * kMs);
    Capture();
    EXPECT_GT(backend->RenderedSilenceFrames(), 0u);

    source.Terminate();
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(backend->OpenClientCount(), 0);
    EXPECT_EQ(backend->NotificationClientCount(), 0);
    EXPECT_EQ(Capture().result, VEMO_NOT_INITIALIZED);
}

TEST_F(WASAPISourceTest, CaptureEndpointIsChosenByIndexAmongTheActiveOnes) {
    ASSERT_EQ(source.OpenCaptureEndpoint(1, VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    EXPECT_EQ(source.GetMixFormat(), AudioMixFormat::Float32(48000, 2, 0x3));
    EXPECT_EQ(backend->OpenClientCount(), 1);  // no silence renderer for a capture endpoint
    source.Terminate();

    backend->RemoveEndpoint(L"mic-a");
    ASSERT_EQ(source.OpenCaptureEndpoint(0, VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    EXPECT_EQ(source.GetMixFormat().channels, 2);
}

TEST_F(WASAPISourceTest, CaptureEndpointIndexOutsideTheCountFails) {
    for (int64_t index : {int64_t{2}, int64_t{-1}, int64_t{1024}}) {
        SCOPED_TRACE(index);
        TraceCapture trace;
        EXPECT_EQ(source.OpenCaptureEndpoint(index, VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_FAIL);
        EXPECT_TRUE(trace.Contains("activeDevice check failed"));
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(backend->OpenClientCount(), 0);
    }
}

TEST_F(WASAPISourceTest, EndpointNamesAreTheCaptureEndpointsFriendlyNames) {
    std::vector<std::wstring> names;
    ASSERT_EQ(source.GetCaptureEndpointNames(&names), VEMO_OK);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Microphone A", L"Microphone B"}));
}

TEST_F(WASAPISourceTest, UnsupportedMixFormatTakesTheClosestMatch) {
    const AudioMixFormat closest = AudioMixFormat::Float32(48000, 2, 0x3);
    AudioMixFormat pcm = closest;
    pcm.subFormat = AudioMixFormat::SubFormat::Pcm;
    pcm.bitsPerSample = 16;
    pcm.blockAlign = 4;
    backend->SetMixFormat(L"speakers", pcm);
    backend->SetSupportedFormat(L"speakers", closest);
    TraceCapture trace;
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    EXPECT_EQ(source.GetMixFormat(), closest);
    EXPECT_TRUE(trace.Contains("is not supported, using closest match"));
}

TEST_F(WASAPISourceTest, OpenFailuresAreTracedWithTheStatusAndLeaveNothingOpen) {
    using Call = SyntheticAudioEndpointBackend::Call;
    struct Case {
        Call call;
        const char* text;
    };
    const Case cases[] = {
        {Call::CreateEnumerator, "CoCreateInstance() failed, hr=0x80004005"},
        {Call::GetDefaultRenderEndpoint, "GetDefaultAudioEndpoint() failed, hr=0x80004005"},
        {Call::Activate, "Activate() failed, hr=0x80004005"},
        {Call::GetMixFormat, "GetMixFormat() failed, hr=0x80004005"},
        {Call::IsFormatSupported, "IsFormatSupported() failed, hr=0x80004005"},
        {Call::Initialize, "Initialize() failed, hr=0x80004005, duration=500000"},
        {Call::Start, "Start() failed, hr=0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        backend->SetFailure(c.call, vemo::kAudioFail);
        TraceCapture trace;
        EXPECT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_FAIL);
        EXPECT_TRUE(trace.Contains(c.text)) << trace.Log();
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(backend->OpenClientCount(), 0);
        EXPECT_EQ(backend->NotificationClientCount(), 0);
        backend->SetFailure(c.call, vemo::kAudioOk);
    }
}

TEST_F(WASAPISourceTest, PacketFlagsShapeWhatIsHandedOut) {
    struct Case {
        uint32_t flags;
        bool dataNull;
        bool discontinuity;
        int64_t position;  // -2: the running count
        const char* trace;
    };
    const Case cases[] = {
        {0, false, false, -2, nullptr},
        {vemo::kAudioBufferSilent, true, false, -2, "GetBuffer: silence started at pos="},
        {0, false, false, -2, "GetBuffer: silence ended at pos="},
        {vemo::kAudioBufferDiscontinuity, false, true, -2, "GetBuffer: Discontinuity at pos="},
        {vemo::kAudioBufferTimestampError, false, false, -1, "GetBuffer: Timestamp error at pos="},
    };
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    int64_t position = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SyntheticAudioEndpointBackend::Packet packet;
        packet.frames = 480;
        packet.flags = c.flags;
        packet.data.assign(480 * 8, 0x5A);
        backend->QueuePacket(L"speakers", packet);
        TraceCapture trace;
        const Captured got = Capture();
        ASSERT_EQ(got.result, VEMO_OK);
        EXPECT_EQ(got.frames, 480u);
        EXPECT_EQ(got.pData == nullptr, c.dataNull);
        if (got.pData != nullptr) {
            EXPECT_EQ(got.pData[0], 0x5A);
        }
        EXPECT_EQ(got.discontinuity, c.discontinuity);
        EXPECT_EQ(got.position, c.position == -2 ? position : c.position);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << trace.Log();
        }
        EXPECT_EQ(source.CaptureOnePacketDone(), VEMO_OK);
        position += 480;
    }
}

TEST_F(WASAPISourceTest, NoPacketTriesTwiceWithA20MsSleepAndIsNoError) {
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    const int64_t before = clock.Now();
    const Captured got = Capture();
    EXPECT_EQ(got.result, VEMO_OK);
    EXPECT_EQ(got.frames, 0u);
    EXPECT_EQ(got.pData, nullptr);
    EXPECT_EQ(clock.Now() - before, 40 * kMs);
}

TEST_F(WASAPISourceTest, PacketSizeFailuresCountAsTriesAndAnInvalidatedDeviceCloses) {
    using Call = SyntheticAudioEndpointBackend::Call;
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    {
        backend->SetFailure(Call::GetNextPacketSize, vemo::kAudioFail);
        TraceCapture trace;
        EXPECT_EQ(Capture().result, VEMO_FAIL);
        EXPECT_EQ(trace.Count("GetNextPacketSize: hr=0x80004005"), 2u);
    }
    {
        backend->SetFailure(Call::GetNextPacketSize, vemo::kAudioOk);
        backend->SetFailure(Call::GetBuffer, vemo::kAudioFail);
        backend->QueuePacket(L"speakers", {480, 0, {}, -1});
        TraceCapture trace;
        EXPECT_EQ(Capture().result, VEMO_FAIL);
        EXPECT_EQ(trace.Count("GetBuffer: hr=0x80004005"), 2u);
        backend->SetFailure(Call::GetBuffer, vemo::kAudioOk);
    }
    backend->SetFailure(Call::GetNextPacketSize, vemo::kAudioDeviceInvalidated);
    EXPECT_EQ(Capture().result, VEMO_NOT_INITIALIZED);
}

TEST_F(WASAPISourceTest, EndpointChangesCloseTheSourceOnceSettledFor200Ms) {
    struct Case {
        const char* name;
        void (*change)(SyntheticAudioEndpointBackend&);
    };
    const Case cases[] = {
        {"default changed", [](SyntheticAudioEndpointBackend& b) { b.SetDefaultRenderEndpoint(L"headphones"); }},
        {"removed", [](SyntheticAudioEndpointBackend& b) { b.RemoveEndpoint(L"speakers"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<SyntheticAudioEndpointBackend>(clock);
        backend->AddRenderEndpoint(L"speakers", L"Speakers", AudioMixFormat::Float32(48000, 2, 0x3));
        backend->AddRenderEndpoint(L"headphones", L"Headphones", AudioMixFormat::Float32(44100, 2, 0x3));
        VemoWASAPISourceImpl watched(backend);
        ASSERT_EQ(watched.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
        // Packets keep coming, so the loss shows only through the watch.
        for (int i = 0; i < 8; ++i) {
            backend->QueuePacket(L"speakers", {480, 0, {}, -1});
        }
        uint8_t* pData = nullptr;
        uint32_t frames = 0;
        int64_t position = 0;
        bool discontinuity = false;
        c.change(*backend);
        clock.Advance(200 * kMs);
        if (std::strcmp(c.name, "default changed") == 0) {
            EXPECT_EQ(watched.CaptureOnePacket(&pData, &frames, &position, &discontinuity), VEMO_OK);
            EXPECT_EQ(frames, 480u);
            watched.CaptureOnePacketDone();
        }
        clock.Advance(1);
        EXPECT_EQ(watched.CaptureOnePacket(&pData, &frames, &position, &discontinuity), VEMO_NOT_INITIALIZED);
        EXPECT_FALSE(watched.IsOpen());
        EXPECT_EQ(backend->OpenClientCount(), 0);
        EXPECT_EQ(backend->NotificationClientCount(), 0);
        // Re-opened, it lands on what is the default now.
        ASSERT_EQ(watched.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
        EXPECT_EQ(watched.GetMixFormat().samplesPerSec, 44100u);
    }
}

TEST_F(WASAPISourceTest, NotificationsAboutOtherEndpointsAreIgnored) {
    ASSERT_EQ(source.OpenLoopback(VemoWASAPISourceImpl::kCaptureBufferTicks), VEMO_OK);
    backend->RemoveEndpoint(L"mic-a");
    backend->SetDefaultRenderEndpoint(L"speakers");  // the watched one stays default
    clock.Advance(1000 * kMs);
    EXPECT_EQ(Capture().result, VEMO_OK);
    EXPECT_TRUE(source.IsOpen());
}

}  // namespace
