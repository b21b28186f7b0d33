#include "WebServerImpl.h"

#include "GetFileHandler.h"
#include "HTTPMethod.h"
#include "HTTPRequestParser.h"
#include "HTTPServerResponse.h"
#include "HTTPSessionContext.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "WebServerFactory.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"WebServerImpl";
typedef unsigned long long TraceId;

// "a=1&b=2": each pair split at its "=", names and values decoded once more.
std::vector<std::pair<std::string, std::string>> SplitQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> parameters;
    size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            parameters.emplace_back(HTTPRequestParser::PercentDecode(pair.substr(0, equals)),
                                    equals == std::string_view::npos
                                        ? std::string()
                                        : HTTPRequestParser::PercentDecode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return parameters;
}

}  // namespace

// Leaves every answer as the context starts it: 404 without a body.
class WebServerImpl::DefaultErrorHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    void OnRequest(SessionContext*) override {}
};

WebServer* CreateWebServer(const std::string& host) {
    HTTPServerImpl::Options options;
    options.host = host;
    WebServer* pServer = new WebServerImpl(std::move(options));
    pServer->Acquire();
    return pServer;
}

WebServerImpl::WebServerImpl() : WebServerImpl(HTTPServerImpl::Options{}) {}

WebServerImpl::WebServerImpl(HTTPServerImpl::Options options)
    : m_Options(std::move(options)), m_pDefaultErrorHandler(new DefaultErrorHandler()) {}

WebServerImpl::~WebServerImpl() { Stop(); }

bool WebServerImpl::Start(uint16_t port) {
    Stop();
    vemo::VemoInterfacePtr_T<HTTPServerImpl> pServer = new HTTPServerImpl(m_Options);
    if (pServer->Start(port, this) != VEMO_OK) {
        return false;
    }
    vemo::VemoLock lock(m_Lock);
    m_pHTTPServer = pServer;
    return true;
}

void WebServerImpl::Stop() {
    vemo::VemoInterfacePtr_T<HTTPServerImpl> pServer;
    {
        vemo::VemoLock lock(m_Lock);
        pServer = m_pHTTPServer;
        m_pHTTPServer.Reset();
    }
    // Outside the lock: the serving thread takes it for each request.
    if (pServer) {
        pServer->Stop();
    }
}

uint16_t WebServerImpl::GetPort() {
    vemo::VemoLock lock(m_Lock);
    return m_pHTTPServer ? m_pHTTPServer->GetPort() : 0;
}

bool WebServerImpl::RegisterHandler(const char* path, int32_t method, RequestHandler* pHandler) {
    if (path == nullptr || pHandler == nullptr) {
        VEMO_TRACE_E(kScope, L"invalid pointer : %s", path == nullptr ? L"path" : L"pHandler");
        return false;
    }
    vemo::VemoLock lock(m_Lock);
    for (const Route& route : m_Routes) {
        if (route.path == path && route.method == method) {
            return false;
        }
    }
    m_Routes.push_back(Route{path, method, pHandler});
    return true;
}

void WebServerImpl::SetWebRoot(const char* rootFolder, const char* defaultResource, void* pFileHandlerArg) {
    vemo::VemoInterfacePtr_T<RequestHandler> pHandler =
        new GetFileHandler(rootFolder != nullptr ? rootFolder : "", defaultResource != nullptr ? defaultResource : "",
                           pFileHandlerArg);
    vemo::VemoLock lock(m_Lock);
    m_pFileHandler = pHandler;
}

HTTPServer::Session::SessionDataCallback* WebServerImpl::OnClientConnected(HTTPServer::Session* pSession) {
    VEMO_TRACE_D(kScope, L"OnClientConnected(%llu) - HTTP session created",
                 static_cast<TraceId>(pSession->GetSessionId()));
    return this;
}

void WebServerImpl::OnClientDisconnected(HTTPServer::Session* pSession) {
    VEMO_TRACE_D(kScope, L"OnClientDisconnected(%llu) - HTTP session unregistered",
                 static_cast<TraceId>(pSession->GetSessionId()));
    vemo::VemoLock lock(m_Lock);
    const auto found = m_Contexts.find(pSession->GetSessionId());
    if (found == m_Contexts.end()) {
        return;
    }
    const ContextPtr pContext = found->second;
    m_Contexts.erase(found);
    pContext->GetHandler()->OnSessionClosed(pContext);
}

