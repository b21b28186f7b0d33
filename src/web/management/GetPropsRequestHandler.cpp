#include "GetPropsRequestHandler.h"

#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "PropertyStorageExJSON.h"
#include "StringUtils.h"
#include "VemoPropertyInfo.h"

namespace nerin {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

// Default, minimum and maximum of the plain types, as plain JSON values.
void PutPlain(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, const char* name,
              const vemo::VemoVariant& value) {
    switch (value.type) {
        case vemo::VEMO_VARIANT_BOOL:
            vemo::JSONPutBool(pParser, pNode, name, value.boolValue);
            break;
        case vemo::VEMO_VARIANT_INT64:
            vemo::JSONPutInt64(pParser, pNode, name, value.int64Value);
            break;
        case vemo::VEMO_VARIANT_DOUBLE:
            vemo::JSONPutDouble(pParser, pNode, name, value.doubleValue);
            break;
        case vemo::VEMO_VARIANT_FLOAT:
            vemo::JSONPutDouble(pParser, pNode, name, value.floatValue);
            break;
        case vemo::VEMO_VARIANT_STRING:
        case vemo::VEMO_VARIANT_WSTRING: {
            const std::string text = value.type == vemo::VEMO_VARIANT_STRING
                                         ? std::string(value.stringValue != nullptr ? value.stringValue : "")
                                         : vemo::ConvertUtf16ToUtf8(value.wstringValue != nullptr ? value.wstringValue : L"");
            if (vemo::JSONParser::IsWritableText(text)) {
                vemo::JSONPutString(pParser, pNode, name, text);
            }
            break;
        }
        default:
            break;
    }
}

bool IsEmptyValue(const vemo::VemoVariant& value) {
    return value.type == vemo::VEMO_VARIANT_EMPTY ||
           (value.type == vemo::VEMO_VARIANT_WSTRING && (value.wstringValue == nullptr || *value.wstringValue == 0));
}

}  // namespace

GetPropsRequestHandler::GetPropsRequestHandler(ManagementServerImpl& server, ManagementServerImpl::Target target)
    : m_Server(server), m_Target(target) {}

void GetPropsRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    tarn::management::SetNoCacheHeaders(pContext);
    const auto pStorage = m_Server.GetTarget(m_Target);
    if (!pStorage) {
        tarn::management::RespondServerError(pContext, "Internal Server Error - property storage is NULL");
        return;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK) {
        tarn::management::RespondServerError(pContext, "Out of memory");
        return;
    }
    for (size_t i = 0; i < pStorage->GetPropertiesInfoCount(); ++i) {
        const vemo::VemoPropertyInfo* pInfo = nullptr;
        if (pStorage->GetPropertyInfo(i, &pInfo) != VEMO_OK || pInfo == nullptr || pInfo->name == nullptr ||
            (pInfo->accessType & PropertyStorageExJSON::kAccessNotSaved) != 0 ||
            pInfo->type == vemo::VEMO_VARIANT_INTERFACE) {
            continue;
        }
        NodePtr pProperty;
        vemo::VemoScopedVariant value;
        if (pStorage->GetProperty(pInfo->name, &value) == VEMO_OK && !IsEmptyValue(value) &&
            (value.type != vemo::VEMO_VARIANT_STRING || (value.stringValue != nullptr &&
                                                           vemo::JSONParser::IsWritableText(value.stringValue)))) {
            vemo::JSONVariantToNode(pParser, &pProperty, &value);
        }
        if (!pProperty && pParser->CreateNode(&pProperty) != VEMO_OK) {
            continue;
        }
        vemo::JSONPutString(pParser, pProperty, "Desc",
                            vemo::ConvertUtf16ToUtf8(pInfo->description != nullptr ? pInfo->description : L""));
        PutPlain(pParser, pProperty, "Default", pInfo->defaultValue);
        PutPlain(pParser, pProperty, "Min", pInfo->minValue);
        PutPlain(pParser, pProperty, "Max", pInfo->maxValue);
        pRoot->AddElement(vemo::ConvertUtf16ToUtf8(pInfo->name), pProperty);
    }
    const std::string text = pParser->Stringify(pRoot);
    pContext->RespondWithText(200, "Ok", "application/json", text.c_str());
}

}  // namespace nerin
