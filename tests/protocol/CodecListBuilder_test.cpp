#include "CodecListBuilder.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeCodecSources.h"

namespace {

typedef vemo::VemoInterfacePtr_T<tarn::VideoCodecSource> VideoSourcePtr;
typedef vemo::VemoInterfacePtr_T<tarn::AudioCodecSource> AudioSourcePtr;

std::string Names(const tarn::CodecList& codecs) {
    std::string names;
    for (const tarn::CodecConfigPtr& codec : codecs) {
        const char* name = codec->GetName();
        names += (names.empty() ? "" : ",") + std::string(name != nullptr ? name : "?");
    }
    return names;
}

TEST(CodecListBuilder, VideoListFollowsThePipelineAndItsPriorities) {
    const struct {
        std::vector<int32_t> supported;
        int32_t setting;
        std::map<int32_t, int32_t> priorities;
        bool withPriority;
        const char* expected;
    } cases[] = {
        {{1, 2, 3}, 0, {}, false, "avc,hevc,av1"},
        {{1, 2, 3}, 0, {{1, 2}, {2, 1}}, true, "av1,hevc,avc"},  // av1 keeps priority 0
        {{1, 2}, 0, {{1, 2}, {2, 1}}, true, "hevc,avc"},
        {{1, 2, 3}, 0, {{2, -1}}, true, "avc,av1"},
        {{1, 2, 3}, 0, {{1, 5}, {2, 5}, {3, 5}}, true, "avc,hevc,av1"},  // stable for equal priorities
        {{3, 1}, 0, {}, true, "av1,avc"},
        {{1, 2, 3}, 2, {}, false, "hevc"},  // forced codec
        {{1, 3}, 2, {}, false, ""},         // forced codec the pipeline cannot encode
        {{7, 1}, 0, {}, false, "unknown,avc"},  // a number outside the index table is still listed
        {{}, 0, {}, false, ""},
    };
    for (const auto& c : cases) {
        FakeVideoPriority priority(c.priorities);
        const tarn::CodecList codecs = tarn::BuildVideoCodecConfigList(
            VideoSourcePtr(new FakeVideoPipeline(c.supported, c.setting)), c.withPriority ? &priority : nullptr);
        EXPECT_EQ(Names(codecs), c.expected);
    }
}

TEST(CodecListBuilder, KeepsEachCodecsPriority) {
    FakeVideoPriority priority({{1, 2}, {2, 1}, {3, 1}});
    const tarn::CodecList codecs =
        tarn::BuildVideoCodecConfigList(VideoSourcePtr(new FakeVideoPipeline({1, 2, 3})), &priority);
    ASSERT_EQ(codecs.size(), 3u);
    EXPECT_EQ(codecs[0]->m_priority, 1);
    EXPECT_EQ(codecs[1]->m_priority, 1);
    EXPECT_EQ(codecs[2]->m_priority, 2);
    EXPECT_EQ(Names(codecs), "hevc,av1,avc");
}

TEST(CodecListBuilder, ReleasesThePipelineAndStopsAnEndlessOne) {
    FakeVideoPipeline* pPipeline = new FakeVideoPipeline({1});
    VideoSourcePtr held(pPipeline);
    pPipeline->m_endless = true;
    const tarn::CodecList codecs = tarn::BuildVideoCodecConfigList(held, nullptr);
    EXPECT_EQ(codecs.size(), tarn::kMaxSupportedCodecs);
    EXPECT_EQ(pPipeline->m_calls, tarn::kMaxSupportedCodecs);
    EXPECT_EQ(pPipeline->QueryRefCount(), 1u);

    EXPECT_TRUE(tarn::BuildVideoCodecConfigList(VideoSourcePtr(), nullptr).empty());
    EXPECT_TRUE(tarn::BuildAudioCodecConfigList(AudioSourcePtr(), nullptr).empty());
}

TEST(CodecListBuilder, AudioListCarriesRatesAndPriorities) {
    const tarn::CodecList codecs = tarn::BuildAudioCodecConfigList(AudioSourcePtr(new FakeAudioOutput()), nullptr);
    ASSERT_EQ(Names(codecs), "aac,opus");
    const auto aac = vemo::VemoInterfacePtr_T<tarn::AudioCodecConfig>::QueryFrom(codecs[0]);
    const auto opus = vemo::VemoInterfacePtr_T<tarn::AudioCodecConfig>::QueryFrom(codecs[1]);
    ASSERT_TRUE(aac && opus);
    EXPECT_EQ(aac->m_codecId, 86018u);
    EXPECT_EQ(aac->m_sampleRate, 44100);
    EXPECT_EQ(opus->m_codecId, 86076u);
    EXPECT_EQ(opus->m_sampleRate, 48000);

    FakeAudioPriority opusFirst({{1, 3}, {2, 1}});
    EXPECT_EQ(Names(tarn::BuildAudioCodecConfigList(AudioSourcePtr(new FakeAudioOutput()), &opusFirst)), "opus,aac");
    FakeAudioPriority noAac(std::map<int32_t, int32_t>{{1, -1}});
    EXPECT_EQ(Names(tarn::BuildAudioCodecConfigList(AudioSourcePtr(new FakeAudioOutput()), &noAac)), "opus");
}

TEST(CodecSources, FakesKeepTheirContracts) {
    FakeVideoPipeline pipeline({1, 2});
    EXPECT_EQ(pipeline.GetSupportedCodecs(nullptr, 0), VEMO_INVALID_ARG);
    FakeAudioOutput audio;
    EXPECT_EQ(audio.GetSupportedCodec(nullptr, 0), VEMO_INVALID_ARG);
    tarn::AudioCodecRecord record;
    EXPECT_EQ(record.size, 24u);
    EXPECT_EQ(audio.GetSupportedCodec(&record, 2), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(tarn::VideoCodecRecord().size, 16u);
}

}  // namespace