WebServerImpl::ContextPtr WebServerImpl::FindContext(HTTPServer::Session* pSession) {
    const auto found = m_Contexts.find(pSession->GetSessionId());
    return found != m_Contexts.end() ? found->second : ContextPtr();
}

void WebServerImpl::OnRequest(HTTPServer::Session* pSession, int32_t method, const char* resource, const char*,
                              const char* const* ppHeaders) {
    vemo::VemoLock lock(m_Lock);
    const std::string_view text = resource != nullptr ? resource : "";
    const std::string_view target = text.empty() ? text : text.substr(1);
    const size_t question = target.find('?');
    const std::string path(target.substr(0, question));
    std::vector<std::pair<std::string, std::string>> query;
    if (question != std::string_view::npos) {
        query = SplitQuery(target.substr(question + 1));
    }

    RequestHandler* pHandler = nullptr;
    for (const Route& route : m_Routes) {
        if (route.path == path && route.method == method) {
            pHandler = route.pHandler.GetPtr();
            break;
        }
    }
    size_t bodyBytes = 0;
    if (pHandler != nullptr) {
        bodyBytes = method == HTTP_METHOD_POST || method == HTTP_METHOD_PUT ? kRoutedBodyBytes : 0;
    } else {
        pHandler = method == HTTP_METHOD_GET && m_pFileHandler ? m_pFileHandler.GetPtr()
                                                               : m_pDefaultErrorHandler.GetPtr();
        bodyBytes = kUnroutedBodyBytes;
    }

    std::map<std::string, std::string> headers;
    for (const char* const* pPair = ppHeaders; pPair != nullptr && pPair[0] != nullptr; pPair += 2) {
        headers[pPair[0]] = pPair[1] != nullptr ? pPair[1] : "";
    }
    ContextPtr pContext = new HTTPSessionContext(pHandler, path, std::move(query), std::move(headers));
    pContext->ReserveRequestBody(bodyBytes);
    m_Contexts[pSession->GetSessionId()] = pContext;
    pHandler->OnRequest(pContext);
    VEMO_TRACE_D(kScope, L"OnRequest(%llu) - HTTP session registered", static_cast<TraceId>(pSession->GetSessionId()));
}

void WebServerImpl::OnRequestBody(HTTPServer::Session* pSession, uint64_t contentLength) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    if (!pContext) {
        return;
    }
    const char* type = pContext->GetHeader("content-type");
    pContext->SetRequestContent(type != nullptr ? type : "", static_cast<int64_t>(contentLength));
    pContext->GetHandler()->OnBodyStart(pContext);
}

std::span<uint8_t> WebServerImpl::GetReceiveBuffer(HTTPServer::Session* pSession, uint64_t) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    return pContext ? pContext->GetReceiveBuffer() : std::span<uint8_t>();
}

void WebServerImpl::OnBodyData(HTTPServer::Session* pSession, uint8_t* pBuffer, size_t received) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    if (!pContext) {
        return;
    }
    const size_t consumed = std::min(pContext->GetHandler()->OnBodyData(pContext, pBuffer, received), received);
    pContext->AdvanceRequestBody(received, consumed);
}

void WebServerImpl::OnBodyComplete(HTTPServer::Session* pSession) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    if (!pContext) {
        return;
    }
    const auto [pBody, size] = pContext->GetUnreadRequestBody();
    pContext->GetHandler()->OnBody(pContext, pBody, size);
    pContext->ResetRequestBody();
}

void WebServerImpl::OnResponse(HTTPServer::Session* pSession, HTTPServer::Session::Response* pResponse) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    if (!pContext) {
        return;
    }
    pResponse->SetContent(pContext->GetResponseContentLength(), pContext->GetResponseContentType().c_str());
    for (const auto& [name, value] : pContext->GetResponseHeaders()) {
        pResponse->AddHeader(name.c_str(), value.c_str());
    }
    pResponse->SetStatus(pContext->GetStatusCode(), pContext->GetStatusText().c_str());
}

std::span<const uint8_t> WebServerImpl::ReadResponseBody(HTTPServer::Session* pSession, uint64_t) {
    vemo::VemoLock lock(m_Lock);
    const ContextPtr pContext = FindContext(pSession);
    if (!pContext) {
        return {};
    }
    const auto [pBody, size] = pContext->TakeResponseBody();
    if (size > 0) {
        return std::span<const uint8_t>(pBody, size);
    }
    return pContext->GetHandler()->ReadResponseBody(pContext);
}

}  // namespace tarn
