#pragma once

#include "ManagementServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace nerin {

// GET "stats": {"time": Unix seconds, "stats": [one object of each user's
// statistics, with its "ID"], "server": {"uptime", "GpuClk", "GpuUsage",
// "GpuTemp", "CpuClk", "CpuTemp"}}.
class GetUsersStatisticsRequestHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    // The management server owns this handler and outlives it.
    explicit GetUsersStatisticsRequestHandler(ManagementServerImpl& server) : m_Server(server) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;

private:
    ManagementServerImpl& m_Server;
};

}  // namespace nerin
