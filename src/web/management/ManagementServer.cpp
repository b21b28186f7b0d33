#include "ManagementServer.h"

#include "GetPropertiesRequestHandler.h"
#include "HTTPMethod.h"
#include "OpenVRCmdRequestHandler.h"
#include "ServerStatusRequestHandler.h"
#include "SetPropertiesRequestHandler.h"
#include "TraceAdapter.h"
#include "WebServerFactory.h"

namespace tarn {

namespace {
constexpr const wchar_t* kScope = L"ManagementServer";
}  // namespace

ManagementServer::ManagementServer(vemo::VemoInterface* pHeadsetSettings, vemo::VemoInterface* pNetworkServer,
                                   vemo::VemoPropertyStorage* pAppSettings, std::string moduleFolder,
                                   std::string host)
    : m_pHeadsetSettings(pHeadsetSettings),
      m_pNetworkServer(pNetworkServer),
      m_pAppSettings(pAppSettings),
      m_ModuleFolder(std::move(moduleFolder)),
      m_Host(std::move(host)) {}

ManagementServer::~ManagementServer() {
    // The serving thread ends here, before the handlers and what they hold go.
    if (m_pWebServer) {
        m_pWebServer->Stop();
    }
}

std::string ManagementServer::WebRootOf(const std::string& moduleFolder) {
    std::string folder = moduleFolder;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + kWebFolder;
}

bool ManagementServer::Start() {
    if (!vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx>::QueryFrom(m_pHeadsetSettings.GetPtr())) {
        VEMO_TRACE_E(kScope, L"Headset does not implement VemoPropertyStorageEx");
        return false;
    }
    if (m_pWebServer) {
        m_pWebServer->Stop();
    }
    m_pWebServer.Attach(CreateWebServer(m_Host));
    if (!m_pWebServer) {
        return false;
    }
    const std::string webRoot = WebRootOf(m_ModuleFolder);

    if (!m_pStatusHandler) {
        const auto pServerStorage =
            vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(m_pNetworkServer.GetPtr());
        m_pStatusHandler = new ServerStatusRequestHandler(m_pHeadsetSettings, pServerStorage);
    }
    if (!m_pGetPropertiesHandler) {
        m_pGetPropertiesHandler = new GetPropertiesRequestHandler(m_pHeadsetSettings);
    }
    if (!m_pSetPropertiesHandler) {
        m_pSetPropertiesHandler = new SetPropertiesRequestHandler(m_pHeadsetSettings);
    }
    if (!m_pCommandHandler) {
        m_pCommandHandler = new OpenVRCmdRequestHandler(m_pHeadsetSettings);
    }
    m_pWebServer->RegisterHandler("status", HTTP_METHOD_GET, m_pStatusHandler);
    m_pWebServer->RegisterHandler("getprops", HTTP_METHOD_GET, m_pGetPropertiesHandler);
    m_pWebServer->RegisterHandler("setprops", HTTP_METHOD_POST, m_pSetPropertiesHandler);
    m_pWebServer->RegisterHandler("setprops", HTTP_METHOD_PUT, m_pSetPropertiesHandler);
    m_pWebServer->RegisterHandler("exec", HTTP_METHOD_POST, m_pCommandHandler);
    m_pWebServer->SetWebRoot(webRoot.c_str(), kDefaultResource, nullptr);

    // Closed unless the setting says otherwise: a setting that cannot be
    // read never opens a port on every interface.
    bool enabled = false;
    int64_t port = kDefaultPort;
    if (!m_pAppSettings) {
        VEMO_TRACE_W(kScope, L"appSettings is NULL");
    } else {
        if (vemo::GetProperty(m_pAppSettings.GetPtr(), L"EnableManagementServer", &enabled) != VEMO_OK) {
            VEMO_TRACE_W(kScope, L"EnableManagementServer cannot be read: the management server stays closed");
            enabled = false;
        }
        if (vemo::GetProperty(m_pAppSettings.GetPtr(), L"ManagementServerPort", &port) != VEMO_OK) {
            port = kDefaultPort;
        }
    }
    if (!enabled) {
        return false;
    }
    VEMO_TRACE_I(kScope, L"Starting Web Server on port %u", static_cast<unsigned>(port & 0xFFFF));
    return m_pWebServer->Start(static_cast<uint16_t>(port & 0xFFFF));
}

}  // namespace tarn
