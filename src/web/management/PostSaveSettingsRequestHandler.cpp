#include "PostSaveSettingsRequestHandler.h"

#include "ManagementRequest.h"

namespace nerin {

void PostSaveSettingsRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    if (tarn::management::RefuseForeignOrigin(pContext)) {
        return;
    }
    if (m_Server.GetOwner()->SaveSettings() != VEMO_OK) {
        pContext->RespondWithText(500, "Internal Server Error", "text/plain", "Failed to save settings");
        return;
    }
    pContext->RespondWithText(200, "OK", "text/plain", "Settings saved");
}

}  // namespace nerin
