#pragma once

#include <string>

#include "WebServer.h"

namespace tarn {

// A new web server with one reference, listening on every interface, or on
// the one host named ("127.0.0.1" for tests).
WebServer* CreateWebServer(const std::string& host = "*");

}  // namespace tarn
