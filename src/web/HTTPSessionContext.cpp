#include "HTTPSessionContext.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tarn {

namespace {
const char* Text(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

WebServerImpl::HTTPSessionContext::HTTPSessionContext(WebServer::RequestHandler* pHandler, std::string path,
                                                      std::vector<std::pair<std::string, std::string>> query,
                                                      std::map<std::string, std::string> headers)
    : m_pHandler(pHandler), m_Path(std::move(path)), m_Query(std::move(query)), m_Headers(std::move(headers)) {}

const char* WebServerImpl::HTTPSessionContext::GetQueryParameterName(size_t index) {
    return index < m_Query.size() ? m_Query[index].first.c_str() : nullptr;
}

const char* WebServerImpl::HTTPSessionContext::GetQueryParameter(const char* name) {
    const auto found = std::find_if(m_Query.begin(), m_Query.end(),
                                    [name](const auto& parameter) { return parameter.first == Text(name); });
    return found != m_Query.end() ? found->second.c_str() : nullptr;
}

const char* WebServerImpl::HTTPSessionContext::GetHeaderName(size_t index) {
    if (index >= m_Headers.size()) {
        return nullptr;
    }
    return std::next(m_Headers.begin(), static_cast<std::ptrdiff_t>(index))->first.c_str();
}

const char* WebServerImpl::HTTPSessionContext::GetHeader(const char* name) {
    const auto found = m_Headers.find(Text(name));
    return found != m_Headers.end() ? found->second.c_str() : nullptr;
}

void WebServerImpl::HTTPSessionContext::ReserveRequestBody(size_t size) {
    m_RequestBody.assign(std::min(size, kMaxRequestBodyBytes), 0);
    m_RequestRead = 0;
    m_RequestWrite = 0;
}

void WebServerImpl::HTTPSessionContext::AddResponseHeader(const char* name, int64_t value) {
    AddResponseHeader(name, std::to_string(value).c_str());
}

void WebServerImpl::HTTPSessionContext::AddResponseHeader(const char* name, const char* value) {
    m_ResponseHeaders[Text(name)] = Text(value);
}

void WebServerImpl::HTTPSessionContext::SetResponseBodySize(int64_t size) {
    m_ResponseEnd = static_cast<size_t>(std::clamp<int64_t>(size, 0, static_cast<int64_t>(m_ResponseBody.size())));
    m_ResponseStart = std::min(m_ResponseStart, m_ResponseEnd);
}

void WebServerImpl::HTTPSessionContext::RespondWithText(int32_t code, const char* statusText,
                                                        const char* contentType, const char* body) {
    const char* pBody = Text(body);
    Respond(code, statusText, contentType, std::strlen(pBody), reinterpret_cast<const uint8_t*>(pBody));
}

void WebServerImpl::HTTPSessionContext::Respond(int32_t code, const char* statusText, const char* contentType,
                                                uint64_t length, const uint8_t* pBody) {
    m_StatusCode = code;
    m_StatusText = Text(statusText);
    m_ResponseContentType = Text(contentType);
    const size_t kept = pBody != nullptr ? static_cast<size_t>(length) : 0;
    m_ResponseBody.assign(pBody, pBody + kept);
    m_ResponseStart = 0;
    m_ResponseEnd = kept;
    m_ResponseContentLength = kept;
}

void WebServerImpl::HTTPSessionContext::RespondWithoutBody(int32_t code, const char* statusText,
                                                           const char* contentType, uint64_t contentLength) {
    m_StatusCode = code;
    m_StatusText = Text(statusText);
    m_ResponseContentType = Text(contentType);
    m_ResponseContentLength = contentLength;
}

uint8_t* WebServerImpl::HTTPSessionContext::ReserveResponseBody(size_t size) {
    m_ResponseBody.assign(size, 0);
    m_ResponseStart = 0;
    m_ResponseEnd = 0;
    return m_ResponseBody.data();
}

void WebServerImpl::HTTPSessionContext::SetRequestContent(const char* type, int64_t length) {
    m_RequestContentType = Text(type);
    m_RequestContentLength = length;
    if (length > 0) {
        ReserveRequestBody(static_cast<size_t>(std::min<int64_t>(length, kMaxRequestBodyBytes)));
    }
}

std::span<uint8_t> WebServerImpl::HTTPSessionContext::GetReceiveBuffer() {
    if (m_RequestBody.empty()) {
        return {};
    }
    if (m_RequestWrite == m_RequestBody.size()) {
        // Full: writing starts over, and what was not taken is lost.
        m_RequestWrite = 0;
        m_RequestRead = 0;
    }
    return std::span<uint8_t>(m_RequestBody.data() + m_RequestWrite, m_RequestBody.size() - m_RequestWrite);
}

void WebServerImpl::HTTPSessionContext::AdvanceRequestBody(size_t written, size_t consumed) {
    m_RequestWrite = std::min(m_RequestWrite + written, m_RequestBody.size());
    m_RequestRead = std::min(m_RequestRead + consumed, m_RequestWrite);
}

std::pair<const uint8_t*, size_t> WebServerImpl::HTTPSessionContext::GetUnreadRequestBody() const {
    return {m_RequestBody.data() + m_RequestRead, m_RequestWrite - m_RequestRead};
}

void WebServerImpl::HTTPSessionContext::ResetRequestBody() {
    m_RequestBody.clear();
    m_RequestBody.shrink_to_fit();
    m_RequestRead = 0;
    m_RequestWrite = 0;
}

std::pair<const uint8_t*, size_t> WebServerImpl::HTTPSessionContext::TakeResponseBody() {
    const std::pair<const uint8_t*, size_t> body{m_ResponseBody.data() + m_ResponseStart,
                                                 m_ResponseEnd - m_ResponseStart};
    m_ResponseStart = m_ResponseEnd;
    return body;
}

}  // namespace tarn
