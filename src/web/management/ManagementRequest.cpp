#include "ManagementRequest.h"

#include <new>
#include <string_view>

#include "StringUtils.h"

namespace tarn::management {

namespace {

bool EqualIgnoringCase(std::string_view first, std::string_view second) {
    if (first.size() != second.size()) {
        return false;
    }
    for (size_t i = 0; i < first.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(first[i]) != lower(second[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

void SetNoCacheHeaders(WebServer::SessionContext* pContext) {
    pContext->AddResponseHeader("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    pContext->AddResponseHeader("Expires", "0");
    pContext->AddResponseHeader("Pragma", "no-cache");
    pContext->AddResponseHeader("Vary", "*");
    pContext->AddResponseHeader("Connection", "close");
}

bool RefuseForeignOrigin(WebServer::SessionContext* pContext) {
    const char* origin = pContext->GetHeader("origin");
    if (origin == nullptr) {
        return false;
    }
    const char* host = pContext->GetHeader("host");
    if (host != nullptr && *host != '\0' && EqualIgnoringCase(origin, std::string("http://") + host)) {
        return false;
    }
    pContext->RespondWithText(403, "Forbidden", "text/plain",
                              "Forbidden - requests from another origin cannot change settings");
    return true;
}

bool RefuseProtectedProperty(WebServer::SessionContext* pContext, const std::string& name) {
    if (name != "CfgPath" && name != "LogPath") {
        return false;
    }
    pContext->RespondWithText(403, "Forbidden", "text/plain",
                              ("Forbidden - property '" + name + "' cannot be set over HTTP").c_str());
    return true;
}

uint64_t BodyLength(WebServer::SessionContext* pContext, size_t received) {
    const int64_t declared = pContext->GetRequestContentLength();
    return declared > 0 && static_cast<uint64_t>(declared) > received ? static_cast<uint64_t>(declared) : received;
}

bool ParseBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size,
               vemo::VemoInterfacePtr_T<vemo::JSONParser>* ppParser,
               vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* ppRoot) {
    std::string text;
    try {
        text.assign(reinterpret_cast<const char*>(pData), pData != nullptr ? size : 0);
    } catch (const std::bad_alloc&) {
        RespondServerError(pContext, "Out of memory");
        return false;
    }
    if (vemo::CreateJSONParser(&(*ppParser)) != VEMO_OK) {
        RespondServerError(pContext, "Out of memory");
        return false;
    }
    if ((*ppParser)->Parse(text, &(*ppRoot)) != VEMO_OK || !*ppRoot) {
        RespondBadRequest(pContext, "Invalid syntax - failed to parse");
        return false;
    }
    return true;
}

bool BeginBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size,
               vemo::VemoInterfacePtr_T<vemo::JSONParser>* ppParser,
               vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* ppRoot) {
    SetNoCacheHeaders(pContext);
    if (RefuseForeignOrigin(pContext)) {
        return false;
    }
    if (BodyLength(pContext, size) > kMaxBodyBytes) {
        RespondBadRequest(pContext, "Message is too large - rejected");
        return false;
    }
    return ParseBody(pContext, pData, size, ppParser, ppRoot);
}

bool IsStorableValue(const vemo::VemoVariant& value) {
    if (value.type == vemo::VEMO_VARIANT_STRING) {
        return value.stringValue != nullptr && vemo::JSONParser::IsWritableText(value.stringValue);
    }
    if (value.type == vemo::VEMO_VARIANT_WSTRING) {
        return value.wstringValue != nullptr &&
               vemo::JSONParser::IsWritableText(vemo::ConvertUtf16ToUtf8(value.wstringValue));
    }
    return value.type != vemo::VEMO_VARIANT_INTERFACE;
}

void RespondBadRequest(WebServer::SessionContext* pContext, const std::string& text) {
    pContext->RespondWithText(400, "Bad Request", "text/plain", text.c_str());
}

void RespondServerError(WebServer::SessionContext* pContext, const std::string& text) {
    pContext->RespondWithText(500, "Internal Server Error", "text/plain", text.c_str());
}

}  // namespace tarn::management
