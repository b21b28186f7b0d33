#include "VemoQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "SyncTestHelpers.h"
#include "VemoInterface.h"

namespace {

using vemo::VEMO_INFINITE;
using vemo::VemoQueue;

constexpr auto kBound = std::chrono::seconds(5);

std::vector<uint32_t> DrainIds(VemoQueue<int>& queue) {
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    int item = 0;
    while (queue.Get(id, item, 0)) {
        ids.push_back(id);
    }
    return ids;
}

TEST(VemoQueueTest, TakesByDescendingPriorityAndInArrivalOrderAmongEquals) {
    struct Case {
        std::vector<int32_t> priorities;  // of ids 1, 2, ...
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {{0, 5, 5, 1}, {2, 3, 4, 1}},
        {{3, 3, 3}, {1, 2, 3}},
        {{1, 2, 3}, {3, 2, 1}},
        {{-1, 0, -1, 7, 0}, {4, 2, 5, 1, 3}},
    };
    for (const Case& c : cases) {
        VemoQueue<int> queue;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            ASSERT_TRUE(queue.Add(static_cast<uint32_t>(i + 1), 0, c.priorities[i], 0));
        }
        EXPECT_EQ(queue.GetSize(), c.priorities.size());
        EXPECT_EQ(DrainIds(queue), c.expected);
        EXPECT_EQ(queue.GetSize(), 0u);
    }
}

TEST(VemoQueueTest, BoundedAddFailsInTimeAndSucceedsAfterAGet) {
    VemoQueue<int> queue(2);
    EXPECT_EQ(queue.GetQueueSize(), 2u);
    EXPECT_TRUE(queue.Add(1, 10, 0, 0));
    EXPECT_TRUE(queue.Add(2, 20, 0, 0));
    bool added = true;
    EXPECT_GE(ElapsedMs([&] { added = queue.Add(3, 30, 0, 10); }), 10.0);
    EXPECT_FALSE(added);
    EXPECT_EQ(queue.GetSize(), 2u);

    uint32_t id = 0;
    int item = 0;
    ASSERT_TRUE(queue.Get(id, item, 0));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(item, 10);
    EXPECT_TRUE(queue.Add(3, 30, 0, 0));
    EXPECT_FALSE(queue.Add(4, 40, 0, 0));
}

TEST(VemoQueueTest, BlockedProducerGoesOnWhenAConsumerTakesAnItem) {
    VemoQueue<int> queue(1);
    ASSERT_TRUE(queue.Add(1, 0, 0, 0));
    auto producer = std::async(std::launch::async, [&] { return queue.Add(2, 0, 0, VEMO_INFINITE); });
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    uint32_t id = 0;
    int item = 0;
    ASSERT_TRUE(queue.Get(id, item, 0));
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(producer.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(producer.get());
    EXPECT_EQ(DrainIds(queue), std::vector<uint32_t>{2});
}

TEST(VemoQueueTest, QueueSizeBelowOneMakesItUnbounded) {
    VemoQueue<int> queue(1);
    ASSERT_TRUE(queue.SetQueueSize(0));
    EXPECT_EQ(queue.GetQueueSize(), 0u);
    for (uint32_t id = 0; id < 100; ++id) {
        ASSERT_TRUE(queue.Add(id, 0, 0, 0));
    }
    queue.Clear();
    ASSERT_TRUE(queue.SetQueueSize(3));
    EXPECT_EQ(queue.GetQueueSize(), 3u);
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_TRUE(queue.Add(id, 0, 0, 0));
    }
    EXPECT_FALSE(queue.Add(3, 0, 0, 0));
}

