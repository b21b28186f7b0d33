#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Initializer.h"
#include "ServerResult.h"
#include "SessionManager.h"
#include "WakeEvent.h"

namespace Comm {

// Runs a server's accept loop on the caller's thread until Shutdown is
// called from another one.
class Server : public SessionManager, private Initializer {
public:
    Server() = default;
    ~Server() override = default;

    // SERVER_ALREADY_RUNNING when running; else runs the loop and returns its result.
    virtual ServerResult Start();
    // SERVER_NOT_RUNNING when not running; else asks the loop to end, which it does at once.
    virtual ServerResult Shutdown();
    bool IsRunning() const { return m_Running.load() != 0; }

protected:
    virtual ServerResult AcceptConnections() = 0;
    // A new peer: the session (one reference) or null; the result is
    // SERVER_OK or the implementation's own code, which the loop only traces.
    virtual uint32_t OnCreateSession(Session** ppSession, const Socket::Address& peer, Socket* pSocket,
                                     const uint8_t* pFirstData, uint32_t firstDataSize) = 0;

    bool Stopping() const { return m_Terminate.load() != 0; }

    std::atomic<uint8_t> m_Terminate{0};
    std::atomic<uint8_t> m_Running{0};
    // In every wait of the loops; signalled by Shutdown.
    WakeEvent m_StopWake;

private:
    // Start's clearing of the stop flag and Shutdown's setting of it never
    // interleave, so a stop asked for once the server runs is never undone.
    std::mutex m_StateLock;
};

}  // namespace Comm
