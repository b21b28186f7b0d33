#include "VemoThread.h"

#include <system_error>
#include <thread>

#include "VemoLock.h"

namespace vemo {

VemoThreadObj::VemoThreadObj(VemoThread* pOwner) : m_pOwner(pOwner), m_pShared(std::make_shared<Shared>()) {}

VemoThreadObj::~VemoThreadObj() = default;

void VemoThreadObj::ThreadProc(VemoThreadObj* pThis, std::shared_ptr<Shared> pShared, uint64_t generation) {
    if (pThis->Init()) {
        pThis->Run();
        pThis->Terminate();
    }
    // The owner may be gone from here on. Signalling again puts the event back
    // in the keep-running state (also when Init failed) and ends a pending
    // WaitForStop. Once the owner has counted this body as stopped and
    // started the next one, the state is the next body's.
    std::lock_guard<std::mutex> endLock(pShared->endLock);
    if (pShared->generation == generation) {
        pShared->running.store(false);
        pShared->stopEvent.SetEvent();
    }
}

bool VemoThreadObj::Start() {
    if (IsRunning()) {
        return true;
    }
    VemoLock startLock(m_StartLock);
    if (IsRunning()) {
        return true;  // another Start won
    }
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> endLock(m_pShared->endLock);
        generation = ++m_pShared->generation;
        // A stop request that raced the previous body's end must not stop this one.
        m_pShared->stopEvent.SetEvent();
        // Marked before the thread exists, so a short body cannot end before it is
        // marked and leave it looking running.
        m_pShared->running.store(true);
    }
    try {
        std::thread(&VemoThreadObj::ThreadProc, this, m_pShared, generation).detach();
    } catch (const std::system_error&) {
        m_pShared->running.store(false);
        return false;
    }
    return true;
}

bool VemoThreadObj::RequestStop() {
    if (IsRunning()) {
        m_pShared->stopEvent.ResetEvent();
    }
    return true;
}

bool VemoThreadObj::WaitForStop() {
    VemoLock startLock(m_StartLock);
    if (!IsRunning()) {
        return true;
    }
    const bool result = m_pShared->stopEvent.Lock(VEMO_INFINITE);
    m_pShared->running.store(false);
    return result;
}

bool VemoThreadObj::StopRequested() { return !m_pShared->stopEvent.Lock(0); }

bool VemoThreadObj::IsRunning() { return m_pShared->running.load(); }

void VemoThreadObj::Run() { m_pOwner->Run(); }

bool VemoThreadObj::Init() { return m_pOwner->Init(); }

bool VemoThreadObj::Terminate() { return m_pOwner->Terminate(); }

VemoThread::VemoThread() : m_pThreadObj(std::make_unique<VemoThreadObj>(this)) {}

VemoThread::~VemoThread() = default;

bool VemoThread::Start() { return m_pThreadObj->Start(); }

bool VemoThread::RequestStop() { return m_pThreadObj->RequestStop(); }

bool VemoThread::WaitForStop() { return m_pThreadObj->WaitForStop(); }

bool VemoThread::StopRequested() { return m_pThreadObj->StopRequested(); }

bool VemoThread::IsRunning() { return m_pThreadObj->IsRunning(); }

}  // namespace vemo
