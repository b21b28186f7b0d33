#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

// Routes HTTP requests by exact path and method to request handlers; a GET
// without a route is served from the web root when one is set.
class WebServer : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x2f4e8a93, 0x1c6b, 0x4d07, 0xb3, 0x5e, 0x90, 0x7a, 0x14, 0xc2, 0x6d, 0x38)

    class RequestHandler;
    class SessionContext;

    // Replaces an earlier HTTP server with a new one listening on the port.
    virtual bool Start(uint16_t port) = 0;
    virtual void Stop() = 0;
    // path without its leading "/"; method a tarn::HTTPMethod code. False, and
    // nothing added, when the path and method have a handler already.
    virtual bool RegisterHandler(const char* path, int32_t method, RequestHandler* pHandler) = 0;
    // Files below rootFolder answer GETs without a route; defaultResource
    // answers the empty path. pFileHandlerArg is kept for the file handler.
    virtual void SetWebRoot(const char* rootFolder, const char* defaultResource, void* pFileHandlerArg) = 0;

protected:
    ~WebServer() = default;
};

}  // namespace tarn
