#pragma once

#include "VemoPropertyStorage.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// GET "status": where the streaming service listens and which headset is
// active, as one JSON document. No request fails: what cannot be read is
// left out.
class ServerStatusRequestHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    // pSettings answers the driver's command face; pServerStorage holds the
    // streaming server's "Network" and "Port".
    ServerStatusRequestHandler(vemo::VemoInterface* pSettings, vemo::VemoPropertyStorage* pServerStorage);

    void OnRequest(WebServer::SessionContext* pContext) override;

private:
    vemo::VemoInterfacePtr m_pSettings;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> m_pServerStorage;
};

}  // namespace tarn
