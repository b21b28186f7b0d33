#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "WebServer.h"

namespace tarn {

// Answers the requests of one route. Every call runs on the HTTP server's
// reading thread; OnRequest runs under the web server's lock, so a handler
// never calls back into RegisterHandler.
class WebServer::RequestHandler : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x8a3b71c2, 0x55d0, 0x4f3e, 0xa1, 0x0c, 0x6e, 0x27, 0xd9, 0x48, 0xb5, 0x13)

    virtual void OnRequest(SessionContext* pContext) = 0;
    virtual void OnBodyStart(SessionContext*) {}
    // How many of the bytes the handler took; the rest reach OnBody.
    virtual size_t OnBodyData(SessionContext*, const uint8_t*, size_t) { return 0; }
    virtual void OnBody(SessionContext*, const uint8_t*, size_t) {}
    // The next chunk of a body announced with RespondWithoutBody.
    virtual std::span<const uint8_t> ReadResponseBody(SessionContext*) { return {}; }
    virtual void OnSessionClosed(SessionContext*) {}

protected:
    ~RequestHandler() = default;
};

}  // namespace tarn
