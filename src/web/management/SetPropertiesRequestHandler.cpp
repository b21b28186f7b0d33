#include "SetPropertiesRequestHandler.h"

#include <memory>
#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoPropertyStorage.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"SetPropertiesRequestHandler";
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

}  // namespace

SetPropertiesRequestHandler::SetPropertiesRequestHandler(vemo::VemoInterface* pSettings) : m_pSettings(pSettings) {}

void SetPropertiesRequestHandler::OnRequest(WebServer::SessionContext* pContext) {
    // A request that brings no body gets the body's answers all the same.
    OnBody(pContext, nullptr, 0);
}

void SetPropertiesRequestHandler::OnBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    if (!management::BeginBody(pContext, pData, size, std::addressof(pParser), std::addressof(pRoot))) {
        return;
    }
    const auto pList = vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pRoot->GetElementByName("Properties"));
    if (!pList) {
        management::RespondBadRequest(pContext, "Invalid syntax - \"Properties\" is missing or not an array");
        return;
    }
    const auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(m_pSettings.GetPtr());
    if (!pStorage) {
        management::RespondServerError(pContext, "Internal Server Error - property storage is NULL");
        return;
    }
    for (size_t i = 0; i < pList->GetElementCount(); ++i) {
        const NodePtr pElement = NodePtr::QueryFrom(pList->GetElementAt(i));
        if (!pElement) {
            management::RespondBadRequest(pContext,
                                          "Invalid syntax - Invalid syntax around Properties[" + std::to_string(i) + "]");
            return;
        }
        for (size_t k = 0; k < pElement->GetElementCount(); ++k) {
            std::string name;
            const NodePtr pVariantNode = NodePtr::QueryFrom(pElement->GetElementAt(k, &name));
            if (management::RefuseProtectedProperty(pContext, name)) {
                return;
            }
            vemo::VemoScopedVariant value;
            if (!pVariantNode || !vemo::JSONNodeToVariant(pVariantNode, &value)) {
                management::RespondBadRequest(pContext, "Property '" + name + "' is not a Variant");
                return;
            }
            const VEMO_RESULT result = management::IsStorableValue(value)
                                           ? pStorage->SetProperty(vemo::ConvertUtf8ToUtf16(name).c_str(), value)
                                           : VEMO_INVALID_ARG;
            if (result != VEMO_OK) {
                VEMO_TRACE_W(kScope, L"SetProperty(%S) refused, err=%d", name.c_str(), result);
                management::RespondBadRequest(pContext, "Property '" + name + "' is not valid");
                return;
            }
        }
    }
    pContext->RespondWithText(200, "OK", "text/plain", "");
}

}  // namespace tarn
