#include "WakeEvent.h"

#include "TraceAdapter.h"

namespace Comm {

WakeEvent::WakeEvent() : m_Handle(PosixSocketApi::OpenWake()) {
    if (m_Handle == PosixSocketApi::kInvalidHandle) {
        // Waits then only end by their time-out.
        VEMO_TRACE_E(L"Comm::WakeEvent", L"WakeEvent() - no wake handle, error %d", PosixSocketApi::LastError());
    }
}

WakeEvent::~WakeEvent() {
    if (m_Handle != PosixSocketApi::kInvalidHandle) {
        PosixSocketApi::Close(m_Handle);
    }
}

void WakeEvent::Signal() {
    if (m_Handle != PosixSocketApi::kInvalidHandle) {
        PosixSocketApi::SignalWake(m_Handle);
    }
}

void WakeEvent::Reset() {
    if (m_Handle != PosixSocketApi::kInvalidHandle) {
        PosixSocketApi::ResetWake(m_Handle);
    }
}

}  // namespace Comm
