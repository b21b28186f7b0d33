#pragma once

#include "JSONParser.h"

namespace vemo {

// An object that writes itself into and reads itself from a JSON object.
class VemoInterfaceJSONSerializable : public VemoInterface {
public:
    VEMO_DECLARE_IID(0xec40a26c, 0x1345, 0x4281, 0x9b, 0x6c, 0x36, 0x2d, 0xdd, 0x6e, 0x05, 0xb5)

    // Fills pNode (created by the caller) with the object's members.
    virtual VEMO_RESULT ToJson(JSONParser* pParser, JSONParser::Node* pNode) = 0;
    // Reads the object's members from pNode (never null).
    virtual VEMO_RESULT FromJson(JSONParser::Node* pNode) = 0;

protected:
    ~VemoInterfaceJSONSerializable() = default;
};

}  // namespace vemo
