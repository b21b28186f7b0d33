#include "ServiceLoop.h"

#include <chrono>
#include <thread>

namespace Comm {

void StopServerThread(Server& server, vemo::VemoThread& thread) {
    thread.RequestStop();
    while (thread.IsRunning()) {
        if (server.IsRunning()) {
            server.Shutdown();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.WaitForStop();
}

}  // namespace Comm
