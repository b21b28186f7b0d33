#pragma once

#include <cstdint>

#include "VemoCriticalSection.h"
#include "VemoLock.h"
#include "VemoMutex.h"
#include "VemoQueue.h"
#include "VemoThread.h"

namespace vemo {

// A worker that takes items from an input queue, hands each to Process and
// forwards the product to an optional output queue. Without an input queue
// (In is int) it produces on every pass. Each pass holds the run lock, so
// Block can hold the worker between passes.
template <class In, class Out>
class VemoQueueThread : public VemoThread {
public:
    static constexpr uint32_t kInputWaitMs = 5;
    // A full output queue is retried in slices of this, so a stop is noticed.
    static constexpr uint32_t kOutputWaitSliceMs = 5;

    explicit VemoQueueThread(VemoQueue<In>* pInputQueue) : m_pInputQueue(pInputQueue) {}

    // Set by the owner before Start.
    void SetOutputQueue(VemoQueue<Out>* pOutputQueue) { m_pOutputQueue = pOutputQueue; }

    void Run() override {
        for (;;) {
            const bool stopSeen = RunPass();
            if (stopSeen || StopRequested()) {
                return;
            }
        }
    }

    // Returns once the worker has finished its current pass; it then waits
    // before the next one until Unblock. Block and Unblock are called in pairs
    // from one controlling thread.
    virtual void Block() {
        VemoLock blockLock(m_BlockLock);
        m_bBlocked = true;
        m_RunLock.Lock(VEMO_INFINITE);
    }

    virtual void Unblock() {
        VemoLock blockLock(m_BlockLock);
        m_RunLock.Unlock();
        m_bBlocked = false;
    }

protected:
    // Makes the out item from the in item; true when it is to be forwarded.
    // The id of the input entry comes in and may be changed.
    virtual bool Process(uint32_t& id, In& inItem, Out& outItem) = 0;

    VemoQueue<In>* m_pInputQueue;
    VemoQueue<Out>* m_pOutputQueue = nullptr;

private:
    // One pass under the run lock; true when it saw a stop request.
    bool RunPass() {
        VemoLock runLock(m_RunLock);
        uint32_t id = 0;
        In inItem{};
        Out outItem{};
        if (m_pInputQueue != nullptr) {
            const bool received = m_pInputQueue->Get(id, inItem, kInputWaitMs);
            if (StopRequested()) {
                return true;
            }
            if (!received) {
                return false;
            }
        }
        const bool produced = Process(id, inItem, outItem);
        if (StopRequested()) {
            return true;
        }
        if (produced && m_pOutputQueue != nullptr) {
            while (!m_pOutputQueue->Add(id, outItem, 0, kOutputWaitSliceMs)) {
                if (StopRequested()) {
                    return true;
                }
            }
        }
        return false;
    }

    VemoMutex m_RunLock;
    bool m_bBlocked = false;
    VemoCriticalSection m_BlockLock;
};

}  // namespace vemo
