#include "ClientCodecsHolder.h"

#include "TraceAdapter.h"

namespace tarn {

namespace {
constexpr const wchar_t* kScope = L"CodecsHolder";
}

VEMO_RESULT QueryCodecsHolder(vemo::VemoInterfaceJSONSerializable* pHolder, const vemo::VemoGuid& iid,
                              void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (!(iid == kCodecsHolderIID) && !(iid == vemo::VemoInterfaceJSONSerializable::IID())) {
        return VEMO_NO_INTERFACE;
    }
    *ppInterface = pHolder;
    pHolder->Acquire();
    return VEMO_OK;
}

VEMO_RESULT ClientCodecsHolderImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    return QueryCodecsHolder(this, iid, ppInterface);
}

VEMO_RESULT ClientCodecsHolderImpl::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_FAILED(kScope, AddCodecListToJSON(pParser, pNode, TAG_VIDEO_CODECS, m_videoCodecs),
                          L"AddCodecListToJSON(parser, node, TAG_VIDEO_CODECS, m_videoCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, AddCodecListToJSON(pParser, pNode, TAG_AUDIO_CODECS, m_audioCodecs),
                          L"AddCodecListToJSON(parser, node, TAG_AUDIO_CODECS, m_audioCodecs)");
    return VEMO_OK;
}

VEMO_RESULT ClientCodecsHolderImpl::FromJson(vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_FAILED(kScope, GetCodecListFromJSON<VideoCodecConfig>(pNode, TAG_VIDEO_CODECS, m_videoCodecs),
                          L"GetCodecListFromJSON<VideoCodecConfig>(node, TAG_VIDEO_CODECS, m_videoCodecs)");
    VEMO_RETURN_IF_FAILED(kScope, GetCodecListFromJSON<AudioCodecConfig>(pNode, TAG_AUDIO_CODECS, m_audioCodecs),
                          L"GetCodecListFromJSON<AudioCodecConfig>(node, TAG_AUDIO_CODECS, m_audioCodecs)");
    return VEMO_OK;
}

VEMO_RESULT CreateClientCodecsHolder(ClientCodecsHolder** ppHolder) {
    return vemo::VemoCreateAcquired(new ClientCodecsHolderImpl(), ppHolder);
}

}  // namespace tarn
