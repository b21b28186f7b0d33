#pragma once

#include "HTTPServer.h"
#include "HTTPServerSession.h"

namespace tarn {

// Told of every connection; runs on the server's threads.
class HTTPServer::OnClientConnectCallback {
public:
    // The session's data callback, or null to refuse the connection.
    virtual Session::SessionDataCallback* OnClientConnected(Session* pSession) = 0;
    // On time-out and on close, once per connected session.
    virtual void OnClientDisconnected(Session* pSession) = 0;

protected:
    ~OnClientConnectCallback() = default;
};

}  // namespace tarn
