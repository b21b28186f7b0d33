#pragma once

#include "VemoInterface.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// GET "getprops": the properties the query names ("val", "val1", "value", ...
// each name one), and with "listSupportedHeadsets=true" the table of headset
// profiles, read from the driver settings' property storage.
class GetPropertiesRequestHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    explicit GetPropertiesRequestHandler(vemo::VemoInterface* pSettings);

    void OnRequest(WebServer::SessionContext* pContext) override;

private:
    vemo::VemoInterfacePtr m_pSettings;
};

}  // namespace tarn
