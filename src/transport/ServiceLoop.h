#pragma once

#include <atomic>

#include "Server.h"
#include "VemoInterface.h"
#include "VemoThread.h"

namespace Comm {

// Stops a server thread whose body runs the server's loop: the stop flag
// first, then the join; the socket is closed by the caller afterwards. The
// loop may be just starting, and its start clears a shutdown request made
// in that moment, so the request is repeated until the thread has ended.
void StopServerThread(Server& server, vemo::VemoThread& thread);

// A server's accept loop on a thread of its own, with the socket it listens on.
template <class ServerType, class SocketType>
class ServiceLoop : public ServerType {
public:
    ~ServiceLoop() override { StopLoop(); }

    bool IsServing() { return m_Thread.IsRunning(); }

protected:
    template <class... BaseArgs>
    explicit ServiceLoop(SocketType* pSocket, BaseArgs... baseArgs)
        : ServerType(pSocket, baseArgs...), m_pSocket(pSocket), m_Thread(*this) {}

    VEMO_RESULT StartLoop() { return m_Thread.Start() ? VEMO_OK : VEMO_FAIL; }
    // False when the loop was stopped before.
    bool StopLoop() {
        if (m_Stopped.exchange(true)) {
            return false;
        }
        StopServerThread(*this, m_Thread);
        return true;
    }

    vemo::VemoInterfacePtr_T<SocketType> m_pSocket;

private:
    class Thread final : public vemo::VemoThread {
    public:
        explicit Thread(ServiceLoop& loop) : m_Loop(loop) {}
        void Run() override {
            if (!StopRequested()) {
                m_Loop.Start();
            }
        }

    private:
        ServiceLoop& m_Loop;
    };

    Thread m_Thread;
    std::atomic<bool> m_Stopped{false};
};

}  // namespace Comm
