#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vemo::runtime {

// A few threads that help the caller through one batch of tasks at a time.
class CpuWorkerPool {
public:
    explicit CpuWorkerPool(size_t threads);
    ~CpuWorkerPool();
    CpuWorkerPool(const CpuWorkerPool&) = delete;
    CpuWorkerPool& operator=(const CpuWorkerPool&) = delete;

    size_t GetThreadCount() const { return m_Threads.size(); }

    // Runs task(0) .. task(count - 1) on the workers and the calling thread;
    // returns when every one has finished. One batch at a time.
    void Run(size_t count, const std::function<void(size_t)>& task);

private:
    void WorkerLoop();
    // Takes tasks of the current batch until none is left.
    void Drain();

    std::mutex m_RunLock;  // one batch at a time
    std::mutex m_Lock;
    std::condition_variable m_Work;
    std::condition_variable m_Done;
    const std::function<void(size_t)>* m_pTask = nullptr;
    size_t m_Count = 0;
    size_t m_Next = 0;
    size_t m_Busy = 0;      // workers inside the current batch
    uint64_t m_Batch = 0;   // advances with every batch
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
};

}  // namespace vemo::runtime