TEST(VemoQueueTest, GetWaitsForAnItemOrTheTimeOut) {
    VemoQueue<int> queue;
    uint32_t id = 0;
    int item = 0;
    EXPECT_FALSE(queue.Get(id, item, 0));
    bool got = true;
    EXPECT_GE(ElapsedMs([&] { got = queue.Get(id, item, 10); }), 10.0);
    EXPECT_FALSE(got);

    auto consumer = std::async(std::launch::async, [&] {
        uint32_t takenId = 0;
        int takenItem = 0;
        return queue.Get(takenId, takenItem, 5000) ? takenItem : -1;
    });
    EXPECT_EQ(consumer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(queue.Add(7, 77, 0, 0));
    ASSERT_EQ(consumer.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(consumer.get(), 77);
}

TEST(VemoQueueTest, ClearFreesEverySlot) {
    VemoQueue<int> queue(3);
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_TRUE(queue.Add(id, 0, 0, 0));
    }
    queue.Clear();
    EXPECT_EQ(queue.GetSize(), 0u);
    uint32_t id = 0;
    int item = 0;
    EXPECT_FALSE(queue.Get(id, item, 0));
    for (uint32_t more = 0; more < 3; ++more) {
        EXPECT_TRUE(queue.Add(more, 0, 0, 0));
    }
    EXPECT_FALSE(queue.Add(3, 0, 0, 0));
}

// Counts its references; its destruction runs a hook.
class Tracked : public vemo::VemoInterfaceImpl<vemo::VemoInterface> {
public:
    explicit Tracked(std::function<void()> onDestroy) : m_OnDestroy(std::move(onDestroy)) {}
    ~Tracked() override {
        if (m_OnDestroy) {
            m_OnDestroy();
        }
    }

private:
    std::function<void()> m_OnDestroy;
};

using TrackedPtr = vemo::VemoInterfacePtr_T<vemo::VemoInterface>;

TEST(VemoQueueTest, InterfaceItemsHoldOneReferenceWhileQueued) {
    int destroyed = 0;
    VemoQueue<TrackedPtr> queue;
    {
        TrackedPtr first(new Tracked([&] { ++destroyed; }));
        TrackedPtr second(new Tracked([&] { ++destroyed; }));
        ASSERT_TRUE(queue.Add(1, first, 0, 0));
        ASSERT_TRUE(queue.Add(2, second, 0, 0));
        EXPECT_EQ(first->Acquire(), 3u);  // ours, the queue's, this one
        first->Release();
    }
    EXPECT_EQ(destroyed, 0);
    uint32_t id = 0;
    TrackedPtr taken;
    ASSERT_TRUE(queue.Get(id, taken, 0));
    EXPECT_EQ(taken->Acquire(), 2u);  // only the taker's and this one
    taken->Release();
    ASSERT_TRUE(queue.Get(id, taken, 0));  // the first item goes here
    EXPECT_EQ(destroyed, 1);
    taken.Reset();
    EXPECT_EQ(destroyed, 2);

    {
        VemoQueue<TrackedPtr> leftOver;
        ASSERT_TRUE(leftOver.Add(1, TrackedPtr(new Tracked([&] { ++destroyed; })), 0, 0));
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(VemoQueueTest, ClearAndGetReleaseItemsOutsideTheLock) {
    VemoQueue<TrackedPtr> queue;
    int releasedWithQueueFree = 0;
    // Another thread must be able to use the queue while an item dies.
    auto onDestroy = [&] {
        auto other = std::async(std::launch::async, [&] { return queue.GetSize(); });
        if (other.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
            ++releasedWithQueueFree;
        }
    };
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_TRUE(queue.Add(id, TrackedPtr(new Tracked(onDestroy)), 0, 0));
    }
    queue.Clear();
    EXPECT_EQ(releasedWithQueueFree, 3);

    ASSERT_TRUE(queue.Add(9, TrackedPtr(new Tracked(onDestroy)), 0, 0));
    TrackedPtr holder(new Tracked(onDestroy));
    uint32_t id = 0;
    ASSERT_TRUE(queue.Get(id, holder, 0));  // replaces what holder held
    EXPECT_EQ(releasedWithQueueFree, 4);
    holder.Reset();
    EXPECT_EQ(releasedWithQueueFree, 5);
}

TEST(VemoQueueTest, ManyProducersAndConsumersLoseNothing) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 3;
    constexpr uint32_t kPerProducer = 500;
    VemoQueue<int> queue(8);
    std::atomic<int> received{0};
    std::vector<std::map<int, std::vector<uint32_t>>> seen(kConsumers);
    std::vector<std::future<void>> workers;
    for (int c = 0; c < kConsumers; ++c) {
        workers.push_back(std::async(std::launch::async, [&, c] {
            while (received.load() < kProducers * static_cast<int>(kPerProducer)) {
                uint32_t id = 0;
                int producer = 0;
                if (queue.Get(id, producer, 5)) {
                    seen[c][producer].push_back(id);
                    ++received;
                }
            }
        }));
    }
    for (int p = 0; p < kProducers; ++p) {
        workers.push_back(std::async(std::launch::async, [&, p] {
            for (uint32_t id = 0; id < kPerProducer; ++id) {
                queue.Add(id, p, 0, VEMO_INFINITE);
            }
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    std::map<int, std::vector<bool>> got;
    for (const auto& consumer : seen) {
        for (const auto& [producer, ids] : consumer) {
            // Each consumer sees one producer's items in their order.
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            auto& flags = got[producer];
            flags.resize(kPerProducer);
            for (uint32_t id : ids) {
                EXPECT_FALSE(flags[id]) << "twice: " << producer << "/" << id;
                flags[id] = true;
            }
        }
    }
    EXPECT_EQ(received.load(), kProducers * static_cast<int>(kPerProducer));
    EXPECT_EQ(queue.GetSize(), 0u);
}

}  // namespace
