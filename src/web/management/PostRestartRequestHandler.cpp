#include "PostRestartRequestHandler.h"

#include "ManagementRequest.h"

namespace nerin {

void PostRestartRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    if (tarn::management::RefuseForeignOrigin(pContext)) {
        return;
    }
    m_Server.NotifyCallbacks(NerinManagementServer::kEventRestart);
    pContext->RespondWithText(204, "Server restarted", "", "");
}

}  // namespace nerin
