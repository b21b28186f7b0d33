#include <gtest/gtest.h>

#include <string>

#include "ClientCodecsHolder.h"
#include "JsonDocument.h"
#include "RefCount.h"
#include "TraceCapture.h"
#include "ServerCodecsHolder.h"

namespace {

using tarn::CodecConfigPtr;
using tarn::CodecList;

CodecConfigPtr Video(uint32_t codecId) { return CodecConfigPtr(new tarn::VideoCodecConfig(codecId)); }
CodecConfigPtr Audio(uint32_t codecId, int64_t rate) {
    return CodecConfigPtr(new tarn::AudioCodecConfig(codecId, rate));
}

std::string Names(const CodecList& codecs) {
    std::string names;
    for (const CodecConfigPtr& codec : codecs) {
        names += (names.empty() ? "" : ",") + std::string(codec->GetName());
    }
    return names;
}

constexpr const char* kClientJson =
    R"({"AudioCodecs":[{"Codec":"opus","SampleRate":48000},{"Codec":"aac","SampleRate":0}],)"
    R"("VideoCodecs":[{"Codec":"hevc"},{"Codec":"avc"}]})";

TEST(ClientCodecsHolder, RoundTrip) {
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateClientCodecsHolder(&holder), VEMO_OK);
    EXPECT_EQ(RefCount(holder), 1u);
    EXPECT_TRUE(holder->m_videoCodecs.empty() && holder->m_audioCodecs.empty());
    holder->m_videoCodecs = {Video(1002), Video(5)};
    holder->m_audioCodecs = {Audio(86076, 48000), Audio(86018, 0)};

    JsonDocument doc;
    ASSERT_EQ(holder->ToJson(doc.Parser(), doc.Root()), VEMO_OK);
    EXPECT_EQ(doc.Print(), kClientJson);

    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> read;
    ASSERT_EQ(tarn::CreateClientCodecsHolder(&read), VEMO_OK);
    ASSERT_EQ(read->FromJson(JsonDocument(kClientJson).Root()), VEMO_OK);
    EXPECT_EQ(Names(read->m_videoCodecs), "hevc,avc");
    EXPECT_EQ(Names(read->m_audioCodecs), "opus,aac");
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<tarn::VideoCodecConfig>::QueryFrom(read->m_videoCodecs[0]));
    EXPECT_EQ(vemo::VemoInterfacePtr_T<tarn::AudioCodecConfig>::QueryFrom(read->m_audioCodecs[0])->m_sampleRate,
              48000);
}

TEST(ClientCodecsHolder, ReadFailures) {
    const struct {
        const char* json;
        VEMO_RESULT result;
        const char* video;
        const char* audio;
    } cases[] = {
        {R"({"VideoCodecs":[{"Codec":"avc"}]})", VEMO_INVALID_POINTER, "avc", ""},
        {R"({"AudioCodecs":[],"VideoCodecs":{"Codec":"avc"}})", VEMO_INVALID_POINTER, "", ""},
        {R"({"AudioCodecs":[],"VideoCodecs":[{"Codec":"avc"},"hevc",{"Codec":"av1"}]})", VEMO_FAIL, "avc", ""},
        {R"({"AudioCodecs":[],"VideoCodecs":[{"Codec":"avc"},null]})", VEMO_FAIL, "avc", ""},
        {R"({"AudioCodecs":[],"VideoCodecs":[[{"Codec":"avc"}]]})", VEMO_FAIL, "", ""},
        {R"({"AudioCodecs":[],"VideoCodecs":[{"Codec":"avc"},{"Codec":"vp9"}]})", VEMO_FAIL, "avc", ""},
        {R"({"AudioCodecs":[{"Codec":"opus"}],"VideoCodecs":[]})", VEMO_FAIL, "", ""},
        {R"({"AudioCodecs":[{"Codec":"aac","SampleRate":1},{"Codec":"avc"}],"VideoCodecs":[]})", VEMO_FAIL, "",
         "aac"},
        {R"({"AudioCodecs":[],"VideoCodecs":[]})", VEMO_OK, "", ""},
    };
    for (const auto& c : cases) {
        JsonDocument doc(c.json);
        ASSERT_TRUE(doc) << c.json;
        vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> holder;
        ASSERT_EQ(tarn::CreateClientCodecsHolder(&holder), VEMO_OK);
        EXPECT_EQ(holder->FromJson(doc.Root()), c.result) << c.json;
        EXPECT_EQ(Names(holder->m_videoCodecs), c.video) << c.json;
        EXPECT_EQ(Names(holder->m_audioCodecs), c.audio) << c.json;
    }
}

