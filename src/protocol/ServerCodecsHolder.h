#pragma once

#include "ClientCodecsHolder.h"

namespace tarn {

// What the server tells every client per medium: the codec in use, the
// codecs available to all clients and the codecs the server can produce.
// The root of the codecs-update message.
class ServerCodecsHolder : public vemo::VemoInterfaceJSONSerializable {
public:
    // Answered by no holder, as the client holder's.
    VEMO_DECLARE_IID(0x20b9f84d, 0xc97f, 0x499a, 0xb4, 0xd8, 0xdc, 0xd1, 0xf8, 0x7b, 0xb5, 0x32)

    // "VideoCodecs" then "AudioCodecs", each a description object.
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override = 0;
    // 7 when "VideoCodecs" or "AudioCodecs" is missing or not an object.
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override = 0;
    virtual ~ServerCodecsHolder() = default;

    CodecsDescription m_videoCodecs;
    CodecsDescription m_audioCodecs;
};

class ServerCodecsHolderImpl : public vemo::VemoInterfaceImpl<ServerCodecsHolder> {
public:
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override;
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override;
};

// A new holder with empty lists and no current codecs; the caller owns the only reference.
VEMO_RESULT CreateServerCodecsHolder(ServerCodecsHolder** ppHolder);

}  // namespace tarn
