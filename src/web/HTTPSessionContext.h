#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "WebServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// One request of a session: the parsed request for its handler, and the
// response the handler builds. Starts as a 404 "Not Found" without a body.
class WebServerImpl::HTTPSessionContext final : public vemo::VemoInterfaceImpl<WebServer::SessionContext> {
public:
    // The largest request body reserved for; a longer one wraps the buffer.
    static constexpr size_t kMaxRequestBodyBytes = 65536;

    HTTPSessionContext(WebServer::RequestHandler* pHandler, std::string path,
                       std::vector<std::pair<std::string, std::string>> query,
                       std::map<std::string, std::string> headers);

    WebServer::RequestHandler* GetHandler() const { return m_pHandler.GetPtr(); }
    int32_t GetStatusCode() const { return m_StatusCode; }
    const std::string& GetStatusText() const { return m_StatusText; }
    const std::string& GetResponseContentType() const { return m_ResponseContentType; }
    const std::map<std::string, std::string>& GetResponseHeaders() const { return m_ResponseHeaders; }
    // Bytes of the response buffer not handed out yet; handing them out uses them up.
    std::pair<const uint8_t*, size_t> TakeResponseBody();
    // The received body bytes the handler has not taken.
    std::pair<const uint8_t*, size_t> GetUnreadRequestBody() const;
    void AdvanceRequestBody(size_t written, size_t consumed);

    const char* GetPath() override { return m_Path.c_str(); }
    size_t GetQueryParameterCount() override { return m_Query.size(); }
    const char* GetQueryParameterName(size_t index) override;
    const char* GetQueryParameter(const char* name) override;
    size_t GetHeaderCount() override { return m_Headers.size(); }
    const char* GetHeaderName(size_t index) override;
    const char* GetHeader(const char* name) override;
    const char* GetRequestContentType() override { return m_RequestContentType.c_str(); }
    int64_t GetRequestContentLength() override { return m_RequestContentLength; }
    void ReserveRequestBody(size_t size) override;
    void AddResponseHeader(const char* name, int64_t value) override;
    void AddResponseHeader(const char* name, const char* value) override;
    void SetResponseBodySize(int64_t size) override;
    void RespondWithText(int32_t code, const char* statusText, const char* contentType, const char* body) override;
    void Respond(int32_t code, const char* statusText, const char* contentType, uint64_t length,
                 const uint8_t* pBody) override;
    void RespondWithoutBody(int32_t code, const char* statusText, const char* contentType,
                            uint64_t contentLength) override;
    uint8_t* ReserveResponseBody(size_t size) override;
    void SetUserValue(void* pValue) override { m_pUserValue = pValue; }
    void* GetUserValue() override { return m_pUserValue; }
    void SetRequestContent(const char* type, int64_t length) override;
    std::span<uint8_t> GetReceiveBuffer() override;
    void ResetRequestBody() override;
    uint64_t GetResponseContentLength() override { return m_ResponseContentLength; }
    size_t GetResponseBodySize() override { return m_ResponseEnd - m_ResponseStart; }
    const uint8_t* GetResponseBody() override { return m_ResponseBody.data() + m_ResponseStart; }

private:
    vemo::VemoInterfacePtr_T<WebServer::RequestHandler> m_pHandler;
    int32_t m_StatusCode = 404;
    std::string m_StatusText = "Not Found";
    std::string m_Path;
    std::string m_RequestContentType;
    int64_t m_RequestContentLength = 0;
    std::string m_ResponseContentType = "plain/text";
    uint64_t m_ResponseContentLength = 0;
    std::vector<std::pair<std::string, std::string>> m_Query;
    std::map<std::string, std::string> m_Headers;
    std::map<std::string, std::string> m_ResponseHeaders;
    std::vector<uint8_t> m_RequestBody;
    size_t m_RequestRead = 0;
    size_t m_RequestWrite = 0;
    std::vector<uint8_t> m_ResponseBody;
    size_t m_ResponseStart = 0;
    size_t m_ResponseEnd = 0;
    void* m_pUserValue = nullptr;
};

}  // namespace tarn