TEST(ClientCodecsHolder, ANamelessCodecWritesNoList) {
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateClientCodecsHolder(&holder), VEMO_OK);
    holder->m_videoCodecs = {Video(5)};
    holder->m_audioCodecs = {Audio(86018, 44100), Audio(12345, 0)};
    JsonDocument doc;
    EXPECT_EQ(holder->ToJson(doc.Parser(), doc.Root()), VEMO_FAIL);
    EXPECT_EQ(doc.Print(), R"({"VideoCodecs":[{"Codec":"avc"}]})");
}

TEST(ServerCodecsHolder, RoundTripWithAndWithoutCurrentCodec) {
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&holder), VEMO_OK);
    EXPECT_FALSE(holder->m_videoCodecs.m_currentCodec);
    holder->m_videoCodecs.m_serverCodecs = {Video(5), Video(1002)};
    holder->m_videoCodecs.m_availableCodecs = {Video(1002), Video(5)};
    holder->m_videoCodecs.m_currentCodec = holder->m_videoCodecs.m_availableCodecs[1];
    holder->m_audioCodecs.m_serverCodecs = {Audio(86018, 44100)};

    JsonDocument doc;
    ASSERT_EQ(holder->ToJson(doc.Parser(), doc.Root()), VEMO_OK);
    const std::string json = doc.Print();
    EXPECT_EQ(json,
              R"({"AudioCodecs":{"AvailableCodecs":[],"Codec":[],"ServerCodecs":[{"Codec":"aac","SampleRate":44100}]},)"
              R"("VideoCodecs":{"AvailableCodecs":[{"Codec":"hevc"},{"Codec":"avc"}],"Codec":[{"Codec":"avc"}],)"
              R"("ServerCodecs":[{"Codec":"avc"},{"Codec":"hevc"}]}})");

    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> read;
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&read), VEMO_OK);
    ASSERT_EQ(read->FromJson(JsonDocument(json).Root()), VEMO_OK);
    ASSERT_TRUE(read->m_videoCodecs.m_currentCodec);
    EXPECT_STREQ(read->m_videoCodecs.m_currentCodec->GetName(), "avc");
    EXPECT_EQ(Names(read->m_videoCodecs.m_availableCodecs), "hevc,avc");
    EXPECT_EQ(Names(read->m_videoCodecs.m_serverCodecs), "avc,hevc");
    EXPECT_FALSE(read->m_audioCodecs.m_currentCodec);
    EXPECT_TRUE(read->m_audioCodecs.m_availableCodecs.empty());
    EXPECT_EQ(Names(read->m_audioCodecs.m_serverCodecs), "aac");
}

TEST(ServerCodecsHolder, ReadsTheFirstOfSeveralCurrentCodecs) {
    JsonDocument doc(R"({"AudioCodecs":{"AvailableCodecs":[],"Codec":[],"ServerCodecs":[]},)"
                     R"("VideoCodecs":{"AvailableCodecs":[],"Codec":[{"Codec":"av1"},{"Codec":"avc"}],"ServerCodecs":[]}})");
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&holder), VEMO_OK);
    ASSERT_EQ(holder->FromJson(doc.Root()), VEMO_OK);
    EXPECT_STREQ(holder->m_videoCodecs.m_currentCodec->GetName(), "av1");
}

TEST(ServerCodecsHolder, ReadFailures) {
    const struct {
        const char* json;
        VEMO_RESULT result;
    } cases[] = {
        {R"({"AudioCodecs":{"AvailableCodecs":[],"Codec":[],"ServerCodecs":[]}})", VEMO_INVALID_POINTER},
        {R"({"AudioCodecs":[],"VideoCodecs":{"AvailableCodecs":[],"Codec":[],"ServerCodecs":[]}})",
         VEMO_INVALID_POINTER},
        {R"({"AudioCodecs":{},"VideoCodecs":{"AvailableCodecs":[],"Codec":[],"ServerCodecs":[]}})",
         VEMO_INVALID_POINTER},
        {R"({"VideoCodecs":{"AvailableCodecs":[],"Codec":[7],"ServerCodecs":[]}})", VEMO_FAIL},
        {R"({"VideoCodecs":{"AvailableCodecs":[],"Codec":[{"Codec":"x"}],"ServerCodecs":[]}})", VEMO_FAIL},
    };
    for (const auto& c : cases) {
        JsonDocument doc(c.json);
        ASSERT_TRUE(doc) << c.json;
        vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
        ASSERT_EQ(tarn::CreateServerCodecsHolder(&holder), VEMO_OK);
        EXPECT_EQ(holder->FromJson(doc.Root()), c.result) << c.json;
    }
}

