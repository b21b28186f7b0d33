#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// GET of one storage of the streaming server's management routes: every
// property that is saved and not an interface, with its value, description,
// default and bounds.
class GetPropsRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    GetPropsRequestHandler(ManagementServerImpl& server, ManagementServerImpl::Target target);

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
    const ManagementServerImpl::Target m_Target;
};

}  // namespace nerin
