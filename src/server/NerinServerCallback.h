#pragma once

#include <cstdint>

#include "VemoResult.h"

namespace tarn {
class TarnSession;
}

namespace nerin {

// What the streaming server tells its owner (the tracked-device provider),
// on the server's network or decryptor threads, never under the server lock
// except where a call says so.
class NerinServerCallback {
public:
    // A client announced its display device (name "/hmd").
    virtual void OnDisplayConnected(const char* name) = 0;
    virtual void OnDisplayDisconnected(const wchar_t* name) = 0;
    // Whether a device may connect; the server asks its callbacks in turn
    // until one accepts. discovery is true for a discovery request.
    virtual bool OnUserConnecting(const char* deviceId, tarn::TarnSession* pSession, bool discovery) = 0;
    // The result becomes the user's status (0: the active user).
    virtual uint32_t OnUserConnected(const char* userId) = 0;
    virtual void OnUserDisconnected(const char* userId) = 0;

protected:
    ~NerinServerCallback() = default;
};

}  // namespace nerin
