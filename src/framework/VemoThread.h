#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "VemoCriticalSection.h"
#include "VemoEvent.h"

namespace vemo {

class VemoThread;

// The running state of one VemoThread. The stop event carries the stop
// protocol: signalled means keep running, not signalled means stop requested.
class VemoThreadObj {
public:
    explicit VemoThreadObj(VemoThread* pOwner);
    virtual ~VemoThreadObj();
    VemoThreadObj(const VemoThreadObj&) = delete;
    VemoThreadObj& operator=(const VemoThreadObj&) = delete;

    virtual bool Start();
    virtual bool RequestStop();
    virtual bool WaitForStop();
    virtual bool StopRequested();
    virtual bool IsRunning();
    virtual void Run();
    virtual bool Init();
    virtual bool Terminate();

private:
    // What the thread itself touches after the body: it stays alive until
    // the thread is gone, even when the owner is destroyed first.
    struct Shared {
        std::atomic<bool> running{false};
        VemoEvent stopEvent{true, true};
        // Counts starts. A body's end touches the state only while its start
        // is still the last one, so a late end cannot undo a stop request
        // made to the next body.
        std::mutex endLock;
        uint64_t generation = 0;
    };

    static void ThreadProc(VemoThreadObj* pThis, std::shared_ptr<Shared> pShared, uint64_t generation);

    VemoThread* m_pOwner;
    std::shared_ptr<Shared> m_pShared;
    VemoCriticalSection m_StartLock;
};

// Base of every thread of the driver: a subclass supplies Run, which loops
// until StopRequested is true. Owners stop it with RequestStop, then
// WaitForStop; destruction does not stop it.
class VemoThread {
public:
    VemoThread();
    virtual ~VemoThread();
    VemoThread(const VemoThread&) = delete;
    VemoThread& operator=(const VemoThread&) = delete;

    // True at once when already running; false when no thread could be made.
    virtual bool Start();
    // Resets the stop event of a running thread; always true.
    virtual bool RequestStop();
    // Waits without limit until a requested stop is done. Returns at once
    // when no stop was requested, and the thread is then counted as stopped.
    virtual bool WaitForStop();
    virtual bool StopRequested();
    virtual bool IsRunning();
    virtual void Run() = 0;
    // False ends the thread before Run.
    virtual bool Init() { return true; }
    virtual bool Terminate() { return true; }

private:
    std::unique_ptr<VemoThreadObj> m_pThreadObj;
};

}  // namespace vemo
