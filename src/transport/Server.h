#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Initializer.h"
#include "SessionManager.h"
#include "WakeEvent.h"

namespace Comm {

// Results of the servers, beside the transport results.
enum ServerResult : uint32_t {
    SERVER_OK = 0,
    SERVER_ALREADY_RUNNING = 6,
    SERVER_NOT_RUNNING = 7,
    SERVER_ALREADY_REGISTERED = 8,
    SERVER_SESSION_NOT_CREATED = 10,
    SERVER_CLIENT_DISCONNECTED = 12,
    SERVER_TERMINATED = 13,
};

// Runs a server's accept loop on the caller's thread until Shutdown is
// called from another one.
class Server : public SessionManager, private Initializer {
public:
    Server() = default;
    ~Server() override = default;

    // 6 when running; else runs the loop and returns its result.
    virtual uint32_t Start();
    // 7 when not running; else asks the loop to end, which it does at once.
    virtual uint32_t Shutdown();
    bool IsRunning() const { return m_Running.load() != 0; }

protected:
    virtual uint32_t AcceptConnections() = 0;
    // A new peer: the session (one reference) or null.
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
