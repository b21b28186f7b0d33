#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// GET "users": {"users": [{"platform", "address", "role"}, ...]} in the
// streaming server's connection order; the active user is the "master",
// the others are "viewer"s.
class GetUsersDetailsRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    explicit GetUsersDetailsRequestHandler(ManagementServerImpl& server) : m_Server(server) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
};

}  // namespace nerin
