#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HTTPServerConnectCallback.h"
#include "HTTPServerImpl.h"
#include "HTTPServerSessionDataCallback.h"
#include "VemoCriticalSection.h"
#include "WebServer.h"
#include "WebServerRequestHandler.h"

namespace tarn {

// Routes each request of its HTTP server to the handler of its path and
// method; every request gets a fresh context. It is the HTTP server's connect
// callback and every session's data callback.
class WebServerImpl : public vemo::VemoInterfaceImpl<WebServer>,
                      public HTTPServer::OnClientConnectCallback,
                      public HTTPServer::Session::SessionDataCallback {
public:
    class HTTPSessionContext;
    class DefaultErrorHandler;

    // Request body buffers a context starts with.
    static constexpr size_t kRoutedBodyBytes = 8192;
    static constexpr size_t kUnroutedBodyBytes = 1024;

    WebServerImpl();
    // Options for the HTTP servers it makes (tests listen on loopback with a clock of their own).
    explicit WebServerImpl(HTTPServerImpl::Options options);
    ~WebServerImpl() override;

    bool Start(uint16_t port) override;
    void Stop() override;
    bool RegisterHandler(const char* path, int32_t method, RequestHandler* pHandler) override;
    void SetWebRoot(const char* rootFolder, const char* defaultResource, void* pFileHandlerArg) override;
    // The port the running HTTP server listens on; 0 when none runs.
    uint16_t GetPort();

    HTTPServer::Session::SessionDataCallback* OnClientConnected(HTTPServer::Session* pSession) override;
    void OnClientDisconnected(HTTPServer::Session* pSession) override;

    void OnRequest(HTTPServer::Session* pSession, int32_t method, const char* resource, const char* version,
                   const char* const* ppHeaders) override;
    void OnRequestBody(HTTPServer::Session* pSession, uint64_t contentLength) override;
    std::span<uint8_t> GetReceiveBuffer(HTTPServer::Session* pSession, uint64_t remaining) override;
    void OnBodyData(HTTPServer::Session* pSession, uint8_t* pBuffer, size_t received) override;
    void OnBodyComplete(HTTPServer::Session* pSession) override;
    void OnResponse(HTTPServer::Session* pSession, HTTPServer::Session::Response* pResponse) override;
    std::span<const uint8_t> ReadResponseBody(HTTPServer::Session* pSession, uint64_t remaining) override;

private:
    struct Route {
        std::string path;
        int32_t method;
        vemo::VemoInterfacePtr_T<RequestHandler> pHandler;
    };
    typedef vemo::VemoInterfacePtr_T<HTTPSessionContext> ContextPtr;

    ContextPtr FindContext(HTTPServer::Session* pSession);

    HTTPServerImpl::Options m_Options;
    vemo::VemoCriticalSection m_Lock;
    std::vector<Route> m_Routes;
    vemo::VemoInterfacePtr_T<RequestHandler> m_pDefaultErrorHandler;
    vemo::VemoInterfacePtr_T<RequestHandler> m_pFileHandler;
    std::map<uint64_t, ContextPtr> m_Contexts;
    vemo::VemoInterfacePtr_T<HTTPServerImpl> m_pHTTPServer;
};

}  // namespace tarn
