#include "AudioCodecsHolder.h"

#include <gtest/gtest.h>

#include <vector>

#include "CodecConfig.h"
#include "CodecIndex.h"
#include "MicrophoneTestSupport.h"
#include "TraceCapture.h"

namespace {

using nerin::NerinAudioCodecEntry;
using nerin::NerinAudioCodecsHolder;
using tarn::CodecConfigPtr;

NerinAudioCodecEntry Entry(int32_t codec, int32_t rate, uint32_t flags) {
    NerinAudioCodecEntry entry;
    entry.config.codec = codec;
    entry.config.sampleRate = rate;
    entry.flags = flags;
    return entry;
}

CodecConfigPtr Audio(uint32_t codecId, int64_t rate) {
    return CodecConfigPtr(new tarn::AudioCodecConfig(codecId, rate));
}

std::vector<NerinAudioCodecEntry> All(NerinAudioCodecsHolder& holder) {
    std::vector<NerinAudioCodecEntry> entries;
    for (size_t i = 0; i < holder.GetCount(); ++i) {
        NerinAudioCodecEntry entry;
        EXPECT_EQ(holder.GetCodec(&entry, i), VEMO_OK);
        entries.push_back(entry);
    }
    return entries;
}

// codec, rate, flags
using Row = std::tuple<int32_t, int32_t, uint32_t>;
std::vector<Row> Rows(NerinAudioCodecsHolder& holder) {
    std::vector<Row> rows;
    for (const NerinAudioCodecEntry& entry : All(holder)) {
        rows.emplace_back(entry.config.codec, entry.config.sampleRate, entry.flags);
    }
    return rows;
}

TEST(AudioCodecsHolderTest, AddingAnyRateMarksTheFixedRateEntryAndJoinsBesideIt) {
    NerinAudioCodecsHolder holder;
    const NerinAudioCodecEntry fixed = Entry(1, 48000, 2);
    const NerinAudioCodecEntry any = Entry(1, 0, 4);
    ASSERT_EQ(holder.AddCodec(&fixed), VEMO_OK);
    ASSERT_EQ(holder.AddCodec(&any), VEMO_OK);
    EXPECT_EQ(Rows(holder), (std::vector<Row>{{1, 48000, 6}, {1, 0, 4}}));
}

TEST(AudioCodecsHolderTest, AnEqualEntryTakesTheFlagsAndNothingIsAppended) {
    NerinAudioCodecsHolder holder;
    const NerinAudioCodecEntry opus = Entry(2, 48000, 2);
    const NerinAudioCodecEntry again = Entry(2, 48000, 8);
    const NerinAudioCodecEntry other = Entry(1, 44100, 1);
    holder.AddCodec(&opus);
    holder.AddCodec(&other);
    holder.AddCodec(&again);
    EXPECT_EQ(Rows(holder), (std::vector<Row>{{2, 48000, 10}, {1, 44100, 1}}));
}

TEST(AudioCodecsHolderTest, ComparisonsFollowCodecAndRate) {
    NerinAudioCodecsHolder holder;
    struct Case {
        NerinAudioCodecEntry a;
        NerinAudioCodecEntry b;
        bool equal;
        bool compatible;
    };
    const Case cases[] = {
        {Entry(1, 48000, 0), Entry(1, 48000, 0), true, true},
        {Entry(1, 48000, 0), Entry(1, 0, 0), false, true},
        {Entry(1, 0, 0), Entry(1, 44100, 0), false, true},
        {Entry(1, 48000, 0), Entry(1, 44100, 0), false, false},
        {Entry(1, 48000, 0), Entry(2, 48000, 0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.config.codec << "/" << c.a.config.sampleRate << " vs "
                                        << c.b.config.codec << "/" << c.b.config.sampleRate);
        EXPECT_EQ(holder.IsEqual(&c.a, &c.b), c.equal);
        EXPECT_EQ(holder.IsCompatible(&c.a, &c.b), c.compatible);
    }
    EXPECT_TRUE(holder.IsEqual(nullptr, nullptr));
    EXPECT_TRUE(holder.IsCompatible(nullptr, nullptr));
    EXPECT_FALSE(holder.IsEqual(&cases[0].a, nullptr));
}

TEST(AudioCodecsHolderTest, SetCodecsTwiceKeepsTheDecodersFlagAndReplacesTheNegotiationsFlags) {
    mictest::MicrophoneRuntime runtime;  // trace lines
    NerinAudioCodecsHolder holder;
    const NerinAudioCodecEntry supportedAac = Entry(1, 0, nerin::NERIN_SUPPORTED_CODEC);
    const NerinAudioCodecEntry supportedOpus = Entry(2, 48000, nerin::NERIN_SUPPORTED_CODEC);
    holder.AddCodec(&supportedAac);
    holder.AddCodec(&supportedOpus);

    tarn::CodecsDescription first;
    first.m_currentCodec = Audio(tarn::kCodecIdOpus, 48000);
    first.m_availableCodecs = {Audio(tarn::kCodecIdOpus, 48000)};
    first.m_serverCodecs = {Audio(tarn::kCodecIdAac, 44100), Audio(tarn::kCodecIdOpus, 48000)};
    ASSERT_EQ(holder.SetCodecs(&first), VEMO_OK);
    EXPECT_EQ(Rows(holder), (std::vector<Row>{{1, 0, 2 | 1}, {2, 48000, 2 | 8 | 4 | 1}, {1, 44100, 1}}));

    tarn::CodecsDescription second;
    second.m_currentCodec = Audio(tarn::kCodecIdAac, 44100);
    second.m_availableCodecs = {Audio(tarn::kCodecIdAac, 44100)};
    second.m_serverCodecs = {Audio(tarn::kCodecIdAac, 44100)};
    ASSERT_EQ(holder.SetCodecs(&second), VEMO_OK);
    EXPECT_EQ(Rows(holder), (std::vector<Row>{{1, 0, 2 | 8 | 4 | 1}, {2, 48000, 2}, {1, 44100, 8 | 4 | 1}}));
}

TEST(AudioCodecsHolderTest, GetCodecAtTheCountFails) {
    NerinAudioCodecsHolder holder;
    NerinAudioCodecEntry entry;
    EXPECT_NE(holder.GetCodec(&entry, 0), VEMO_OK);
    const NerinAudioCodecEntry aac = Entry(1, 0, 2);
    holder.AddCodec(&aac);
    EXPECT_EQ(holder.GetCodec(&entry, 0), VEMO_OK);
    EXPECT_EQ(holder.GetCodec(&entry, 1), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(holder.GetCodec(nullptr, 0), VEMO_INVALID_POINTER);
    EXPECT_EQ(holder.AddCodec(nullptr), VEMO_INVALID_POINTER);
    holder.Clear();
    EXPECT_EQ(holder.GetCount(), 0u);
}

TEST(AudioCodecsHolderTest, ConfigurationsThatAreNoKnownAudioCodecAreRefusedAndTheRestGoOn) {
    mictest::MicrophoneRuntime runtime;
    TraceCapture trace;
    NerinAudioCodecsHolder holder;
    CodecConfigPtr video(new tarn::VideoCodecConfig(tarn::kCodecIdAvc));

    EXPECT_EQ(holder.SetPipelineCodec(nullptr, 8), VEMO_INVALID_POINTER);
    EXPECT_TRUE(trace.Contains("invalid pointer : tarnCodecConfig")) << trace.Log();
    EXPECT_TRUE(trace.Contains("CodecConfig cannot be null."));
    EXPECT_EQ(holder.SetPipelineCodec(video.GetPtr(), 8), VEMO_INVALID_POINTER);
    EXPECT_TRUE(trace.Contains("CodecList contains something other than audio codec configs."));
    // No wire number: nothing is added in place of an unset one.
    EXPECT_EQ(holder.SetPipelineCodec(Audio(86065, 48000).GetPtr(), 8), VEMO_FAIL);
    EXPECT_EQ(holder.SetPipelineCodec(Audio(tarn::kCodecIdAac, int64_t{1} << 40).GetPtr(), 8), VEMO_FAIL);
    EXPECT_EQ(holder.GetCount(), 0u);

    // No current codec, a foreign list entry: the rest still come in.
    tarn::CodecsDescription codecs;
    codecs.m_availableCodecs = {video, Audio(tarn::kCodecIdOpus, 48000)};
    codecs.m_serverCodecs = {Audio(86065, 0), Audio(tarn::kCodecIdPcm, 0)};
    EXPECT_EQ(holder.SetCodecs(&codecs), VEMO_INVALID_POINTER);
    EXPECT_TRUE(trace.Contains("Failed to set current codec.")) << trace.Log();
    EXPECT_EQ(trace.Count("Failed to add codecs to Pipeline."), 2u);
    EXPECT_EQ(Rows(holder), (std::vector<Row>{{2, 48000, 4}, {3, 0, 1}}));
}

}  // namespace
