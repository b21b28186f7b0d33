#include "PostPropsRequestHandler.h"

#include <memory>
#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoPropertyInfo.h"

namespace nerin {

namespace {

constexpr const wchar_t* kScope = L"PostPropsRequestHandler";
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> ValuePtr;

// The bits of an access that allow a change while running.
constexpr uint32_t kRuntimeAccess = vemo::VEMO_PROPERTY_ACCESS_FULL & ~vemo::VEMO_PROPERTY_ACCESS_READ_WRITE;

int32_t Member(vemo::JSONParser::Node* pNode, const char* name) {
    int32_t value = 0;
    vemo::GetInt32Value(pNode, name, value);
    return value;
}

// The member's value as a variant of the property's type; false when it is none.
bool ReadValue(vemo::JSONParser::Element* pElement, const vemo::VemoPropertyInfo& info, vemo::VemoVariant* pValue) {
    if (const NodePtr pNode = NodePtr::QueryFrom(pElement)) {
        if (pNode->GetElementByName("Type") != nullptr) {
            return vemo::JSONNodeToVariant(pNode, pValue);
        }
        const bool rect = pNode->GetElementByName("left") != nullptr || pNode->GetElementByName("right") != nullptr ||
                          pNode->GetElementByName("bottom") != nullptr;
        const bool size = pNode->GetElementByName("width") != nullptr || pNode->GetElementByName("height") != nullptr;
        if (rect == size) {
            return false;
        }
        if (rect) {
            pValue->type = vemo::VEMO_VARIANT_RECT;
            pValue->rectValue = {Member(pNode, "left"), Member(pNode, "top"), Member(pNode, "right"),
                                 Member(pNode, "bottom")};
            return true;
        }
        if (info.type == vemo::VEMO_VARIANT_FLOAT_SIZE) {
            float width = 0;
            float height = 0;
            vemo::GetFloatValue(pNode, "width", width);
            vemo::GetFloatValue(pNode, "height", height);
            pValue->type = vemo::VEMO_VARIANT_FLOAT_SIZE;
            pValue->floatSizeValue = {width, height};
            return true;
        }
        pValue->type = vemo::VEMO_VARIANT_SIZE;
        pValue->sizeValue = {Member(pNode, "width"), Member(pNode, "height")};
        return true;
    }
    if (const ValuePtr pPlain = ValuePtr::QueryFrom(pElement)) {
        if (pPlain->IsNull()) {
            return false;
        }
        return vemo::VariantAssignString(pValue, pPlain->GetValue().c_str()) == VEMO_OK;
    }
    return vemo::JSONElementToVariant(pElement, pValue);
}

}  // namespace

PostPropsRequestHandler::PostPropsRequestHandler(ManagementServerImpl& server, ManagementServerImpl::Target target)
    : m_Server(server), m_Target(target) {}

void PostPropsRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    // A request that brings no body gets the body's answers all the same.
    OnBody(pContext, nullptr, 0);
}

void PostPropsRequestHandler::OnBody(tarn::WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    if (!tarn::management::BeginBody(pContext, pData, size, std::addressof(pParser), std::addressof(pRoot))) {
        return;
    }
    const auto pStorage = m_Server.GetTarget(m_Target);
    if (!pStorage) {
        tarn::management::RespondServerError(pContext, "Internal Server Error - property storage is NULL");
        return;
    }
    bool restart = false;
    for (size_t i = 0; i < pRoot->GetElementCount(); ++i) {
        std::string name;
        vemo::JSONParser::Element* pElement = pRoot->GetElementAt(i, &name);
        if (tarn::management::RefuseProtectedProperty(pContext, name)) {
            return;
        }
        const std::wstring wideName = vemo::ConvertUtf8ToUtf16(name);
        const vemo::VemoPropertyInfo* pInfo = nullptr;
        vemo::VemoScopedVariant value;
        vemo::VemoScopedVariant before;
        if (pStorage->GetPropertyInfo(wideName.c_str(), &pInfo) != VEMO_OK || pInfo == nullptr ||
            !ReadValue(pElement, *pInfo, &value) || !tarn::management::IsStorableValue(value)) {
            VEMO_TRACE_E(kScope, L"ApplyProps: Parser received an invalid settings value for '%S'", name.c_str());
            tarn::management::RespondBadRequest(pContext, "Property '" + name + "' is not valid");
            return;
        }
        pStorage->GetProperty(wideName.c_str(), &before);
        if (pStorage->SetProperty(wideName.c_str(), value) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"ApplyProps: Parser received an invalid settings value for '%S'", name.c_str());
            tarn::management::RespondBadRequest(pContext, "Property '" + name + "' is not valid");
            return;
        }
        vemo::VemoScopedVariant after;
        bool equal = false;
        pStorage->GetProperty(wideName.c_str(), &after);
        if ((pInfo->accessType & kRuntimeAccess) == 0 &&
            (vemo::VariantCompare(&before, &after, &equal) != VEMO_OK || !equal)) {
            restart = true;
        }
    }
    if (restart) {
        pContext->RespondWithText(200, "OK", "text/plain", "Restart Required");
    } else {
        pContext->RespondWithText(204, "No Content", "", "");
    }
}

}  // namespace nerin
