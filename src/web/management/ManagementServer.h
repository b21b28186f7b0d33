#pragma once

#include <cstdint>
#include <string>

#include "VemoInterface.h"
#include "VemoPropertyStorage.h"
#include "WebServer.h"
#include "WebServerRequestHandler.h"

namespace tarn {

// The driver's HTTP front end: status, properties and commands of the driver
// settings, and the files of the driver's web folder. It listens only when
// the application setting "EnableManagementServer" is on, on
// "ManagementServerPort".
class ManagementServer {
public:
    static constexpr uint16_t kDefaultPort = 8080;
    // Below the library's own folder.
    static constexpr const char* kWebFolder = "/../../resources/www/";
    static constexpr const char* kDefaultResource = "index.html";

    // pHeadsetSettings: the driver settings, with their property storage and
    // command faces. pNetworkServer: the streaming server, whose storage holds
    // "Network" and "Port". moduleFolder: the driver library's folder. host:
    // the interface listened on, "*" for every one.
    ManagementServer(vemo::VemoInterface* pHeadsetSettings, vemo::VemoInterface* pNetworkServer,
                     vemo::VemoPropertyStorage* pAppSettings, std::string moduleFolder, std::string host = "*");
    ~ManagementServer();
    ManagementServer(const ManagementServer&) = delete;
    ManagementServer& operator=(const ManagementServer&) = delete;

    // True when the web server listens. Routes and handlers stay when it does not.
    bool Start();

    static std::string WebRootOf(const std::string& moduleFolder);

private:
    vemo::VemoInterfacePtr_T<WebServer> m_pWebServer;
    vemo::VemoInterfacePtr m_pHeadsetSettings;
    vemo::VemoInterfacePtr m_pNetworkServer;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> m_pAppSettings;
    const std::string m_ModuleFolder;
    const std::string m_Host;
    vemo::VemoInterfacePtr_T<WebServer::RequestHandler> m_pStatusHandler;
    vemo::VemoInterfacePtr_T<WebServer::RequestHandler> m_pGetPropertiesHandler;
    vemo::VemoInterfacePtr_T<WebServer::RequestHandler> m_pSetPropertiesHandler;
    vemo::VemoInterfacePtr_T<WebServer::RequestHandler> m_pCommandHandler;
};

}  // namespace tarn
