#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "JSONParser.h"
#include "VemoVariant.h"
#include "WebServerSessionContext.h"

namespace tarn {

// What the management handlers share: their answers' headers, the refusal
// of requests that another web page makes, and the reading of JSON bodies.
namespace management {

// The largest request body a handler reads.
constexpr size_t kMaxBodyBytes = 65536;

// The five headers that keep any cache out of a management answer.
void SetNoCacheHeaders(WebServer::SessionContext* pContext);

// True, with a 403 answer set, when the request's "Origin" names another
// origin than the server's own ("http://" and its "Host"): a page elsewhere
// must not change the system through a browser on the LAN. A request
// without "Origin" (curl, scripts) passes.
bool RefuseForeignOrigin(WebServer::SessionContext* pContext);

// True, with a 403 answer set, for a property that names where the system
// writes files: no caller over HTTP may choose that.
bool RefuseProtectedProperty(WebServer::SessionContext* pContext, const std::string& name);

// The body's length as the request declared it, or as it arrived when longer.
uint64_t BodyLength(WebServer::SessionContext* pContext, size_t received);

// Parses a body; false with the answer set (out of memory, not JSON).
bool ParseBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size,
               vemo::VemoInterfacePtr_T<vemo::JSONParser>* ppParser,
               vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* ppRoot);

// What every body handler does first: the no-cache headers, the refusal of
// another origin, the size bound and the parse. False with the answer set.
bool BeginBody(WebServer::SessionContext* pContext, const uint8_t* pData, size_t size,
               vemo::VemoInterfacePtr_T<vemo::JSONParser>* ppParser,
               vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* ppRoot);

// A value that a property may take from outside: no interface, and no text
// that a JSON answer could not carry back.
bool IsStorableValue(const vemo::VemoVariant& value);

void RespondBadRequest(WebServer::SessionContext* pContext, const std::string& text);
void RespondServerError(WebServer::SessionContext* pContext, const std::string& text);

}  // namespace management
}  // namespace tarn
