#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <functional>

namespace vemo {

// A libpulse threaded main loop with one context on it, as the endpoint
// backend and the virtual microphone each keep: every call on the context and
// every callback from it runs under the loop's lock.
struct PulseMainLoop {
    enum class ConnectResult { kStarted, kFailed, kRefused };

    class Lock {
    public:
        explicit Lock(PulseMainLoop& loop) : m_pLoop(loop.pLoop) { pa_threaded_mainloop_lock(m_pLoop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_pLoop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_pLoop;
    };

    // `timeoutMs` bounds every wait: a local server answers in milliseconds.
    explicit PulseMainLoop(int timeoutMs) : timeoutMs(timeoutMs) {}
    ~PulseMainLoop() { Close(); }
    PulseMainLoop(const PulseMainLoop&) = delete;
    PulseMainLoop& operator=(const PulseMainLoop&) = delete;

    // Makes the loop and the context, connects and starts the loop. Never
    // starts a server of its own: without one there is no desktop audio.
    // kFailed is traced here under `scope`; kRefused (no server answers the
    // connect) is the caller's to tell.
    ConnectResult Connect(const wchar_t* scope, const char* pServer, const char* clientName,
                          pa_context_notify_cb_t onState, void* pUser);
    // With the lock held: until the context is ready or has failed; false
    // when that took longer than the bound.
    bool WaitForContext();
    // Under the lock, `beforeDisconnect` first (what the owner made on the
    // context), then the context goes; then the loop stops and goes.
    void Close(const std::function<void()>& beforeDisconnect = {});

    bool ContextReady() const { return pContext != nullptr && pa_context_get_state(pContext) == PA_CONTEXT_READY; }

    // With the lock held: lets the loop run until done() or the bound passes.
    bool WaitFor(const std::function<bool()>& done);

    pa_threaded_mainloop* pLoop = nullptr;
    pa_context* pContext = nullptr;
    const int timeoutMs;
};

}  // namespace vemo
