/*
 * Checks the life of a restartable thread object whose subclass supplies Init, Run and Terminate:
 * start, stop request, end of the body, and start again. The two subclasses here count their
 * callbacks in atomics, and the tests poll these counters to learn how far the thread has come,
 * since the return of Start does not tell that the body has been entered. A stop request belongs
 * to one run: it must be gone once that run has ended and must not reach the next. Several cases
 * put the end of one body close to the start of another to check this.
 */
#include "VemoThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "SyncTestHelpers.h"

namespace {

constexpr auto kBound = std::chrono::seconds(5);

// Loops until stopped, or returns at once when told to; records what its
// body saw.
class ProbeThread : public vemo::VemoThread {
public:
    ~ProbeThread() override {
        // The body reads members of this class, so it has to end before they are destroyed. m_Hold
        // must be false by now, or the wait below would not return.
        RequestStop();
        WaitForStop();
    }

    bool Init() override {
        ++m_Inits;
        return m_InitResult.load();
    }

    void Run() override {
        // Stored before m_Runs is raised: a test that has seen the new count then reads the flag
        // of this body, not of the one before.
        m_StopRequestedAtEntry = StopRequested();
        ++m_Runs;
        // m_Hold beats both other conditions: while it is true, neither a short body nor a stop
        // request ends the loop.
        while (m_Hold.load() || (!m_ShortBody.load() && !StopRequested())) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    bool Terminate() override {
        ++m_Terminates;
        return true;
    }

    std::atomic<bool> m_InitResult{true};
    std::atomic<bool> m_ShortBody{false};
    std::atomic<bool> m_Hold{false};  // keeps the body alive past a stop request
    std::atomic<bool> m_StopRequestedAtEntry{false};
    std::atomic<int> m_Inits{0};
    std::atomic<int> m_Runs{0};
    std::atomic<int> m_Terminates{0};
};

// WaitForStop has no limit of its own; a broken stop must fail the test, not hang it.
bool WaitForStopWithin(vemo::VemoThread& thread) {
    auto done = std::async(std::launch::async, [&] { return thread.WaitForStop(); });
    return done.wait_for(kBound) == std::future_status::ready && done.get();
}

TEST(VemoThreadTest, RunsUntilStopRequestedAndCanStartAgain) {
    ProbeThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.StopRequested());
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == round; }, kBound));
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_FALSE(thread.m_StopRequestedAtEntry.load());
        EXPECT_FALSE(thread.StopRequested());

        EXPECT_TRUE(thread.Start());  // already running: no second body
        EXPECT_TRUE(thread.RequestStop());
        EXPECT_TRUE(WaitForStopWithin(thread));
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_FALSE(thread.StopRequested());
        EXPECT_EQ(thread.m_Runs.load(), round);
        EXPECT_EQ(thread.m_Terminates.load(), round);
    }
}

TEST(VemoThreadTest, StopRequestOnAStoppedThreadChangesNothing) {
    ProbeThread thread;
    // Answers true but leaves no request pending, as no body is there to receive it.
    EXPECT_TRUE(thread.RequestStop());
    EXPECT_FALSE(thread.StopRequested());
    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_FALSE(thread.IsRunning());
}

TEST(VemoThreadTest, FailedInitEndsStoppedWithoutRunOrTerminate) {
    ProbeThread thread;
    thread.m_InitResult = false;
    // Start reports success although Init will fail; the failure shows in IsRunning turning false
    // with no Run.
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }, kBound));
    EXPECT_EQ(thread.m_Inits.load(), 1);
    EXPECT_EQ(thread.m_Runs.load(), 0);
    EXPECT_EQ(thread.m_Terminates.load(), 0);
    EXPECT_FALSE(thread.StopRequested());
    EXPECT_TRUE(thread.RequestStop());
    EXPECT_TRUE(WaitForStopWithin(thread));

    thread.m_InitResult = true;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == 1; }, kBound));
    thread.RequestStop();
    EXPECT_TRUE(WaitForStopWithin(thread));
}

TEST(VemoThreadTest, ShortBodiesNeverLeaveTheThreadLookingRunning) {
    ProbeThread thread;
    thread.m_ShortBody = true;
    for (int round = 1; round <= 200; ++round) {
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }, kBound)) << round;
        ASSERT_EQ(thread.m_Runs.load(), round);
    }
}

TEST(VemoThreadTest, StopRequestRacingTheEndOfABodyDoesNotStopTheNextOne) {
    ProbeThread thread;
    for (int round = 1; round <= 100; ++round) {
        thread.m_ShortBody = true;
        ASSERT_TRUE(thread.Start());
        thread.RequestStop();  // may land just after the body ended
        ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }, kBound));

        thread.m_ShortBody = false;
        // Read while no body runs. In round 1 the short body has made the count 1, so the long one
        // is awaited as 2.
        const int runs = thread.m_Runs.load();
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == runs + 1; }, kBound));
        ASSERT_FALSE(thread.m_StopRequestedAtEntry.load()) << round;
        thread.RequestStop();
        ASSERT_TRUE(WaitForStopWithin(thread));
    }
}

// Two bodies in turn, each ending only when released, whatever the stop
// event says.
class TwoBodies : public vemo::VemoThread {
public:
    ~TwoBodies() override {
        m_Release[0] = true;
        m_Release[1] = true;
        // The base can count the thread as stopped while a body still runs, so the counters
        // decide: Terminate raises m_Ended after Run, and equal counts mean that no entered body
        // is left.
        WaitUntil([&] { return m_Ended.load() == m_Runs.load(); }, kBound);
    }

    void Run() override {
        // Hands out 0, then 1, as the index into m_Release, which has two slots; a third Start on
        // one object would read past them.
        const int body = m_Runs++;
        while (!m_Release[body].load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    bool Terminate() override {
        ++m_Ended;
        return true;
    }

    std::atomic<bool> m_Release[2] = {false, false};
    std::atomic<int> m_Runs{0};
    std::atomic<int> m_Ended{0};
};

TEST(VemoThreadTest, LateEndOfAnEarlierBodyLeavesTheNextBodysStopRequestStanding) {
    TwoBodies thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == 1; }, kBound));
    // No stop pending: the wait returns at once and counts the thread as
    // stopped while its first body still runs.
    EXPECT_TRUE(thread.WaitForStop());
    EXPECT_FALSE(thread.IsRunning());

    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == 2; }, kBound));
    // Aimed at the second body, while the first has not ended yet. Both are held by m_Release, so
    // the test picks the order in which they end.
    thread.RequestStop();
    thread.m_Release[0] = true;
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Ended.load() == 1; }, kBound));
    // The first body's end must not undo the request nor count the second as stopped.
    EXPECT_FALSE(WaitUntil([&] { return !thread.StopRequested() || !thread.IsRunning(); },
                           std::chrono::milliseconds(200)));

    thread.m_Release[1] = true;
    EXPECT_TRUE(WaitForStopWithin(thread));
    EXPECT_FALSE(thread.StopRequested());
    EXPECT_EQ(thread.m_Ended.load(), 2);
}

TEST(VemoThreadTest, WaitForStopReturnsWhenTheBodyEnds) {
    ProbeThread thread;
    thread.m_Hold = true;  // otherwise the body may end before the request is seen
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Runs.load() == 1; }, kBound));
    thread.RequestStop();
    EXPECT_TRUE(thread.StopRequested());
    thread.m_Hold = false;
    EXPECT_TRUE(WaitForStopWithin(thread));
    EXPECT_EQ(thread.m_Terminates.load(), 1);
}

}  // namespace
