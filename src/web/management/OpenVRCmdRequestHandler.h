#pragma once

#include "VemoInterface.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// POST "exec": {"Cmd": n, "Params": [{"Type", "Val"}, ...]} runs one command
// of the driver's command face and answers {"Cmd": n, "Results": [...]}.
class OpenVRCmdRequestHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    // Commands 0 to 4 exist.
    static constexpr uint32_t kCommandCount = 5;
    // Tries of a command whose output outgrew the array between its count and its run.
    static constexpr int kOutputTries = 3;

    explicit OpenVRCmdRequestHandler(vemo::VemoInterface* pSettings);

    void OnRequest(WebServer::SessionContext* pContext) override;
    void OnBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) override;

private:
    vemo::VemoInterfacePtr m_pSettings;
};

}  // namespace tarn
