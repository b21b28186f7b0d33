#include "GetPropertiesRequestHandler.h"

#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "StringUtils.h"
#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"

namespace tarn {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

bool AddHeadsetTable(vemo::VemoPropertyStorageEx* pStorage, vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot) {
    const vemo::VemoPropertyInfo* pInfo = nullptr;
    if (pStorage->GetPropertyInfo(L"HeadsetProfile", &pInfo) != VEMO_OK || pInfo == nullptr) {
        return false;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> pHeadsets;
    if (pParser->CreateArray(&pHeadsets) != VEMO_OK) {
        return false;
    }
    for (const vemo::VemoEnumDescriptionEntry* pEntry = pInfo->pEnumDescription;
         pEntry != nullptr && pEntry->name != nullptr; ++pEntry) {
        NodePtr pHeadset;
        if (pParser->CreateNode(&pHeadset) != VEMO_OK) {
            return false;
        }
        vemo::JSONPutInt64(pParser, pHeadset, "Idx", pEntry->value);
        vemo::JSONPutString(pParser, pHeadset, "Val", vemo::ConvertUtf16ToUtf8(pEntry->name));
        pHeadsets->AddElement(pHeadset);
    }
    pRoot->AddElement("Headsets", pHeadsets);
    return true;
}

}  // namespace

GetPropertiesRequestHandler::GetPropertiesRequestHandler(vemo::VemoInterface* pSettings) : m_pSettings(pSettings) {}

void GetPropertiesRequestHandler::OnRequest(WebServer::SessionContext* pContext) {
    management::SetNoCacheHeaders(pContext);
    const auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx>::QueryFrom(m_pSettings.GetPtr());
    if (!pStorage) {
        management::RespondServerError(pContext, "Internal Server Error - property storage is NULL");
        return;
    }
    const size_t count = pContext->GetQueryParameterCount();
    if (count == 0) {
        management::RespondBadRequest(pContext, "Missing properties list");
        return;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    NodePtr pProperties;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateNode(&pProperties) != VEMO_OK) {
        management::RespondServerError(pContext, "Out of memory");
        return;
    }
    bool failed = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = pContext->GetQueryParameterName(i);
        const char* pValue = pContext->GetQueryParameter(name.c_str());
        const std::string value = pValue != nullptr ? pValue : "";
        if (name.compare(0, 3, "val") == 0) {
            vemo::VemoScopedVariant property;
            if (pStorage->GetProperty(vemo::ConvertUtf8ToUtf16(value).c_str(), &property) != VEMO_OK) {
                pContext->RespondWithText(404, "Not found", "text/plain",
                                          ("Property '" + value + "' not found").c_str());
                return;
            }
            NodePtr pVariant;
            if (vemo::JSONVariantToNode(pParser, &pVariant, &property) == VEMO_OK) {
                pProperties->AddElement(value, pVariant);
            }
        } else if (name == "listSupportedHeadsets") {
            if (value == "true" && !AddHeadsetTable(pStorage, pParser, pRoot)) {
                management::RespondServerError(pContext, "Internal Server Error - GetPropertyInfo() failed");
                failed = true;
            }
        } else {
            management::RespondBadRequest(pContext, "Invalid parameter '" + name + "'");
            return;
        }
    }
    if (failed) {
        return;
    }
    pRoot->AddElement("Properties", pProperties);
    const std::string text = pParser->Stringify(pRoot);
    pContext->RespondWithText(200, "OK", "application/json", text.c_str());
}

}  // namespace tarn
