// Costs of the framework's time and hand-off primitives on their hot paths:
// one clock reading, an uncontended lock and release, a queue Add + Get on
// one thread, and items per second through a bounded queue between two threads.

#include <benchmark/benchmark.h>

#include <thread>

#include "HighPrecisionClock.h"
#include "VemoCriticalSection.h"
#include "VemoMutex.h"
#include "VemoQueue.h"

namespace {

void BM_HighPrecisionClock(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(vemo::HighPrecisionClock());
    }
}
BENCHMARK(BM_HighPrecisionClock);

template <class Lock>
void BM_LockUnlock(benchmark::State& state) {
    Lock lock;
    for (auto _ : state) {
        lock.Lock(vemo::VEMO_INFINITE);
        lock.Unlock();
    }
}
BENCHMARK(BM_LockUnlock<vemo::VemoCriticalSection>)->Name("BM_CriticalSectionLockUnlock");
BENCHMARK(BM_LockUnlock<vemo::VemoMutex>)->Name("BM_MutexLockUnlock");

void BM_QueueAddGet(benchmark::State& state) {
    vemo::VemoQueue<int> queue(64);
    uint32_t id = 0;
    int item = 0;
    for (auto _ : state) {
        queue.Add(1, 42, 0, 0);
        queue.Get(id, item, 0);
    }
    benchmark::DoNotOptimize(item);
}
BENCHMARK(BM_QueueAddGet);

void BM_QueueHandOffBetweenThreads(benchmark::State& state) {
    constexpr int kItems = 20000;
    for (auto _ : state) {
        vemo::VemoQueue<int> queue(static_cast<int32_t>(state.range(0)));
        std::thread consumer([&] {
            uint32_t id = 0;
            int item = 0;
            for (int received = 0; received < kItems;) {
                if (queue.Get(id, item, 100)) {
                    ++received;
                }
            }
        });
        for (int i = 0; i < kItems; ++i) {
            queue.Add(static_cast<uint32_t>(i), i, 0, vemo::VEMO_INFINITE);
        }
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QueueHandOffBetweenThreads)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
