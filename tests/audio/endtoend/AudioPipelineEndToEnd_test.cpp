#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioPipeline.h"
#include "FakeMediaRuntime.h"
#include "SyntheticAudioEndpointBackend.h"
#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"

using tarn::AudioPipeline;
using vemo::AudioMixFormat;
using vemo::VemoInterfacePtr_T;

namespace {

constexpr int64_t kStart = 1000LL * 10'000'000;

class PacketRecorder final : public nerin::NerinAudioCallback {
public:
    VEMO_RESULT OnAudioExtraData(int32_t, int32_t, int32_t rate, int32_t channels, int32_t, vemo::VemoBuffer* pExtra) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto* p = static_cast<const uint8_t*>(pExtra->GetNative());
        extra.assign(p, p + pExtra->GetSize());
        sampleRate = rate;
        channelCount = channels;
        return VEMO_OK;
    }
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto* p = static_cast<const uint8_t*>(pBuffer->GetNative());
        packets.emplace_back(p, p + pBuffer->GetSize());
        return VEMO_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return packets.size();
    }
    bool WaitFor(size_t count, std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Count() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::mutex m_Lock;
    std::vector<uint8_t> extra;
    std::vector<std::vector<uint8_t>> packets;
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
};

// The first channel of every packet, decoded.
std::vector<float> Decode(AVCodecID id, const PacketRecorder& recorder) {
    std::vector<float> samples;
    const AVCodec* pCodec = avcodec_find_decoder(id);
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    pContext->sample_rate = recorder.sampleRate;
    av_channel_layout_default(&pContext->ch_layout, recorder.channelCount);
    pContext->extradata = static_cast<uint8_t*>(av_mallocz(recorder.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(pContext->extradata, recorder.extra.data(), recorder.extra.size());
    pContext->extradata_size = static_cast<int>(recorder.extra.size());
    if (avcodec_open2(pContext, pCodec, nullptr) != 0) {
        avcodec_free_context(&pContext);
        return samples;
    }
    AVPacket* pPacket = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    for (const std::vector<uint8_t>& bytes : recorder.packets) {
        av_new_packet(pPacket, static_cast<int>(bytes.size()));
        std::memcpy(pPacket->data, bytes.data(), bytes.size());
        if (avcodec_send_packet(pContext, pPacket) == 0) {
            while (avcodec_receive_frame(pContext, pFrame) == 0) {
                for (int i = 0; i < pFrame->nb_samples; ++i) {
                    float value = 0;
                    if (pFrame->format == AV_SAMPLE_FMT_FLTP || pFrame->format == AV_SAMPLE_FMT_FLT) {
                        value = reinterpret_cast<const float*>(pFrame->data[0])[pFrame->format == AV_SAMPLE_FMT_FLT ? i * recorder.channelCount : i];
                    } else if (pFrame->format == AV_SAMPLE_FMT_S16) {
                        value = reinterpret_cast<const int16_t*>(pFrame->data[0])[i * recorder.channelCount] / 32768.0f;
                    }
                    samples.push_back(value);
                }
            }
        }
        av_packet_unref(pPacket);
    }
    av_frame_free(&pFrame);
    av_packet_free(&pPacket);
    avcodec_free_context(&pContext);
    return samples;
}

class AudioPipelineEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_VemoFactoryHelper.Init() != VEMO_OK) {
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
        m_bHelper = true;
        // 441 frames are not a whole number of periods: a lost or doubled
        // block shows as a jump in phase.
        backend->AddRenderEndpoint(L"speakers", L"Speakers", AudioMixFormat::Float32(48000, 2, 0x3));
        backend->SetTone(L"speakers", 1000, 0.5, 441);
        AudioPipeline* pRaw = nullptr;
        ASSERT_EQ(AudioPipeline::Create(&pRaw), VEMO_OK);
        pipeline.Attach(pRaw);
        pipeline->SetAudioEndpointBackend(backend);
        pipeline->SetContext(context);
        vemo::SetProperty(static_cast<nerin::NerinAudioOutput*>(pipeline.GetPtr()), L"CurrentTimeInterface",
                          static_cast<vemo::VemoInterface*>(time.GetPtr()));
        pipeline->AddCallback(&recorder);
    }
    void TearDown() override {
        if (pipeline) {
            pipeline->Terminate();
            pipeline->RemoveCallback(&recorder);
            pipeline.Reset();
        }
        if (m_bHelper) {
            g_VemoFactoryHelper.Terminate();
        }
    }

    VEMO_RESULT Start(int32_t codec) {
        nerin::NerinAudioRequest request;
        request.channels = 2;
        request.channelLayout = 3;
        request.codec = codec;
        const VEMO_RESULT result = static_cast<nerin::NerinCustomAudioOutput*>(pipeline.GetPtr())->Init(&request);
        pipeline->EnableOutput();
        return result;
    }

    vemo::ManualAudioClock clock{kStart};
    std::shared_ptr<vemo::SyntheticAudioEndpointBackend> backend =
        std::make_shared<vemo::SyntheticAudioEndpointBackend>(clock);
    VemoInterfacePtr_T<fakes::FakeContext> context{new fakes::FakeContext()};
    VemoInterfacePtr_T<fakes::ManualCurrentTime> time{new fakes::ManualCurrentTime(clock)};
    VemoInterfacePtr_T<AudioPipeline> pipeline;
    PacketRecorder recorder;
    bool m_bHelper = false;
};

