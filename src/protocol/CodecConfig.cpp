#include "CodecConfig.h"

#include <string>

#include "CodecIndex.h"
#include "JSONHelpers.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"CodecConfig";
constexpr const char* AUDIO_CODEC_SAMPLE_RATE = "SampleRate";
constexpr const char* TAG_CODEC = "Codec";

typedef vemo::VemoInterfaceImpl<CodecConfig> ConfigImpl;

// A configuration answers its own class and CodecConfig, then what the template answers.
VEMO_RESULT AnswerConfig(ConfigImpl* pThis, void* pOwnFace, const vemo::VemoGuid& ownIid, const vemo::VemoGuid& iid,
                         void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == ownIid) {
        *ppInterface = pOwnFace;
    } else if (iid == CodecConfig::IID()) {
        *ppInterface = static_cast<CodecConfig*>(pThis);
    } else {
        return pThis->ConfigImpl::QueryInterface(iid, ppInterface);
    }
    pThis->Acquire();
    return VEMO_OK;
}

}  // namespace

bool CodecConfig::IsCompatible(CodecConfig* pOther) { return pOther != nullptr && pOther->m_codecId == m_codecId; }

VEMO_RESULT CodecConfig::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) {
    const char* name = GetName();
    if (name == nullptr || pParser == nullptr || pNode == nullptr) {
        return VEMO_FAIL;
    }
    vemo::JSONPutString(pParser, pNode, TAG_CODEC, name);
    return VEMO_OK;
}

VEMO_RESULT CodecConfig::FromJson(vemo::JSONParser::Node* pNode) {
    std::string name;
    if (pNode == nullptr || !vemo::GetStringValue(pNode, TAG_CODEC, name)) {
        return VEMO_FAIL;
    }
    return CodecNameToId(name, &m_codecId);
}

const char* CodecConfig::GetName() { return GetCodecName(m_codecId); }

VEMO_RESULT VideoCodecConfig::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    return AnswerConfig(this, this, IID(), iid, ppInterface);
}

VEMO_RESULT VideoCodecConfig::CreateCompatible(vemo::VemoInterfacePtr_T<CodecConfig> /*pOther*/, CodecConfig** ppOut) {
    return vemo::VemoCreateAcquired(new VideoCodecConfig(m_codecId), ppOut);
}

VEMO_RESULT AudioCodecConfig::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    return AnswerConfig(this, this, IID(), iid, ppInterface);
}

bool AudioCodecConfig::IsCompatible(CodecConfig* pOther) {
    if (pOther == nullptr || pOther->m_codecId != m_codecId) {
        return false;
    }
    const auto pAudio = vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(pOther);
    if (!pAudio) {
        return false;
    }
    return pAudio->m_sampleRate == m_sampleRate || pAudio->m_sampleRate == 0 || m_sampleRate == 0;
}

VEMO_RESULT AudioCodecConfig::CreateCompatible(vemo::VemoInterfacePtr_T<CodecConfig> pOther, CodecConfig** ppOut) {
    int64_t sampleRate = m_sampleRate;
    if (sampleRate == 0) {
        const auto pAudio = vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(pOther);
        if (pAudio) {
            sampleRate = pAudio->m_sampleRate;
        }
    }
    return vemo::VemoCreateAcquired(new AudioCodecConfig(m_codecId, sampleRate), ppOut);
}

VEMO_RESULT AudioCodecConfig::ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_FAILED(kScope, CodecConfig::ToJson(pParser, pNode), L"CodecConfig::ToJson(parser, node)");
    vemo::JSONPutInt64(pParser, pNode, AUDIO_CODEC_SAMPLE_RATE, m_sampleRate);
    return VEMO_OK;
}

VEMO_RESULT AudioCodecConfig::FromJson(vemo::JSONParser::Node* pNode) {
    VEMO_RETURN_IF_FAILED(kScope, CodecConfig::FromJson(pNode), L"CodecConfig::FromJson(node)");
    VEMO_RETURN_IF_FAILED(kScope,
                          vemo::GetInt64Value(pNode, AUDIO_CODEC_SAMPLE_RATE, m_sampleRate) ? VEMO_OK : VEMO_FAIL,
                          L"vemo::GetInt64Value(node, AUDIO_CODEC_SAMPLE_RATE, m_sampleRate)");
    return VEMO_OK;
}

}  // namespace tarn
