/*
 * Checks five waiting objects from the outside: an event, a mutex, a critical section, a semaphore
 * and the guard that locks one of them for a block. Results are read from return values, with a
 * timeout of 0 used as a probe that does not block. Since the mutex and the critical section let
 * their holder lock again, whether they are taken is probed from a second thread through
 * OnOtherThread. Where threads must overlap, an atomic flag or a future tells the test how far the
 * other side has come. The guard is also run against a scripted object that counts calls instead
 * of locking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "SyncTestHelpers.h"
#include "VemoCriticalSection.h"
#include "VemoEvent.h"
#include "VemoLock.h"
#include "VemoMutex.h"
#include "VemoSemaphore.h"

namespace {

using vemo::VEMO_INFINITE;
using vemo::VemoCriticalSection;
using vemo::VemoEvent;
using vemo::VemoLock;
using vemo::VemoMutex;
using vemo::VemoSemaphore;

// Limit for waits that should succeed. Waits expected to run out use 20 or 30 ms instead, because
// a good run spends those in full.
constexpr auto kBound = std::chrono::seconds(5);

template <class F>
auto OnOtherThread(F&& call) {
    // std::launch::async forces a new thread, and get() blocks until the call has returned, so a
    // test still runs step by step. There is no time limit here: an infinite Lock on a held object
    // would hang the test. A lock taken inside the call has to be released inside it too, because
    // that thread is over afterwards.
    return std::async(std::launch::async, std::forward<F>(call)).get();
}

TEST(VemoEventTest, ResetModeDecidesWhetherASignalIsConsumed) {
    struct Case {
        bool manualReset;
        bool initialState;
        bool firstLock;
        bool secondLock;
    };
    const Case cases[] = {
        {false, true, true, false},
        {true, true, true, true},
        {false, false, false, false},
        {true, false, false, false},
    };
    for (const Case& c : cases) {
        VemoEvent event(c.manualReset, c.initialState);
        EXPECT_EQ(event.Lock(0), c.firstLock) << c.manualReset << c.initialState;
        // The second poll tells the modes apart: with {false, true} the first Lock eats the signal
        // and this one fails, with {true, true} the gate stays open and both pass.
        EXPECT_EQ(event.Lock(0), c.secondLock) << c.manualReset << c.initialState;
        EXPECT_TRUE(event.Unlock());
    }
}

TEST(VemoEventTest, TimedOutLockFailsWhileLockTimeoutSucceeds) {
    VemoEvent event(true, false);
    bool locked = true;
    EXPECT_GE(ElapsedMs([&] { locked = event.Lock(10); }), 10.0);
    EXPECT_FALSE(locked);
    bool waited = false;
    // LockTimeout reports true although nobody signals the event, so its result cannot tell a
    // signal from an expired wait.
    EXPECT_GE(ElapsedMs([&] { waited = event.LockTimeout(10); }), 10.0);
    EXPECT_TRUE(waited);
}

TEST(VemoEventTest, ResetEventClosesTheGate) {
    VemoEvent event(true, true);
    EXPECT_TRUE(event.ResetEvent());
    EXPECT_FALSE(event.Lock(0));
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.Lock(0));
}

TEST(VemoEventTest, AutoResetSignalWakesExactlyOneWaiter) {
    VemoEvent event(false, false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (event.Lock(VEMO_INFINITE)) {
            ++woken;
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // The signal may come before either thread waits. An auto-reset event keeps it until one Lock
    // takes it, so no start handshake is needed.
    event.SetEvent();
    EXPECT_TRUE(WaitUntil([&] { return woken.load() >= 1; }, kBound));
    // The other waiter stays blocked: nothing is left to consume.
    EXPECT_FALSE(WaitUntil([&] { return woken.load() >= 2; }, std::chrono::milliseconds(30)));
    EXPECT_FALSE(event.Lock(0));
    // Has to come before the joins: one thread still waits without limit, and first.join() may be
    // the one that needs this signal.
    event.SetEvent();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(VemoMutexTest, IsRecursiveAndOwnedByItsThread) {
    VemoMutex mutex;
    EXPECT_FALSE(mutex.Unlock());
    ASSERT_TRUE(mutex.Lock(VEMO_INFINITE));
    ASSERT_TRUE(mutex.Lock(0));
    // The depth is 2 here. A foreign Unlock must fail and leave it at 2; the owner's releases then
    // bring it to 1, where others are still shut out, and to 0.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Unlock(); }));
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(10); }));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());
    EXPECT_TRUE(OnOtherThread([&] { return mutex.Lock(0) && mutex.Unlock(); }));
}

TEST(VemoMutexTest, WaiterGetsTheMutexWhenReleased) {
    VemoMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        acquired = mutex.Lock(VEMO_INFINITE);
        mutex.Unlock();
    });
    EXPECT_FALSE(WaitUntil([&] { return acquired.load(); }, std::chrono::milliseconds(20)));
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(VemoMutexTest, WaitThatTimedOutDoesNotHoldUpTheNextWaiter) {
    VemoMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    std::atomic<bool> waiting{false};
    auto patient = std::async(std::launch::async, [&] {
        waiting = true;
        const bool locked = mutex.Lock(VEMO_INFINITE);
        return locked && mutex.Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, kBound));
    // This waiter gives up after 10 ms while the patient one is waiting. The release that follows
    // must reach the patient thread and not be spent on the one that left.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(10); }));
    EXPECT_TRUE(mutex.Unlock());
    ASSERT_EQ(patient.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(patient.get());
    EXPECT_TRUE(OnOtherThread([&] { return mutex.Lock(0) && mutex.Unlock(); }));
}

TEST(VemoMutexTest, ThreadRetakingInALoopDoesNotStarveAWaiter) {
    VemoMutex mutex;
    std::atomic<bool> stop{false};
    std::thread looper([&] {
        while (!stop.load()) {
            mutex.Lock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            mutex.Unlock();
        }
    });
    auto waiter = std::async(std::launch::async, [&] { return mutex.Lock(VEMO_INFINITE) && mutex.Unlock(); });
    // Taken before the looper is stopped. Once the looper ends, the mutex is free for good, and a
    // starved waiter would get it then and look served.
    const bool served = waiter.wait_for(kBound) == std::future_status::ready;
    stop = true;
    looper.join();
    EXPECT_TRUE(served);
}

TEST(VemoCriticalSectionTest, SameThreadLocksTwiceAndUnlocksTwice) {
    VemoCriticalSection section;
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    ASSERT_TRUE(section.Lock(VEMO_INFINITE));
    ASSERT_TRUE(section.Lock(0));
    EXPECT_TRUE(section.Unlock());
    EXPECT_TRUE(section.IsHeldByCurrentThread());
    EXPECT_FALSE(OnOtherThread([&] { return section.IsHeldByCurrentThread(); }));
    EXPECT_FALSE(OnOtherThread([&] { return section.Lock(0); }));
    EXPECT_FALSE(OnOtherThread([&] { return section.Unlock(); }));
    EXPECT_TRUE(section.Unlock());
    EXPECT_FALSE(section.IsHeldByCurrentThread());
    EXPECT_TRUE(OnOtherThread([&] { return section.Lock(0) && section.IsHeldByCurrentThread() && section.Unlock(); }));
}

TEST(VemoCriticalSectionTest, TimedLockRetriesInMillisecondSteps) {
    VemoCriticalSection section;
    ASSERT_TRUE(section.Lock());
    // Five retries, each after at least 1 ms.
    double elapsed = 0;
    // Runs on a second thread because the section would let its holder in at once. elapsed is
    // written there and read after get() has returned, so the two accesses cannot overlap.
    const bool locked = OnOtherThread([&] {
        bool result = true;
        elapsed = ElapsedMs([&] { result = section.Lock(5); });
        return result;
    });
    EXPECT_FALSE(locked);
    EXPECT_GE(elapsed, 5.0);
    section.Unlock();
}

TEST(VemoCriticalSectionTest, TimedLockSucceedsOnceReleasedDuringTheRetries) {
    VemoCriticalSection section;
    ASSERT_TRUE(section.Lock());
    std::atomic<bool> trying{false};
    auto result = std::async(std::launch::async, [&] {
        trying = true;
        const bool locked = section.Lock(5000);
        if (locked) {
            section.Unlock();
        }
        return locked;
    });
    ASSERT_TRUE(WaitUntil([&] { return trying.load(); }, kBound));
    section.Unlock();
    ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(VemoSemaphoreTest, BadCountsLeaveASemaphoreThatNeverBlocks) {
    struct Case {
        int32_t initial;
        int32_t maximum;
    };
    const Case cases[] = {{3, 2}, {0, 0}, {1, -1}, {-1, 2}};
    for (const Case& c : cases) {
        VemoSemaphore semaphore;
        // A working count of 1 comes first, so the checks below show that a bad Create drops the
        // old handle: with that count still in force, the second Lock(0) would fail.
        ASSERT_TRUE(semaphore.Create(1, 1, nullptr));
        EXPECT_TRUE(semaphore.Create(c.initial, c.maximum, nullptr));
        EXPECT_FALSE(semaphore.HasHandle()) << c.initial << "/" << c.maximum;
        EXPECT_TRUE(semaphore.Lock(0));
        EXPECT_TRUE(semaphore.Lock(0));
        EXPECT_FALSE(semaphore.Unlock());
    }
    VemoSemaphore neverCreated;
    EXPECT_TRUE(neverCreated.Lock(VEMO_INFINITE));
    EXPECT_FALSE(neverCreated.Unlock());
}

TEST(VemoSemaphoreTest, CountsBetweenZeroAndTheMaximum) {
    VemoSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(1, 2, L"ignored"));
    ASSERT_TRUE(semaphore.HasHandle());
    // From here the count goes from 1 to 0, then to 1 and 2 through two releases; the third is
    // refused at 2, and two locks bring it back to 0.
    EXPECT_TRUE(semaphore.Lock(0));
    bool locked = true;
    EXPECT_GE(ElapsedMs([&] { locked = semaphore.Lock(10); }), 10.0);
    EXPECT_FALSE(locked);
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_TRUE(semaphore.Unlock());
    EXPECT_FALSE(semaphore.Unlock());  // already at the maximum
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_TRUE(semaphore.Lock(0));
    EXPECT_FALSE(semaphore.Lock(0));
}

TEST(VemoSemaphoreTest, ReleaseWakesAWaiter) {
    VemoSemaphore semaphore;
    ASSERT_TRUE(semaphore.Create(0, 1, nullptr));
    auto waiter = std::async(std::launch::async, [&] { return semaphore.Lock(VEMO_INFINITE); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_TRUE(semaphore.Unlock());
    ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

// Counts calls and answers as told.
class ScriptedSync : public vemo::VemoSyncBase {
public:
    bool Lock(uint32_t timeoutMs) override {
        ++m_Locks;
        m_LastTimeout = timeoutMs;
        return m_LockResult;
    }
    bool Unlock() override {
        ++m_Unlocks;
        return m_UnlockResult;
    }

    bool m_LockResult = true;
    bool m_UnlockResult = true;
    int m_Locks = 0;
    int m_Unlocks = 0;
    uint32_t m_LastTimeout = 0;
};

TEST(VemoLockTest, ReleasesOnlyWhatItHolds) {
    struct Case {
        bool lockResult;
        bool unlockResult;
        bool earlyUnlock;
        int expectedUnlocks;
    };
    const Case cases[] = {
        {true, true, false, 1},
        {true, true, true, 1},   // released early, not again at the end
        {false, true, false, 0}, // a failed lock is never released
        {true, false, true, 2},  // a failed release stays held and is retried at the end
    };
    for (const Case& c : cases) {
        ScriptedSync sync;
        sync.m_LockResult = c.lockResult;
        sync.m_UnlockResult = c.unlockResult;
        {
            // sync outlives this inner block, so the counters can be read after the guard's
            // destructor has run. In the case {true, false, true} the early Unlock fails as call 1
            // and the destructor makes call 2.
            VemoLock lock(&sync);
            EXPECT_EQ(lock.IsLocked(), c.lockResult);
            if (c.earlyUnlock) {
                lock.Unlock();
            }
        }
        EXPECT_EQ(sync.m_Locks, 1);
        EXPECT_EQ(sync.m_LastTimeout, VEMO_INFINITE);
        EXPECT_EQ(sync.m_Unlocks, c.expectedUnlocks) << c.lockResult << c.unlockResult << c.earlyUnlock;
    }
    VemoLock nothing(static_cast<vemo::VemoSyncBase*>(nullptr));
    EXPECT_FALSE(nothing.IsLocked());
}

TEST(VemoLockTest, GuardsACriticalSectionForItsBlock) {
    VemoCriticalSection section;
    {
        VemoLock lock(section);
        EXPECT_FALSE(OnOtherThread([&] { return section.Lock(0); }));
    }
    EXPECT_TRUE(OnOtherThread([&] { return section.Lock(0) && section.Unlock(); }));
}

}  // namespace