TEST_F(AudioPipelineEndToEndTest, ToneComesBackFromTenSecondsOfAacAndOpusPackets) {
    struct Case {
        int32_t codec;
        AVCodecID id;
        size_t packets;  // 10 s of codec frames
    };
    const Case cases[] = {{1, AV_CODEC_ID_AAC, 431}, {2, AV_CODEC_ID_OPUS, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        recorder.packets.clear();
        ASSERT_EQ(Start(c.codec), VEMO_OK);
        ASSERT_TRUE(recorder.WaitFor(c.packets));
        pipeline->Terminate();
        const std::vector<float> decoded = Decode(c.id, recorder);
        const double rate = recorder.sampleRate;
        ASSERT_GT(decoded.size(), static_cast<size_t>(9.5 * rate));
        // Past the codec's start-up, a clean 1 kHz tone at the level played.
        const size_t skip = static_cast<size_t>(rate / 10);
        std::vector<size_t> crossings;
        double sum = 0;
        for (size_t i = skip + 1; i < decoded.size(); ++i) {
            sum += decoded[i] * decoded[i];
            if (decoded[i - 1] < 0 && decoded[i] >= 0) {
                crossings.push_back(i);
            }
        }
        const double rms = std::sqrt(sum / static_cast<double>(decoded.size() - skip - 1));
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
        ASSERT_GT(crossings.size(), 100u);
        const double hz = (crossings.size() - 1) * rate / static_cast<double>(crossings.back() - crossings.front());
        EXPECT_NEAR(hz, 1000, 2);
        // No block lost or doubled: every period has its length.
        double worst = 0;
        for (size_t i = 1; i < crossings.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(crossings[i] - crossings[i - 1]) - rate / 1000));
        }
        EXPECT_LT(worst, 3.0);
    }
}

TEST_F(AudioPipelineEndToEndTest, SurvivesTheEndpointGoingAwayAndComingBack) {
    ASSERT_EQ(Start(2), VEMO_OK);
    ASSERT_TRUE(recorder.WaitFor(20));
    backend->RemoveEndpoint(L"speakers");
    // No endpoint: the capture retries; the threads stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pipeline->ThreadsRunning());
    backend->AddRenderEndpoint(L"headphones", L"Headphones", AudioMixFormat::Float32(44100, 2, 0x3));
    backend->SetTone(L"headphones", 1000, 0.5, 441);
    backend->SetDefaultRenderEndpoint(L"headphones");
    clock.Advance(10'000'000);  // past the re-open's retry time
    const size_t before = recorder.Count();
    EXPECT_TRUE(recorder.WaitFor(before + 50));
    // And the default changing under a running capture.
    backend->AddRenderEndpoint(L"speakers", L"Speakers", AudioMixFormat::Float32(48000, 2, 0x3));
    backend->SetTone(L"speakers", 1000, 0.5, 441);
    backend->SetDefaultRenderEndpoint(L"speakers");
    const size_t after = recorder.Count();
    EXPECT_TRUE(recorder.WaitFor(after + 50));
    pipeline->Terminate();
    EXPECT_FALSE(pipeline->ThreadsRunning());
    EXPECT_EQ(backend->OpenClientCount(), 0);
    pipeline->RemoveCallback(&recorder);
    pipeline.Reset();
    EXPECT_EQ(fakes::LiveDataCount(), 0);
}

}  // namespace
