#pragma once

#include "JSONParser.h"
#include "VemoInterface.h"

namespace tarn {

class TarnSession;

// The streaming server's options in a hello response ("Microphone", the
// codec lists, ...); called on the network threads.
class TarnOnFillOptionsCallback : public vemo::VemoInterface {
public:
    // discovery is true for the answer to a discovery hello. pOptions holds
    // the response's "Options" object.
    virtual void OnFillOptions(bool discovery, TarnSession* pSession,
                               vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) = 0;

protected:
    ~TarnOnFillOptionsCallback() = default;
};

}  // namespace tarn
