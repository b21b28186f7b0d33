/*
 * Runs a libpulse context on its own loop thread and lets other threads wait for it by polling
 * under the loop's lock. Connect sets up the loop and context and starts the thread,
 * WaitForContext waits until the connection is ready or has failed, and Close takes everything
 * down again.
 */
#include "PulseMainLoop.h"

#include <chrono>
#include <thread>

#include "TraceAdapter.h"

namespace vemo {

PulseMainLoop::ConnectResult PulseMainLoop::Connect(const wchar_t* scope, const char* pServer, const char* clientName,
                                                    pa_context_notify_cb_t onState, void* pUser) {
    pLoop = pa_threaded_mainloop_new();
    if (pLoop == nullptr) {
        VEMO_TRACE_E(scope, L"pa_threaded_mainloop_new() failed");
        return ConnectResult::kFailed;
    }
    {
        Lock lock(*this);
        pContext = pa_context_new(pa_threaded_mainloop_get_api(pLoop), clientName);
        if (pContext == nullptr) {
            VEMO_TRACE_E(scope, L"pa_context_new() failed");
            return ConnectResult::kFailed;
        }
        // Set before connecting, so the callback sees the first state change.
        if (onState != nullptr) {
            pa_context_set_state_callback(pContext, onState, pUser);
        }
        if (pa_context_connect(pContext, pServer, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return ConnectResult::kRefused;
        }
    }
    if (pa_threaded_mainloop_start(pLoop) < 0) {
        VEMO_TRACE_E(scope, L"pa_threaded_mainloop_start() failed");
        return ConnectResult::kFailed;
    }
    return ConnectResult::kStarted;
}

// A failed context also ends the wait with true, so callers check ContextReady() afterwards.
bool PulseMainLoop::WaitForContext() {
    pa_context* pWatched = pContext;
    return WaitFor([&] {
        const pa_context_state_t state = pa_context_get_state(pWatched);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
}

void PulseMainLoop::Close(const std::function<void()>& beforeDisconnect) {
    if (pLoop == nullptr) {
        return;
    }
    {
        Lock lock(*this);
        if (beforeDisconnect) {
            beforeDisconnect();
        }
        if (pContext != nullptr) {
            pa_context_set_state_callback(pContext, nullptr, nullptr);
            pa_context_disconnect(pContext);
            pa_context_unref(pContext);
            pContext = nullptr;
        }
    }
    // The lock must be free by here: stopping joins the loop thread, which needs that lock to
    // finish.
    pa_threaded_mainloop_stop(pLoop);
    pa_threaded_mainloop_free(pLoop);
    pLoop = nullptr;
}

bool PulseMainLoop::WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Testing done() before the clock lets a condition that already holds succeed even with a
    // bound of zero. Callbacks run only while the lock is given up below.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pa_threaded_mainloop_unlock(pLoop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pa_threaded_mainloop_lock(pLoop);
    }
    return true;
}

}  // namespace vemo
