/*
 * Runs a monitor thread between Init and Cleanup that calls WatchdogWakeUp on the host. Init
 * publishes the driver context through HostContext, and the thread looks the watchdog host up
 * there again on each pass. The destructor also goes through Cleanup.
 */
#include "IVRWatchdogProviderImpl.h"

#include "HostContext.h"
#include "TraceAdapter.h"

namespace {
constexpr const wchar_t* kScope = L"IVRWatchdogProviderImpl";
}

IVRWatchdogProviderImpl::IVRWatchdogProviderImpl() : m_Monitor(this) {}

IVRWatchdogProviderImpl::~IVRWatchdogProviderImpl() { Cleanup(); }

vr::EVRInitError IVRWatchdogProviderImpl::Init(vr::IVRDriverContext* pDriverContext) {
    VEMO_TRACE_I(kScope, L"Init() started");
    HostContext::SetContext(pDriverContext);
    if (HostContext::WatchdogHost() == nullptr || HostContext::Settings() == nullptr ||
        HostContext::DriverLog() == nullptr) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    m_pDriverContext = pDriverContext;
    // A stop left over from an earlier Cleanup must not end the new monitor.
    m_StopSignal.ResetEvent();
    m_Monitor.Start();
    VEMO_TRACE_I(kScope, L"Init() succeeded");
    return vr::VRInitError_None;
}

void IVRWatchdogProviderImpl::Cleanup() {
    // The request must precede the event: a monitor woken first could still find StopRequested()
    // false and begin another wait, holding up WaitForStop.
    m_Monitor.RequestStop();
    m_StopSignal.SetEvent();
    m_Monitor.WaitForStop();
    m_pDriverContext = nullptr;
}

void IVRWatchdogProviderImpl::Monitor::Run() {
    while (!StopRequested()) {
        if (vr::IVRWatchdogHost* pHost = HostContext::WatchdogHost()) {
            pHost->WatchdogWakeUp();
        }
        m_pOwner->m_StopSignal.Lock(kWakeUpIntervalMs);
    }
}
