#include "GetUsersDetailsRequestHandler.h"

#include <string>

#include "JSONHelpers.h"
#include "ManagementRequest.h"
#include "NerinUser.h"

namespace nerin {

namespace {

std::string Text(const char* text) {
    const std::string value = text != nullptr ? text : "";
    return vemo::JSONParser::IsWritableText(value) ? value : "";
}

}  // namespace

void GetUsersDetailsRequestHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    tarn::management::SetNoCacheHeaders(pContext);
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> pUsers;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateArray(&pUsers) != VEMO_OK) {
        tarn::management::RespondServerError(pContext, "Out of memory");
        return;
    }
    vemo::VemoInterfacePtr_T<NerinUser> pUser;
    for (int32_t i = 0; m_Server.GetOwner()->GetUser(i, &pUser) == VEMO_OK && pUser; ++i) {
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pEntry;
        if (pParser->CreateNode(&pEntry) != VEMO_OK) {
            break;
        }
        vemo::JSONPutString(pParser, pEntry, "platform", Text(pUser->GetPlatformInfo()));
        vemo::JSONPutString(pParser, pEntry, "address", Text(pUser->GetIPAddress()));
        vemo::JSONPutString(pParser, pEntry, "role", pUser->GetStatus() == 0 ? "master" : "viewer");
        pUsers->AddElement(pEntry);
    }
    pRoot->AddElement("users", pUsers);
    const std::string text = pParser->Stringify(pRoot);
    pContext->RespondWithText(200, "OK", "application/json", text.c_str());
}

}  // namespace nerin
