#include "PostStopRequestHandler.h"

#include "ManagementRequest.h"

namespace nerin {

void PostStopRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    if (tarn::management::RefuseForeignOrigin(pContext)) {
        return;
    }
    m_Server.NotifyCallbacks(NerinManagementServer::kEventStop);
    pContext->RespondWithText(204, "Server stopped", "", "");
}

}  // namespace nerin
