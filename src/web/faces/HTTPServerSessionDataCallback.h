#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "HTTPServerSession.h"

namespace tarn {

// What a session hands each request to, in the order the server calls it;
// every call runs on the server's reading thread.
class HTTPServer::Session::SessionDataCallback {
public:
    // ppHeaders: name, value, name, value, ... ended by two nulls; names lower case.
    virtual void OnRequest(Session* pSession, int32_t method, const char* resource, const char* version,
                           const char* const* ppHeaders) = 0;
    virtual void OnRequestBody(Session* pSession, uint64_t contentLength) = 0;
    // Where the next body bytes go; empty drops them.
    virtual std::span<uint8_t> GetReceiveBuffer(Session* pSession, uint64_t remaining) = 0;
    virtual void OnBodyData(Session* pSession, uint8_t* pBuffer, size_t received) = 0;
    virtual void OnBodyComplete(Session* pSession) = 0;
    virtual void OnResponse(Session* pSession, Response* pResponse) = 0;
    virtual void OnResponseBodyStart(Session*) {}
    // The next chunk of the body; empty while bytes remain ends the response as failed.
    virtual std::span<const uint8_t> ReadResponseBody(Session* pSession, uint64_t remaining) = 0;
    virtual void OnResponseBodyEnd(Session*) {}

protected:
    ~SessionDataCallback() = default;
};

}  // namespace tarn
