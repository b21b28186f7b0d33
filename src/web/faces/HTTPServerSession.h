#pragma once

#include <cstdint>

#include "HTTPServer.h"

namespace tarn {

// One connection of the HTTP server.
class HTTPServer::Session {
public:
    class Response;
    class SessionDataCallback;

    // The session object's own identity, as the traces print it.
    virtual uint64_t GetSessionId() const = 0;

protected:
    ~Session() = default;
};

}  // namespace tarn
