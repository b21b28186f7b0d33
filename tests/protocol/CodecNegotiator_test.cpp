#include "CodecNegotiator.h"

#include "CodecIndex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tarn::CodecList;

// "avc hevc" → video configurations; "opus@48000" → audio configurations.
CodecList List(const std::string& codecs) {
    CodecList list;
    std::istringstream in(codecs);
    std::string word;
    while (in >> word) {
        const size_t at = word.find('@');
        uint32_t codecId = 0;
        EXPECT_EQ(tarn::CodecNameToId(word.substr(0, at), &codecId), VEMO_OK) << word;
        if (at == std::string::npos) {
            list.push_back(tarn::CodecConfigPtr(new tarn::VideoCodecConfig(codecId)));
        } else {
            list.push_back(tarn::CodecConfigPtr(new tarn::AudioCodecConfig(codecId, std::stoll(word.substr(at + 1)))));
        }
    }
    return list;
}

std::string Text(const tarn::CodecConfigPtr& codec) {
    if (!codec) {
        return "null";
    }
    std::string text = codec->GetName();
    const auto audio = vemo::VemoInterfacePtr_T<tarn::AudioCodecConfig>::QueryFrom(codec);
    if (audio) {
        text += "@" + std::to_string(audio->m_sampleRate);
    }
    return text;
}

std::string Text(const CodecList& codecs) {
    std::string text;
    for (const tarn::CodecConfigPtr& codec : codecs) {
        text += (text.empty() ? "" : " ") + Text(codec);
    }
    return text;
}

TEST(CompatibleCodecs, FollowsTheClientOrder) {
    const struct {
        const char* server;
        const char* client;
        const char* compatible;
    } cases[] = {
        {"avc hevc", "hevc avc", "hevc avc"},
        {"avc", "av1 hevc", ""},
        {"avc hevc", "avc avc", "avc avc"},  // a codec the client lists twice stays twice
        {"opus@48000", "opus@0", "opus@48000"},
        {"opus@48000", "opus@44100 aac@0", ""},
        {"aac@44100 opus@48000", "opus@0 aac@44100 aac@0", "opus@48000 aac@44100 aac@44100"},
        {"aac@0", "aac@44100", "aac@44100"},
    };
    for (const auto& c : cases) {
        CodecList compatible;
        EXPECT_EQ(tarn::CompatibleCodecs(List(c.server), List(c.client), compatible), VEMO_OK);
        EXPECT_EQ(Text(compatible), c.compatible) << c.server << " / " << c.client;
    }
}

TEST(CodecNegotiator, ClientOrderWinsAndTiesGoToTheEarliest) {
    const struct {
        const char* server;
        std::vector<const char*> clients;
        VEMO_RESULT result;
        const char* current;
        const char* available;
    } cases[] = {
        {"avc hevc", {"hevc avc", "avc"}, VEMO_OK, "avc", "hevc avc"},
        {"avc hevc", {"avc hevc", "hevc avc"}, VEMO_OK, "avc", "avc hevc"},
        {"avc hevc", {"hevc avc"}, VEMO_OK, "hevc", "hevc avc"},
        {"avc hevc", {"av1", "hevc", "avc hevc"}, VEMO_OK, "hevc", "hevc"},  // the first sharing client proposes
        {"avc hevc", {"hevc avc", "av1", "avc", "hevc"}, VEMO_OK, "hevc", "hevc avc"},  // 1 and 1: earliest
        {"avc hevc av1", {"av1 hevc avc", "avc", "hevc avc", "avc av1"}, VEMO_OK, "avc", "av1 hevc avc"},
        {"avc", {"hevc", "av1"}, VEMO_CODEC_NOT_FOUND, "null", ""},
        {"avc", {}, VEMO_CODEC_NOT_FOUND, "null", ""},
        {"opus@48000 aac@44100", {"opus@0", "aac@44100 opus@48000"}, VEMO_OK, "opus@48000", "opus@48000"},
        // Repeats change no count and no choice; the available codecs keep them.
        {"avc hevc", {"avc avc hevc avc", "hevc hevc hevc"}, VEMO_OK, "hevc", "avc avc hevc avc"},
        {"avc hevc", {"hevc avc hevc", "avc avc", "hevc"}, VEMO_OK, "hevc", "hevc avc hevc"},
        {"opus@48000 aac@44100", {"opus@0 opus@48000 aac@44100", "aac@0 aac@0"}, VEMO_OK, "aac@44100",
         "opus@48000 opus@48000 aac@44100"},
    };
    for (const auto& c : cases) {
        std::vector<CodecList> clients;
        for (const char* client : c.clients) {
            clients.push_back(List(client));
        }
        tarn::CodecsDescription description;
        description.m_serverCodecs = List(c.server);
        description.m_availableCodecs = List("av1");  // cleared by every negotiation
        description.m_currentCodec = description.m_availableCodecs.front();

        EXPECT_EQ(tarn::CodecNegotiator::Negotiate(clients, description), c.result) << c.server;
        EXPECT_EQ(Text(description.m_currentCodec), c.current) << c.server;
        EXPECT_EQ(Text(description.m_availableCodecs), c.available) << c.server;
        EXPECT_EQ(Text(description.m_serverCodecs), Text(List(c.server)));
    }
}

TEST(CodecNegotiator, CurrentCodecIsOneOfTheAvailableReferences) {
    tarn::CodecsDescription description;
    description.m_serverCodecs = List("avc hevc");
    ASSERT_EQ(tarn::CodecNegotiator::Negotiate({List("hevc avc"), List("avc")}, description), VEMO_OK);
    ASSERT_EQ(description.m_availableCodecs.size(), 2u);
    EXPECT_EQ(description.m_currentCodec.GetPtr(), description.m_availableCodecs[1].GetPtr());
}

}  // namespace
