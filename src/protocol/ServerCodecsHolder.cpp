#include "ServerCodecsHolder.h"

#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"CodecsHolder";

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

}  // namespace

VEMO_RESULT ServerCodecsHolderImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    return QueryCodecsHolder(this, iid, ppInterface);
}

VEMO_RESULT ServerCodecsHolderImpl::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pParser);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pNode);
    NodePtr videoCodecs;
    VEMO_RETURN_IF_FAILED(kScope, pParser->CreateNode(&videoCodecs), L"parser->CreateNode(&videoCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, ServerCodecsJsonHelper::ToJson(m_videoCodecs, pParser, videoCodecs),
                          L"ServerCodecsJsonHelper::ToJson(m_videoCodecs, parser, videoCodecs)");
    pNode->AddElement(TAG_VIDEO_CODECS, videoCodecs);

    NodePtr audioCodecs;
    VEMO_RETURN_IF_FAILED(kScope, pParser->CreateNode(&audioCodecs), L"parser->CreateNode(&audioCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, ServerCodecsJsonHelper::ToJson(m_audioCodecs, pParser, audioCodecs),
                          L"ServerCodecsJsonHelper::ToJson(m_audioCodecs, parser, audioCodecs)");
    pNode->AddElement(TAG_AUDIO_CODECS, audioCodecs);
    return VEMO_OK;
}

VEMO_RESULT ServerCodecsHolderImpl::FromJson(vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pNode);
    const NodePtr videoCodecs = NodePtr::QueryFrom(pNode->GetElementByName(TAG_VIDEO_CODECS));
    VEMO_RETURN_IF_INVALID_POINTER(kScope, videoCodecs);
    VEMO_RETURN_IF_FAILED(kScope, ServerCodecsJsonHelper::FromJson<VideoCodecConfig>(m_videoCodecs, videoCodecs),
                          L"ServerCodecsJsonHelper::FromJson<VideoCodecConfig>(m_videoCodecs, videoCodecs)");

    const NodePtr audioCodecs = NodePtr::QueryFrom(pNode->GetElementByName(TAG_AUDIO_CODECS));
    VEMO_RETURN_IF_INVALID_POINTER(kScope, audioCodecs);
    VEMO_RETURN_IF_FAILED(kScope, ServerCodecsJsonHelper::FromJson<AudioCodecConfig>(m_audioCodecs, audioCodecs),
                          L"ServerCodecsJsonHelper::FromJson<AudioCodecConfig>(m_audioCodecs, audioCodecs)");
    return VEMO_OK;
}

VEMO_RESULT CreateServerCodecsHolder(ServerCodecsHolder** ppHolder) {
    return vemo::VemoCreateAcquired(new ServerCodecsHolderImpl(), ppHolder);
}

}  // namespace tarn
