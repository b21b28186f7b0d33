#include "Server.h"

#include "TraceAdapter.h"

namespace Comm {

namespace {
constexpr const wchar_t* kScope = L"Comm::Server";
}

ServerResult Server::Start() {
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        if (IsRunning()) {
            VEMO_TRACE_E(kScope, L"Server already running, cannot restart");
            return SERVER_ALREADY_RUNNING;
        }
        m_Terminate.store(0);
        m_StopWake.Reset();
        m_Running.store(1);
    }
    VEMO_TRACE_I(kScope, L"Starting server...");
    const ServerResult result = AcceptConnections();
    VEMO_TRACE_I(kScope, L"Server shutdown");
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_Running.store(0);
    }
    return result;
}

ServerResult Server::Shutdown() {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (!IsRunning()) {
        VEMO_TRACE_E(kScope, L"Server not running, cannot shutdown");
        return SERVER_NOT_RUNNING;
    }
    m_Terminate.store(1);
    m_StopWake.Signal();
    VEMO_TRACE_I(kScope, L"Server shutdown requested");
    return SERVER_OK;
}

}  // namespace Comm
