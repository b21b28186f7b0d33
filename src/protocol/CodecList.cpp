#include "CodecList.h"

#include "JSONHelpers.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"CodecsHolder";

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> ArrayPtr;

// A list holding the current codec alone, or nothing.
CodecList CurrentCodecList(const CodecsDescription& server) {
    CodecList codec;
    if (server.m_currentCodec) {
        codec.push_back(server.m_currentCodec);
    }
    return codec;
}

}  // namespace

VEMO_RESULT AddCodecListToJSON(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, const char* tag,
                               const CodecList& codecs) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pParser);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pNode);
    ArrayPtr array;
    VEMO_RETURN_IF_FAILED(kScope, pParser->CreateArray(&array), L"parser->CreateArray(&array)");
    for (const CodecConfigPtr& codec : codecs) {
        NodePtr codecNode;
        VEMO_RETURN_IF_FAILED(kScope, pParser->CreateNode(&codecNode), L"parser->CreateNode(&codecNode)");
        VEMO_RETURN_IF_FAILED(kScope, codec->ToJson(pParser, codecNode), L"codec->ToJson(parser, codecNode)");
        array->AddElement(codecNode);
    }
    pNode->AddElement(tag, array);
    return VEMO_OK;
}

template <class T>
VEMO_RESULT GetCodecListFromJSON(vemo::JSONParser::Node* pNode, const char* tag, CodecList& codecs) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pNode);
    const ArrayPtr array = ArrayPtr::QueryFrom(pNode->GetElementByName(tag));
    VEMO_RETURN_IF_INVALID_POINTER(kScope, array);
    const size_t count = array->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        // Null for an entry that is not an object; the configuration then fails to read.
        const NodePtr codecNode = NodePtr::QueryFrom(array->GetElementAt(i));
        CodecConfigPtr config(new T());
        VEMO_RETURN_IF_FAILED(kScope, config->FromJson(codecNode), L"config->FromJson(codecNode)");
        codecs.push_back(config);
    }
    return VEMO_OK;
}

template VEMO_RESULT GetCodecListFromJSON<VideoCodecConfig>(vemo::JSONParser::Node*, const char*, CodecList&);
template VEMO_RESULT GetCodecListFromJSON<AudioCodecConfig>(vemo::JSONParser::Node*, const char*, CodecList&);

std::string CodecListToJsonString(const CodecList& codecs) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> parser;
    ArrayPtr array;
    if (vemo::CreateJSONParser(&parser) != VEMO_OK || parser->CreateArray(&array) != VEMO_OK) {
        return std::string();
    }
    for (const CodecConfigPtr& codec : codecs) {
        NodePtr codecNode;
        if (parser->CreateNode(&codecNode) == VEMO_OK) {
            codec->ToJson(parser, codecNode);
            array->AddElement(codecNode);
        }
    }
    return parser->Stringify(array);
}

VEMO_RESULT ServerCodecsJsonHelper::ToJson(const CodecsDescription& server, vemo::JSONParser* pParser,
                                           vemo::JSONParser::Node* pNode) {
    const CodecList codec = CurrentCodecList(server);
    VEMO_RETURN_IF_FAILED(kScope, AddCodecListToJSON(pParser, pNode, TAG_CURRENT_CODEC, codec),
                          L"AddCodecListToJSON(parser, node, TAG_CURRENT_CODEC, codec)");
    VEMO_RETURN_IF_FAILED(kScope, AddCodecListToJSON(pParser, pNode, TAG_AVAILABLE_CODECS, server.m_availableCodecs),
                          L"AddCodecListToJSON(parser, node, TAG_AVAILABLE_CODECS, server.m_availableCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, AddCodecListToJSON(pParser, pNode, TAG_SERVER_CODECS, server.m_serverCodecs),
                          L"AddCodecListToJSON(parser, node, TAG_SERVER_CODECS, server.m_serverCodecs)");
    return VEMO_OK;
}

template <class T>
VEMO_RESULT ServerCodecsJsonHelper::FromJson(CodecsDescription& server, vemo::JSONParser::Node* pNode) {
    CodecList codec;
    VEMO_RETURN_IF_FAILED(kScope, GetCodecListFromJSON<T>(pNode, TAG_CURRENT_CODEC, codec),
                          L"GetCodecListFromJSON<type>(node, TAG_CURRENT_CODEC, codec)");
    server.m_currentCodec = codec.empty() ? nullptr : codec.front().GetPtr();
    VEMO_RETURN_IF_FAILED(kScope, GetCodecListFromJSON<T>(pNode, TAG_AVAILABLE_CODECS, server.m_availableCodecs),
                          L"GetCodecListFromJSON<type>(node, TAG_AVAILABLE_CODECS, server.m_availableCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, GetCodecListFromJSON<T>(pNode, TAG_SERVER_CODECS, server.m_serverCodecs),
                          L"GetCodecListFromJSON<type>(node, TAG_SERVER_CODECS, server.m_serverCodecs)");
    return VEMO_OK;
}

template VEMO_RESULT ServerCodecsJsonHelper::FromJson<VideoCodecConfig>(CodecsDescription&, vemo::JSONParser::Node*);
template VEMO_RESULT ServerCodecsJsonHelper::FromJson<AudioCodecConfig>(CodecsDescription&, vemo::JSONParser::Node*);

}  // namespace tarn
