#pragma once

#include "CodecList.h"
#include "VemoInterfaceJSONSerializable.h"

namespace tarn {

// Answered by both codec holders beside vemo::VemoInterfaceJSONSerializable,
// with that face. The holders are reached through their typed creators.
constexpr vemo::VemoGuid kCodecsHolderIID{0xa819ab72, 0x7a38, 0x4a80, {0xa3, 0x54, 0xcb, 0xd5, 0x34, 0x3e, 0xa6, 0x9d}};

// The codecs a client can decode, in its preference order: the "Codecs"
// option of its hello request.
class ClientCodecsHolder : public vemo::VemoInterfaceJSONSerializable {
public:
    // Answered by no holder. Without an identity of its own the class would
    // answer to the serializable one, and a typed query would hand out a
    // server holder (or any serializable object) as a client holder.
    VEMO_DECLARE_IID(0xf4a7aef3, 0x939c, 0x4c8c, 0x82, 0x97, 0x2c, 0x19, 0x75, 0xc4, 0x44, 0x56)

    // "VideoCodecs" then "AudioCodecs"; the first failure ends the operation.
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override = 0;
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override = 0;
    virtual ~ClientCodecsHolder() = default;

    CodecList m_videoCodecs;  // VideoCodecConfig entries
    CodecList m_audioCodecs;  // AudioCodecConfig entries
};

class ClientCodecsHolderImpl : public vemo::VemoInterfaceImpl<ClientCodecsHolder> {
public:
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override;
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override;
};

// A new holder with empty lists; the caller owns the only reference.
VEMO_RESULT CreateClientCodecsHolder(ClientCodecsHolder** ppHolder);

// Both holders answer kCodecsHolderIID and vemo::VemoInterfaceJSONSerializable
// with their serializable face, nothing else.
VEMO_RESULT QueryCodecsHolder(vemo::VemoInterfaceJSONSerializable* pHolder, const vemo::VemoGuid& iid,
                              void** ppInterface);

}  // namespace tarn
