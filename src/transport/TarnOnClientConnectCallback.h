#pragma once

#include "VemoInterface.h"

namespace tarn {

class TarnSession;

// The streaming server's say over who connects; called on the network threads.
class TarnOnClientConnectCallback : public vemo::VemoInterface {
public:
    // TARN_SERVER_DISCOVERY_REFUSED refuses the discovery: the client gets a
    // refusal and no session is kept.
    virtual VEMO_RESULT OnDiscoveryRequest(TarnSession* pDiscoverySession) = 0;
    // Nonzero drops the new session.
    virtual VEMO_RESULT OnClientConnected(TarnSession* pSession) = 0;
    // deviceId is null when the client sent none.
    virtual bool AuthorizeConnecitonFromDevice(TarnSession* pSession, const char* deviceId) = 0;

protected:
    ~TarnOnClientConnectCallback() = default;
};

}  // namespace tarn
