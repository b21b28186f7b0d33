#include "GetUsersStatisticsRequestHandler.h"

#include <array>
#include <ctime>
#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "NerinUser.h"
#include "StringUtils.h"

namespace nerin {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

// Every statistic under its own name, as a plain JSON value.
void PutStatistics(vemo::JSONParser* pParser, vemo::JSONParser::Node* pEntry, vemo::VemoPropertyStorage* pStatistics) {
    for (size_t i = 0; i < pStatistics->GetPropertyCount(); ++i) {
        std::array<wchar_t, 256> name{};
        vemo::VemoScopedVariant value;
        if (pStatistics->GetPropertyAt(i, name.data(), name.size(), &value) != VEMO_OK) {
            continue;
        }
        if ((value.type == vemo::VEMO_VARIANT_STRING &&
             (value.stringValue == nullptr || !vemo::JSONParser::IsWritableText(value.stringValue))) ||
            value.type == vemo::VEMO_VARIANT_INTERFACE) {
            continue;
        }
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Element> pElement;
        if (vemo::JSONVariantToElement(pParser, &pElement, &value) == VEMO_OK && pElement) {
            pEntry->AddElement(vemo::ConvertUtf16ToUtf8(name.data()), pElement);
        }
    }
}

}  // namespace

void GetUsersStatisticsRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    tarn::management::SetNoCacheHeaders(pContext);
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    NodePtr pServer;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> pStats;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateNode(&pServer) != VEMO_OK || pParser->CreateArray(&pStats) != VEMO_OK) {
        tarn::management::RespondServerError(pContext, "Out of memory");
        return;
    }
    NerinServer* pOwner = m_Server.GetOwner();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    vemo::JSONPutInt64(pParser, pRoot, "time", now);

    vemo::VemoInterfacePtr_T<NerinUser> pUser;
    for (int32_t i = 0; pOwner->GetUser(i, &pUser) == VEMO_OK && pUser; ++i) {
        NodePtr pEntry;
        vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pStatistics;
        if (pParser->CreateNode(&pEntry) != VEMO_OK) {
            break;
        }
        const std::string id = pUser->GetID() != nullptr ? pUser->GetID() : "";
        vemo::JSONPutString(pParser, pEntry, "ID", vemo::JSONParser::IsWritableText(id) ? id : "");
        if (pUser->GetStatistics(&pStatistics) == VEMO_OK && pStatistics) {
            PutStatistics(pParser, pEntry, pStatistics);
        }
        pStats->AddElement(pEntry);
    }
    pRoot->AddElement("stats", pStats);

    int64_t initTime = 0;
    vemo::GetProperty(pOwner, L"InitTime", &initTime);
    vemo::JSONPutInt64(pParser, pServer, "uptime", initTime > 0 && now > initTime ? now - initTime : 0);
    static constexpr std::pair<const char*, const wchar_t*> kHardware[] = {
        {"GpuClk", L"ServerGpuClk"}, {"GpuUsage", L"ServerGpuUsage"}, {"GpuTemp", L"ServerGpuTemp"},
        {"CpuClk", L"ServerCpuClk"}, {"CpuTemp", L"ServerCpuTemp"}};
    for (const auto& [member, property] : kHardware) {
        float value = 0.0f;
        vemo::GetProperty(pOwner, property, &value);
        vemo::JSONPutFloat(pParser, pServer, member, value);
    }
    pRoot->AddElement("server", pServer);
    const std::string text = pParser->Stringify(pRoot);
    pContext->RespondWithText(200, "OK", "application/json", text.c_str());
}

}  // namespace nerin
