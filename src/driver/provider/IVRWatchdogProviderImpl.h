#pragma once

#include <cstdint>

#include "VRDriverInterfaces.h"
#include "VemoEvent.h"
#include "VemoThread.h"

// What the host's watchdog process loads: while it runs, it wakes the host's
// server every five seconds, the first time at once.
//
// One instance per process (the factory's); Cleanup stops the monitor and
// leaves the object for the next Init, so a second Cleanup changes nothing.
class IVRWatchdogProviderImpl final : public vr::IVRWatchdogProvider {
public:
    static constexpr uint32_t kWakeUpIntervalMs = 5000;

    IVRWatchdogProviderImpl();
    ~IVRWatchdogProviderImpl();
    IVRWatchdogProviderImpl(const IVRWatchdogProviderImpl&) = delete;
    IVRWatchdogProviderImpl& operator=(const IVRWatchdogProviderImpl&) = delete;

    vr::EVRInitError Init(vr::IVRDriverContext* pDriverContext) override;
    // Returns as soon as the monitor has seen the stop: it waits on an event,
    // not in a sleep.
    void Cleanup() override;

    bool IsMonitorRunning() { return m_Monitor.IsRunning(); }

private:
    class Monitor final : public vemo::VemoThread {
    public:
        explicit Monitor(IVRWatchdogProviderImpl* pOwner) : m_pOwner(pOwner) {}
        void Run() override;

    private:
        IVRWatchdogProviderImpl* const m_pOwner;
    };

    Monitor m_Monitor;
    // Set by Cleanup to end the monitor's wait at once.
    vemo::VemoEvent m_StopSignal{false, false};
    vr::IVRDriverContext* m_pDriverContext = nullptr;
};
