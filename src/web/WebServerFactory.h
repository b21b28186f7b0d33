#pragma once

#include "WebServer.h"

namespace tarn {

// A new web server with one reference.
WebServer* CreateWebServer();

}  // namespace tarn
