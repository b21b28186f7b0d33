#include "CodecConfig.h"

#include <gtest/gtest.h>

#include "CodecIndex.h"
#include "JsonDocument.h"
#include "RefCount.h"

namespace {

using tarn::AudioCodecConfig;
using tarn::CodecConfig;
using tarn::CodecConfigPtr;
using tarn::VideoCodecConfig;

CodecConfigPtr Video(uint32_t codecId) { return CodecConfigPtr(new VideoCodecConfig(codecId)); }
CodecConfigPtr Audio(uint32_t codecId, int64_t rate) { return CodecConfigPtr(new AudioCodecConfig(codecId, rate)); }

TEST(CodecIndex, NameToIdLowerCasesAndTakesTheFirstMatch) {
    const struct {
        const char* name;
        VEMO_RESULT result;
        uint32_t codecId;
    } cases[] = {
        {"avc", VEMO_OK, 5},       {"h264", VEMO_OK, 5},      {"H264", VEMO_OK, 5},     {"HEVC", VEMO_OK, 1002},
        {"h265", VEMO_OK, 1002},   {"av1", VEMO_OK, 9},       {"AAC", VEMO_OK, 86018},  {"opus", VEMO_OK, 86076},
        {"pcm", VEMO_OK, 3000},    {"unknown", VEMO_OK, 0},   {"vp9", VEMO_FAIL, 777},  {"", VEMO_FAIL, 777},
        {"avc ", VEMO_FAIL, 777},  {"av", VEMO_FAIL, 777},
    };
    for (const auto& c : cases) {
        uint32_t codecId = 777;
        EXPECT_EQ(tarn::CodecNameToId(c.name, &codecId), c.result) << c.name;
        EXPECT_EQ(codecId, c.codecId) << c.name;
    }
}

TEST(CodecIndex, IdToNameGivesTheFirstRow) {
    EXPECT_STREQ(tarn::GetCodecName(5), "avc");
    EXPECT_STREQ(tarn::GetCodecName(1002), "hevc");
    EXPECT_STREQ(tarn::GetCodecName(0), "unknown");
    EXPECT_STREQ(tarn::GetCodecName(86076), "opus");
    EXPECT_EQ(tarn::GetCodecName(86065), nullptr);
}

TEST(CodecIndex, NumberLookups) {
    int32_t wire = -7;
    EXPECT_EQ(tarn::VemoCodecToNerinAudioCodec(86018, &wire), VEMO_OK);
    EXPECT_EQ(wire, 1);
    EXPECT_EQ(tarn::VemoCodecToNerinAudioCodec(86076, &wire), VEMO_OK);
    EXPECT_EQ(wire, 2);
    EXPECT_EQ(tarn::VemoCodecToNerinAudioCodec(86065, &wire), VEMO_FAIL);
    EXPECT_EQ(wire, 2);

    EXPECT_EQ(tarn::VideoCodecNumberToId(2), 1002u);
    EXPECT_EQ(tarn::VideoCodecNumberToId(3), 9u);
    EXPECT_EQ(tarn::VideoCodecNumberToId(4), 0u);
    EXPECT_EQ(tarn::AudioCodecNumberToId(3), 3000u);
    EXPECT_EQ(tarn::AudioCodecNumberToId(-1), 0u);
}

TEST(CodecConfig, CompatibilityIsAsymmetricBetweenVideoAndAudio) {
    EXPECT_TRUE(Video(5)->IsCompatible(Video(5)));
    EXPECT_FALSE(Video(5)->IsCompatible(Video(1002)));
    // The base rule compares ids only; the audio rule needs an audio configuration.
    EXPECT_TRUE(Video(86018)->IsCompatible(Audio(86018, 48000)));
    EXPECT_FALSE(Audio(86018, 48000)->IsCompatible(Video(86018)));

    EXPECT_TRUE(Audio(86018, 48000)->IsCompatible(Audio(86018, 48000)));
    EXPECT_TRUE(Audio(86018, 48000)->IsCompatible(Audio(86018, 0)));
    EXPECT_TRUE(Audio(86018, 0)->IsCompatible(Audio(86018, 44100)));
    EXPECT_FALSE(Audio(86018, 44100)->IsCompatible(Audio(86018, 48000)));
    EXPECT_FALSE(Audio(86018, 48000)->IsCompatible(Audio(86076, 48000)));
    EXPECT_FALSE(Audio(86018, 48000)->IsCompatible(nullptr));
}

TEST(CodecConfig, CreateCompatibleKeepsOwnIdAndTakesTheServerRateOnlyForZero) {
    const struct {
        int64_t clientRate;
        int64_t serverRate;
        int64_t expected;
    } cases[] = {{0, 48000, 48000}, {44100, 48000, 44100}, {0, 0, 0}, {44100, 0, 44100}};
    for (const auto& c : cases) {
        CodecConfigPtr client = Audio(86076, c.clientRate);
        client->m_priority = 4;
        CodecConfigPtr created;
        ASSERT_EQ(client->CreateCompatible(Audio(86076, c.serverRate), &created), VEMO_OK);
        const auto audio = vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(created);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->m_codecId, 86076u);
        EXPECT_EQ(audio->m_sampleRate, c.expected) << c.clientRate << " " << c.serverRate;
        EXPECT_EQ(audio->m_priority, 0);
        EXPECT_EQ(RefCount(created), 2u);  // ours and the query's
    }

