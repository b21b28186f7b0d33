#pragma once

#include <cstdint>

#include "JSONParser.h"
#include "VemoInterface.h"

namespace tarn {

// One codec as the server and its clients describe it. The base behaviour
// (codec id alone) is the video one.
class CodecConfig : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xc0632a31, 0x824c, 0x4225, 0xa6, 0xbc, 0xa2, 0xa3, 0x3b, 0xc9, 0x22, 0x27)

    // Equal codec ids.
    virtual bool IsCompatible(CodecConfig* pOther);
    // The configuration a client and the server would both use; consumes pOther.
    virtual VEMO_RESULT CreateCompatible(vemo::VemoInterfacePtr_T<CodecConfig> pOther, CodecConfig** ppOut) = 0;
    // "Codec": the name; 1 and nothing written for an id without a name.
    virtual VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode);
    // 1 for a missing, null or unknown "Codec".
    virtual VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode);
    // The first name of the codec id, or null.
    virtual const char* GetName();

    uint32_t m_codecId = 0;
    // Set only by the server's codec-list builders; not in the JSON form.
    int32_t m_priority = 0;

protected:
    ~CodecConfig() = default;
};

typedef vemo::VemoInterfacePtr_T<CodecConfig> CodecConfigPtr;

class VideoCodecConfig final : public vemo::VemoInterfaceImpl<CodecConfig> {
public:
    VEMO_DECLARE_IID(0x03bb71ff, 0x72dd, 0x44d5, 0xbd, 0xcf, 0xe0, 0x51, 0xc1, 0xbb, 0x51, 0x05)

    VideoCodecConfig() = default;
    explicit VideoCodecConfig(uint32_t codecId) { m_codecId = codecId; }

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    VEMO_RESULT CreateCompatible(vemo::VemoInterfacePtr_T<CodecConfig> pOther, CodecConfig** ppOut) override;
};

class AudioCodecConfig final : public vemo::VemoInterfaceImpl<CodecConfig> {
public:
    VEMO_DECLARE_IID(0xf6a439b2, 0x7cf1, 0x4833, 0xa1, 0x20, 0x99, 0x3c, 0xc6, 0x9e, 0x98, 0xe6)

    AudioCodecConfig() = default;
    AudioCodecConfig(uint32_t codecId, int64_t sampleRate) : m_sampleRate(sampleRate) { m_codecId = codecId; }

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    // Equal ids, the other is audio, and equal rates or either rate 0.
    bool IsCompatible(CodecConfig* pOther) override;
    VEMO_RESULT CreateCompatible(vemo::VemoInterfacePtr_T<CodecConfig> pOther, CodecConfig** ppOut) override;
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override;
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override;

    // Hz; 0 means any rate.
    int64_t m_sampleRate = 0;
};

}  // namespace tarn
