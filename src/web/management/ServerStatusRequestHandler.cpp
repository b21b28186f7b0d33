#include "ServerStatusRequestHandler.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "OpenVRCmd.h"
#include "VemoTaskMemory.h"

namespace tarn {

namespace {

std::string NarrowText(const vemo::VemoVariant& value) {
    char* pText = vemo::VariantToNarrowString(&value);
    std::string text = pText != nullptr ? pText : "";
    vemo::CoTaskMemFree(pText);
    return text;
}

}  // namespace

ServerStatusRequestHandler::ServerStatusRequestHandler(vemo::VemoInterface* pSettings,
                                                       vemo::VemoPropertyStorage* pServerStorage)
    : m_pSettings(pSettings), m_pServerStorage(pServerStorage) {}

void ServerStatusRequestHandler::OnRequest(WebServer::SessionContext* pContext) {
    management::SetNoCacheHeaders(pContext);
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pServer;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateNode(&pServer) != VEMO_OK) {
        management::RespondServerError(pContext, "Out of memory");
        return;
    }

    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size()) != 0) {
        host[0] = '\0';
    }
    host.back() = '\0';
    const std::string hostName(host.data());
    vemo::JSONPutString(pParser, pServer, "Host", vemo::JSONParser::IsWritableText(hostName) ? hostName : "");

    int32_t network = 0;
    if (m_pServerStorage && vemo::GetProperty(m_pServerStorage.GetPtr(), L"Network", &network) == VEMO_OK) {
        vemo::JSONPutString(pParser, pServer, "Network", network == 0 ? "UDP" : "TCP");
    }
    int32_t port = 0;
    if (m_pServerStorage && vemo::GetProperty(m_pServerStorage.GetPtr(), L"Port", &port) == VEMO_OK) {
        vemo::JSONPutUInt32(pParser, pServer, "Port", static_cast<uint32_t>(port));
    }

    const auto pCommands = vemo::VemoInterfacePtr_T<OpenVRCmd>::QueryFrom(m_pSettings.GetPtr());
    if (pCommands) {
        std::array<vemo::VemoVariant, 3> values{};
        vemo::VemoVariant* pValues = values.data();
        uint32_t count = static_cast<uint32_t>(values.size());
        pCommands->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pValues);
        count = std::min<uint32_t>(count, static_cast<uint32_t>(values.size()));
        vemo::JSONPutBool(pParser, pServer, "InUse", count > 0);
        if (count > 0) {
            vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pHeadset;
            if (pParser->CreateNode(&pHeadset) == VEMO_OK) {
                static constexpr const char* kNames[] = {"ID", "Model", "Name"};
                for (uint32_t i = 0; i < count; ++i) {
                    vemo::JSONPutString(pParser, pHeadset, kNames[i], NarrowText(values[i]));
                }
                pRoot->AddElement("Headset", pHeadset);
            }
        }
        for (vemo::VemoVariant& value : values) {
            vemo::VariantClear(&value);
        }
    }

    pRoot->AddElement("Server", pServer);
    const std::string text = pParser->Stringify(pRoot);
    pContext->RespondWithText(200, "OK", "application/json", text.c_str());
}

}  // namespace tarn
