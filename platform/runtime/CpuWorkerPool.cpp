/*
 * Shares out the indexes of one batch between the worker threads and the caller of Run. Run
 * publishes the batch under m_Lock and wakes the workers; then everyone takes indexes through
 * Drain. With no threads the caller does all the work.
 */
#include "CpuWorkerPool.h"

namespace vemo::runtime {

CpuWorkerPool::CpuWorkerPool(size_t threads) {
    m_Threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        m_Threads.emplace_back([this] { WorkerLoop(); });
    }
}

CpuWorkerPool::~CpuWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Work.notify_all();
    for (std::thread& thread : m_Threads) {  // joined without any lock held
        thread.join();
    }
}

void CpuWorkerPool::Drain() {
    std::unique_lock<std::mutex> lock(m_Lock);
    while (m_Next < m_Count) {
        // Taken under the lock, so no index runs twice; the task itself runs unlocked.
        const size_t index = m_Next++;
        const std::function<void(size_t)>& task = *m_pTask;
        lock.unlock();
        task(index);
        lock.lock();
    }
}

void CpuWorkerPool::WorkerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Work.wait(lock, [&] { return m_Stop || m_Batch != seen; });
        if (m_Stop) {
            return;
        }
        // A worker that wakes late finds no index left, and Drain returns without touching
        // m_pTask.
        seen = m_Batch;
        ++m_Busy;
        lock.unlock();
        Drain();
        lock.lock();
        if (--m_Busy == 0) {
            m_Done.notify_all();
        }
    }
}

void CpuWorkerPool::Run(size_t count, const std::function<void(size_t)>& task) {
    // Held for the whole batch, so a task must not call Run on the same pool.
    std::lock_guard<std::mutex> run(m_RunLock);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pTask = &task;
        m_Count = count;
        m_Next = 0;
        ++m_Batch;
    }
    m_Work.notify_all();
    Drain();
    std::unique_lock<std::mutex> lock(m_Lock);
    // Every task is taken; wait for the workers still running one.
    m_Done.wait(lock, [&] { return m_Busy == 0; });
    m_pTask = nullptr;
    m_Count = 0;
}

}  // namespace vemo::runtime
