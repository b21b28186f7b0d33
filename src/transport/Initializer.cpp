#include "Initializer.h"

#include <cstdint>
#include <mutex>

#include "TraceAdapter.h"

namespace Comm {

namespace {

// Sockets and servers come and go on several threads.
std::mutex s_StartupLock;
uint32_t s_InitializerCount = 0;
bool s_Started = false;

}  // namespace

// POSIX sockets need no start-up; the count and the messages are kept so the
// layer's life can still be followed in the log.
Initializer::Initializer() {
    std::lock_guard<std::mutex> lock(s_StartupLock);
    if (s_InitializerCount == 0) {
        s_Started = true;
        VEMO_TRACE_D(L"Initializer", L"WinSock initialized");
    }
    ++s_InitializerCount;
}

Initializer::~Initializer() {
    std::lock_guard<std::mutex> lock(s_StartupLock);
    --s_InitializerCount;
    if (s_InitializerCount == 0 && s_Started) {
        VEMO_TRACE_D(L"Initializer", L"WinSock uninitialized");
    }
}

}  // namespace Comm
