#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "WebServer.h"

namespace tarn {

// One request as its handler sees it, and the response the handler builds.
// Texts are UTF-8 byte strings; the context lives until the session's next
// request or its end.
class WebServer::SessionContext : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x4d92c6e1, 0x0b3f, 0x4a28, 0x8e, 0x77, 0xc5, 0x1a, 0x60, 0x3d, 0x92, 0xfb)

    // Percent-decoded, without the leading "/" and the query.
    virtual const char* GetPath() = 0;
    virtual size_t GetQueryParameterCount() = 0;
    // Null past the end.
    virtual const char* GetQueryParameterName(size_t index) = 0;
    // Null when absent.
    virtual const char* GetQueryParameter(const char* name) = 0;
    virtual size_t GetHeaderCount() = 0;
    // Lower-case names; null past the end.
    virtual const char* GetHeaderName(size_t index) = 0;
    virtual const char* GetHeader(const char* name) = 0;
    virtual const char* GetRequestContentType() = 0;
    virtual int64_t GetRequestContentLength() = 0;
    virtual void ReserveRequestBody(size_t size) = 0;

    virtual void AddResponseHeader(const char* name, int64_t value) = 0;
    // A later value replaces an earlier one.
    virtual void AddResponseHeader(const char* name, const char* value) = 0;
    // Bytes of the reserved response buffer that form the body (at most its size).
    virtual void SetResponseBodySize(int64_t size) = 0;
    virtual void RespondWithText(int32_t code, const char* statusText, const char* contentType,
                                 const char* body) = 0;
    virtual void Respond(int32_t code, const char* statusText, const char* contentType, uint64_t length,
                         const uint8_t* pBody) = 0;
    // The body comes from the handler's ReadResponseBody.
    virtual void RespondWithoutBody(int32_t code, const char* statusText, const char* contentType,
                                    uint64_t contentLength) = 0;
    virtual uint8_t* ReserveResponseBody(size_t size) = 0;
    virtual void SetUserValue(void* pValue) = 0;
    virtual void* GetUserValue() = 0;

    // Keeps both; a nonzero length reserves a body of min(length, 65,536) bytes.
    virtual void SetRequestContent(const char* type, int64_t length) = 0;
    // The free space of the request body buffer; when full, writing starts over at 0.
    virtual std::span<uint8_t> GetReceiveBuffer() = 0;
    virtual void ResetRequestBody() = 0;
    virtual uint64_t GetResponseContentLength() = 0;
    virtual size_t GetResponseBodySize() = 0;
    virtual const uint8_t* GetResponseBody() = 0;

protected:
    ~SessionContext() = default;
};

}  // namespace tarn
