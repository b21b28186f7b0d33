#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// POST "exit": management event 0 to every callback, then 204 "Server stopped".
class PostStopRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    explicit PostStopRequestHandler(ManagementServerImpl& server) : m_Server(server) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
};

}  // namespace nerin
