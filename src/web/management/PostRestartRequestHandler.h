#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// POST "restart": management event 1 to every callback, then 204 "Server restarted".
class PostRestartRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    explicit PostRestartRequestHandler(ManagementServerImpl& server) : m_Server(server) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
};

}  // namespace nerin