    // Against a video configuration the rate stays at zero.
    CodecConfigPtr created;
    ASSERT_EQ(Audio(86018, 0)->CreateCompatible(Video(86018), &created), VEMO_OK);
    EXPECT_EQ(vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(created)->m_sampleRate, 0);

    ASSERT_EQ(Video(9)->CreateCompatible(Video(9), &created), VEMO_OK);
    EXPECT_EQ(created->m_codecId, 9u);
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<VideoCodecConfig>::QueryFrom(created));
    EXPECT_FALSE(vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(created));
}

TEST(CodecConfig, QueryInterfaceAnswersOwnBaseAndRoot) {
    const CodecConfigPtr video = Video(5);
    const CodecConfigPtr audio = Audio(5, 0);
    void* out = nullptr;
    for (const vemo::VemoGuid& iid : {VideoCodecConfig::IID(), CodecConfig::IID(), vemo::VemoInterface::IID()}) {
        ASSERT_EQ(video->QueryInterface(iid, &out), VEMO_OK);
        static_cast<vemo::VemoInterface*>(out)->Release();
    }
    EXPECT_EQ(video->QueryInterface(AudioCodecConfig::IID(), &out), VEMO_NO_INTERFACE);
    EXPECT_EQ(audio->QueryInterface(VideoCodecConfig::IID(), &out), VEMO_NO_INTERFACE);
    ASSERT_EQ(audio->QueryInterface(AudioCodecConfig::IID(), &out), VEMO_OK);
    EXPECT_EQ(static_cast<AudioCodecConfig*>(out), audio.GetPtr());
    static_cast<AudioCodecConfig*>(out)->Release();
    EXPECT_EQ(RefCount(audio), 1u);
}

TEST(CodecConfig, JsonForms) {
    const struct {
        CodecConfigPtr config;
        const char* json;
    } written[] = {
        {Video(1002), R"({"Codec":"hevc"})"},
        {Video(0), R"({"Codec":"unknown"})"},
        {Audio(86076, 48000), R"({"Codec":"opus","SampleRate":48000})"},
        {Audio(3000, 0), R"({"Codec":"pcm","SampleRate":0})"},
    };
    for (const auto& c : written) {
        JsonDocument doc;
        ASSERT_EQ(c.config->ToJson(doc.Parser(), doc.Root()), VEMO_OK);
        EXPECT_EQ(doc.Print(), c.json);
    }

    // An id without a name writes nothing.
    for (const CodecConfigPtr& nameless : {Video(86065), Audio(7, 48000)}) {
        JsonDocument doc;
        EXPECT_EQ(nameless->ToJson(doc.Parser(), doc.Root()), VEMO_FAIL);
        EXPECT_EQ(doc.Print(), "{}");
    }
}

TEST(CodecConfig, ReadsJson) {
    const struct {
        bool audio;
        const char* json;
        VEMO_RESULT result;
        uint32_t codecId;
        int64_t rate;
    } cases[] = {
        {false, R"({"Codec":"H265"})", VEMO_OK, 1002, 0},
        {false, R"({"Codec":"unknown"})", VEMO_OK, 0, 0},
        {false, R"({"Codec":"vp8"})", VEMO_FAIL, 42, 0},
        {false, R"({"Codec":null})", VEMO_FAIL, 42, 0},
        {false, R"({"codec":"avc"})", VEMO_FAIL, 42, 0},
        {true, R"({"Codec":"OPUS","SampleRate":"48000"})", VEMO_OK, 86076, 48000},
        {true, R"({"Codec":"aac"})", VEMO_FAIL, 86018, 0},  // the id is set before the rate fails
        {true, R"({"Codec":"mp3","SampleRate":44100})", VEMO_FAIL, 42, 0},
    };
    for (const auto& c : cases) {
        JsonDocument doc(c.json);
        ASSERT_TRUE(doc) << c.json;
        CodecConfigPtr config = c.audio ? Audio(42, 0) : Video(42);
        EXPECT_EQ(config->FromJson(doc.Root()), c.result) << c.json;
        EXPECT_EQ(config->m_codecId, c.codecId) << c.json;
        if (c.audio) {
            EXPECT_EQ(vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(config)->m_sampleRate, c.rate);
        }
    }
    EXPECT_EQ(Video(5)->FromJson(nullptr), VEMO_FAIL);
    EXPECT_EQ(Audio(5, 0)->FromJson(nullptr), VEMO_FAIL);
}

}  // namespace
