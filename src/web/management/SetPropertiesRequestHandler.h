#pragma once

#include "VemoInterface.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// POST or PUT "setprops": {"Properties": [{"Name": {"Type", "Val"}, ...}, ...]}
// sets each element's properties in order through the driver settings'
// storage, which validates and saves them; what was set before a refused
// value stays set.
class SetPropertiesRequestHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    explicit SetPropertiesRequestHandler(vemo::VemoInterface* pSettings);

    void OnRequest(WebServer::SessionContext* pContext) override;
    void OnBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) override;

private:
    vemo::VemoInterfacePtr m_pSettings;
};

}  // namespace tarn