TEST(CodecsHolder, QueryInterfaceAnswersSerializableFaceOnly) {
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> client;
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> server;
    ASSERT_EQ(tarn::CreateClientCodecsHolder(&client), VEMO_OK);
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&server), VEMO_OK);
    for (vemo::VemoInterfaceJSONSerializable* pHolder :
         {static_cast<vemo::VemoInterfaceJSONSerializable*>(client.GetPtr()),
          static_cast<vemo::VemoInterfaceJSONSerializable*>(server.GetPtr())}) {
        void* out = nullptr;
        for (const vemo::VemoGuid& iid : {tarn::kCodecsHolderIID, vemo::VemoInterfaceJSONSerializable::IID()}) {
            ASSERT_EQ(pHolder->QueryInterface(iid, &out), VEMO_OK);
            EXPECT_EQ(out, pHolder);
            static_cast<vemo::VemoInterfaceJSONSerializable*>(out)->Release();
        }
        EXPECT_EQ(pHolder->QueryInterface(vemo::VemoInterface::IID(), &out), VEMO_NO_INTERFACE);
        EXPECT_EQ(pHolder->QueryInterface(tarn::CodecConfig::IID(), &out), VEMO_NO_INTERFACE);
    }
    // A typed query never takes one holder (or any serializable object) for the other.
    EXPECT_FALSE(vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder>::QueryFrom(client));
    EXPECT_FALSE(vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder>::QueryFrom(server));
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<vemo::VemoInterfaceJSONSerializable>::QueryFrom(server));
    EXPECT_EQ(RefCount(client), 1u);
    EXPECT_EQ(RefCount(server), 1u);
}

TEST(CodecList, TextForTraces) {
    EXPECT_EQ(tarn::CodecListToJsonString({Video(9), Audio(86076, 48000)}),
              R"([{"Codec":"av1"},{"Codec":"opus","SampleRate":48000}])");
    EXPECT_EQ(tarn::CodecListToJsonString({}), "[]");
    // A nameless codec shows as an empty object.
    EXPECT_EQ(tarn::CodecListToJsonString({Video(4)}), "[{}]");
}

}  // namespace

namespace {

TEST(CodecsHolder, FailedStepsWriteOneErrorLineWithTheirScope) {
    TraceCapture trace;
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateClientCodecsHolder(&holder), VEMO_OK);

    EXPECT_EQ(holder->FromJson(JsonDocument(R"({"AudioCodecs":[]})").Root()), VEMO_INVALID_POINTER);
    EXPECT_EQ(trace.Count("Error [CodecsHolder] invalid pointer : array"), 1u) << trace.Log();
    EXPECT_EQ(trace.Count("[CodecsHolder] VEMO_ERROR 7 : "), 1u) << trace.Log();
    EXPECT_TRUE(trace.Contains("GetCodecListFromJSON<VideoCodecConfig>(node, TAG_VIDEO_CODECS, m_videoCodecs)"))
        << trace.Log();

    trace.Clear();
    EXPECT_EQ(holder->FromJson(JsonDocument(R"({"AudioCodecs":[{"Codec":"aac"}],"VideoCodecs":[]})").Root()),
              VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("Error [CodecConfig] VEMO_ERROR 1 : VEMO_FAIL: "
                               "vemo::GetInt64Value(node, AUDIO_CODEC_SAMPLE_RATE, m_sampleRate)"))
        << trace.Log();
    EXPECT_TRUE(trace.Contains("Error [CodecsHolder] VEMO_ERROR 1 : VEMO_FAIL: config->FromJson(codecNode)"))
        << trace.Log();
}

}  // namespace
