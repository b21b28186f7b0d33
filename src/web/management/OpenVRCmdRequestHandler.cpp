#include "OpenVRCmdRequestHandler.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "OpenVRCmd.h"

namespace tarn {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

// Variants that clear themselves with the request.
class VariantArray {
public:
    explicit VariantArray(size_t count) : m_Values(count) {}
    ~VariantArray() {
        for (vemo::VemoVariant& value : m_Values) {
            vemo::VariantClear(&value);
        }
    }
    VariantArray(const VariantArray&) = delete;
    VariantArray& operator=(const VariantArray&) = delete;

    vemo::VemoVariant* Data() { return m_Values.empty() ? nullptr : m_Values.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_Values.size()); }
    vemo::VemoVariant& operator[](size_t index) { return m_Values[index]; }

private:
    std::vector<vemo::VemoVariant> m_Values;
};

}  // namespace

OpenVRCmdRequestHandler::OpenVRCmdRequestHandler(vemo::VemoInterface* pSettings) : m_pSettings(pSettings) {}

void OpenVRCmdRequestHandler::OnRequest(WebServer::SessionContext* pContext) {
    // A request that brings no body gets the body's answers all the same.
    OnBody(pContext, nullptr, 0);
}

void OpenVRCmdRequestHandler::OnBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    if (!management::BeginBody(pContext, pData, size, std::addressof(pParser), std::addressof(pRoot))) {
        return;
    }
    uint32_t command = 0;
    if (!vemo::GetUInt32Value(pRoot, "Cmd", command)) {
        management::RespondBadRequest(pContext, "Invalid syntax - missing the 'Cmd' tag");
        return;
    }
    const std::string number = std::to_string(command);
    if (command >= kCommandCount) {
        management::RespondBadRequest(pContext, "Invalid syntax - input command " + number);
        return;
    }
    const auto pList = vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pRoot->GetElementByName("Params"));
    if (!pList) {
        management::RespondBadRequest(pContext, "Invalid syntax - missing the 'Params' array");
        return;
    }
    VariantArray inputs(pList->GetElementCount());
    for (uint32_t i = 0; i < inputs.Size(); ++i) {
        const NodePtr pVariantNode = NodePtr::QueryFrom(pList->GetElementAt(i));
        if (!pVariantNode || !vemo::JSONNodeToVariant(pVariantNode, &inputs[i])) {
            management::RespondBadRequest(pContext, "Invalid syntax - input parameter @" + std::to_string(i) +
                                                        " is not a valid Variant type");
            return;
        }
    }
    const auto pCommands = vemo::VemoInterfacePtr_T<OpenVRCmd>::QueryFrom(m_pSettings.GetPtr());
    if (!pCommands) {
        management::RespondServerError(pContext, "OpenVR command processor is not available");
        return;
    }

    // Commands with output tell their count first; one whose output grew
    // between the count and the run is counted again, a few times at most.
    VEMO_RESULT result = VEMO_OUT_OF_RANGE;
    std::unique_ptr<VariantArray> pOutputs;
    uint32_t written = 0;
    for (int attempt = 0; attempt < kOutputTries && result == VEMO_OUT_OF_RANGE; ++attempt) {
        uint32_t needed = 0;
        result = pCommands->Execute(command, inputs.Size(), inputs.Data(), &needed, nullptr);
        if (result != VEMO_OK || needed == 0) {
            break;
        }
        pOutputs = std::make_unique<VariantArray>(needed);
        vemo::VemoVariant* pRoom = pOutputs->Data();
        uint32_t count = needed;
        result = pCommands->Execute(command, inputs.Size(), inputs.Data(), &count, &pRoom);
        written = result == VEMO_OK ? std::min(count, needed) : 0;
    }
    if (result == VEMO_INVALID_ARG) {
        management::RespondBadRequest(pContext, "Invalid syntax - invalid parameters passed to command " + number);
        return;
    }
    if (result != VEMO_OK) {
        management::RespondServerError(pContext, "Internal Server Error - command " + number + " failed");
        return;
    }

    NodePtr pAnswer;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> pResults;
    if (pParser->CreateNode(&pAnswer) != VEMO_OK || pParser->CreateArray(&pResults) != VEMO_OK) {
        management::RespondServerError(pContext, "Out of memory");
        return;
    }
    vemo::JSONPutInt32(pParser, pAnswer, "Cmd", static_cast<int32_t>(command));
    for (uint32_t i = 0; i < written; ++i) {
        NodePtr pValue;
        if (vemo::JSONVariantToNode(pParser, &pValue, &(*pOutputs)[i]) == VEMO_OK) {
            pResults->AddElement(pValue);
        }
    }
    pAnswer->AddElement("Results", pResults);
    const std::string text = pParser->Stringify(pAnswer);
    pContext->RespondWithText(200, "OK", "application/json", text.c_str());
}

}  // namespace tarn
