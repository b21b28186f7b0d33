#include "VemoQueueThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <vector>

#include "SyncTestHelpers.h"

namespace {

using vemo::VEMO_INFINITE;
using vemo::VemoQueue;

constexpr auto kBound = std::chrono::seconds(5);

// A queue thread whose step is given by the test.
template <class In, class Out>
class StepThread : public vemo::VemoQueueThread<In, Out> {
public:
    using Step = std::function<bool(uint32_t&, In&, Out&)>;

    StepThread(VemoQueue<In>* pInput, Step step) : vemo::VemoQueueThread<In, Out>(pInput), m_Step(std::move(step)) {}
    ~StepThread() override {
        this->RequestStop();
        this->WaitForStop();
    }

    std::atomic<int> m_Passes{0};

protected:
    bool Process(uint32_t& id, In& inItem, Out& outItem) override {
        ++m_Passes;
        return m_Step(id, inItem, outItem);
    }

private:
    Step m_Step;
};

bool StopWithin(vemo::VemoThread& thread) {
    thread.RequestStop();
    auto done = std::async(std::launch::async, [&] { return thread.WaitForStop(); });
    return done.wait_for(kBound) == std::future_status::ready && done.get();
}

TEST(VemoQueueThreadTest, ForwardsEachProductWithTheInputId) {
    VemoQueue<int> input;
    VemoQueue<int> output;
    StepThread<int, int> thread(&input, [](uint32_t&, int& in, int& out) {
        out = in * 2;
        return in % 3 != 0;  // multiples of three are dropped
    });
    thread.SetOutputQueue(&output);
    ASSERT_TRUE(thread.Start());
    for (int value = 1; value <= 6; ++value) {
        ASSERT_TRUE(input.Add(static_cast<uint32_t>(100 + value), value, 0, 0));
    }
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Passes.load() == 6; }, kBound));
    EXPECT_TRUE(StopWithin(thread));

    const std::vector<std::pair<uint32_t, int>> expected = {{101, 2}, {102, 4}, {104, 8}, {105, 10}};
    std::vector<std::pair<uint32_t, int>> forwarded;
    uint32_t id = 0;
    int item = 0;
    while (output.Get(id, item, 0)) {
        forwarded.emplace_back(id, item);
    }
    EXPECT_EQ(forwarded, expected);
}

TEST(VemoQueueThreadTest, ProducesWithoutAnInputQueue) {
    VemoQueue<int> output;
    std::atomic<int> next{0};
    StepThread<int, int> thread(nullptr, [&](uint32_t& id, int&, int& out) {
        out = next++;
        id = static_cast<uint32_t>(out % 2);  // the step may set the id; it starts at 0
        return true;
    });
    thread.SetOutputQueue(&output);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return output.GetSize() >= 4; }, kBound));
    EXPECT_TRUE(StopWithin(thread));
    uint32_t id = 0;
    int item = 0;
    for (int expected = 0; expected < 4; ++expected) {
        ASSERT_TRUE(output.Get(id, item, 0));
        EXPECT_EQ(item, expected);
        EXPECT_EQ(id, static_cast<uint32_t>(expected % 2));
    }
}

TEST(VemoQueueThreadTest, IdleThreadStopsWithinOnePass) {
    VemoQueue<int> input;
    StepThread<int, int> thread(&input, [](uint32_t&, int&, int&) { return false; });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntil([&] { return thread.IsRunning(); }, kBound));
    EXPECT_TRUE(StopWithin(thread));
    EXPECT_EQ(thread.m_Passes.load(), 0);
}

TEST(VemoQueueThreadTest, FullOutputQueueDoesNotHoldOffAStop) {
    VemoQueue<int> input;
    VemoQueue<int> output(1);
    StepThread<int, int> thread(&input, [](uint32_t&, int& in, int& out) {
        out = in;
        return true;
    });
    thread.SetOutputQueue(&output);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(input.Add(1, 1, 0, 0));
    ASSERT_TRUE(input.Add(2, 2, 0, 0));  // finds the output full: nobody takes from it
    ASSERT_TRUE(WaitUntil([&] { return thread.m_Passes.load() == 2; }, kBound));
    EXPECT_TRUE(StopWithin(thread));
    EXPECT_EQ(output.GetSize(), 1u);
}

TEST(VemoQueueThreadTest, BlockHoldsTheWorkerBetweenPasses) {
    VemoQueue<int> input;
    std::atomic<bool> inStep{false};
    std::atomic<bool> releaseStep{false};
    StepThread<int, int> thread(&input, [&](uint32_t&, int&, int&) {
        inStep = true;
        WaitUntil([&] { return releaseStep.load(); }, kBound);
        inStep = false;
        return false;
    });
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(input.Add(1, 1, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return inStep.load(); }, kBound));

    // Block waits for the pass in progress to end.
    auto blocked = std::async(std::launch::async, [&] {
        thread.Block();
        const int passes = thread.m_Passes.load();
        input.Add(2, 2, 0, 0);
        // Nothing runs while blocked.
        const bool ranWhileBlocked = WaitUntil([&] { return thread.m_Passes.load() != passes; },
                                               std::chrono::milliseconds(30));
        thread.Unblock();
        return !ranWhileBlocked;
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    releaseStep = true;
    ASSERT_EQ(blocked.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(blocked.get());
    EXPECT_TRUE(WaitUntil([&] { return thread.m_Passes.load() == 2; }, kBound));
    EXPECT_TRUE(StopWithin(thread));
}

}  // namespace
