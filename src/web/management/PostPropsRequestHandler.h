#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// POST of one storage of the streaming server's management routes: a JSON
// object whose members name properties. A member holds a {"Type", "Val"}
// variant, a plain value read as the property's type, or an object of
// "left", "top", "right", "bottom" (a rectangle) or "width", "height" (a
// size). Answers 204 when applied, 200 "Restart Required" when a changed
// property takes effect only at the next start.
class PostPropsRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    PostPropsRequestHandler(ManagementServerImpl& server, ManagementServerImpl::Target target);

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;
    void OnBody(tarn::WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) override;

private:
    ManagementServerImpl& m_Server;
    const ManagementServerImpl::Target m_Target;
};

}  // namespace nerin
