#pragma once

#include <string>
#include <vector>

#include "CodecConfig.h"
#include "JSONParser.h"

namespace tarn {

// Configurations in preference order; never holds null.
typedef std::vector<CodecConfigPtr> CodecList;

// The codecs of one medium as the server tells its clients.
struct CodecsDescription {
    CodecConfigPtr m_currentCodec;  // null when no codec is agreed
    CodecList m_availableCodecs;
    CodecList m_serverCodecs;
};

constexpr const char* TAG_VIDEO_CODECS = "VideoCodecs";
constexpr const char* TAG_AUDIO_CODECS = "AudioCodecs";
constexpr const char* TAG_CURRENT_CODEC = "Codec";
constexpr const char* TAG_AVAILABLE_CODECS = "AvailableCodecs";
constexpr const char* TAG_SERVER_CODECS = "ServerCodecs";

// Writes the list as an array under tag; nothing is added when a configuration fails.
VEMO_RESULT AddCodecListToJSON(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, const char* tag,
                               const CodecList& codecs);

// Appends the configurations of the array under tag; T is VideoCodecConfig or
// AudioCodecConfig. 7 when there is no array; configurations read before a
// failing one stay in the list.
template <class T>
VEMO_RESULT GetCodecListFromJSON(vemo::JSONParser::Node* pNode, const char* tag, CodecList& codecs);

// The list as JSON array text, for trace lines.
std::string CodecListToJsonString(const CodecList& codecs);

class ServerCodecsJsonHelper {
public:
    static VEMO_RESULT ToJson(const CodecsDescription& server, vemo::JSONParser* pParser,
                              vemo::JSONParser::Node* pNode);
    template <class T>
    static VEMO_RESULT FromJson(CodecsDescription& server, vemo::JSONParser::Node* pNode);
};

}  // namespace tarn
