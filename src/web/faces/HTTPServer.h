#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

// A small HTTP/1.1 server on one port of every interface.
class HTTPServer : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x6c1d2f0e, 0x4b7a, 0x4e55, 0x9a, 0x61, 0x2e, 0x8b, 0x53, 0x0c, 0x71, 0xd4)

    class OnClientConnectCallback;
    class Session;

    // 0 when listening; 3 when the port cannot be bound or listened on. The
    // callback must outlive the server's run (until Stop returns).
    virtual VEMO_RESULT Start(uint16_t port, OnClientConnectCallback* pCallback) = 0;
    // 0 when it was running, 9 when not; returns once every connection is closed.
    virtual VEMO_RESULT Stop() = 0;

protected:
    ~HTTPServer() = default;
};

}  // namespace tarn
