#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// POST "save": the streaming server's SaveSettings; 200 "Settings saved" or
// 500 "Failed to save settings".
class PostSaveSettingsRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    explicit PostSaveSettingsRequestHandler(ManagementServerImpl& server) : m_Server(server) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
};

}  // namespace nerin
