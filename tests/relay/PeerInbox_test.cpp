#include "PeerInbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarn::test {
namespace {

using namespace std::chrono_literals;

TEST(PeerInbox, CountsEachChannelApartAndAllTogether) {
    PeerInbox inbox(false);
    const uint8_t data[300] = {};
    struct Arrival {
        uint8_t channel;
        uint64_t size;
    };
    const std::vector<Arrival> arrivals = {{3, 300}, {7, 64}, {3, 8}, {0, 1}, {7, 64}, {255, 15}};
    for (const Arrival& arrival : arrivals) {
        inbox.Add(arrival.channel, data, arrival.size);
    }
    struct Expected {
        uint8_t channel;
        uint64_t count;
        uint64_t bytes;
    };
    for (const Expected& expected :
         std::vector<Expected>{{3, 2, 308}, {7, 2, 128}, {0, 1, 1}, {255, 1, 15}, {1, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(expected.channel));
        EXPECT_EQ(inbox.MessageCount(expected.channel), expected.count);
        EXPECT_EQ(inbox.Bytes(expected.channel), expected.bytes);
    }
    EXPECT_EQ(inbox.MessageCount(), arrivals.size());
    EXPECT_EQ(inbox.Bytes(), 452u);
    EXPECT_TRUE(inbox.Messages().empty());  // counted, not kept
}

TEST(PeerInbox, LastArrivalOfAChannelIgnoresLaterTrafficOnOthers) {
    PeerInbox inbox(true);
    const uint8_t data[4] = {1, 2, 3, 4};
    inbox.Add(3, data, sizeof(data));
    const auto stream = inbox.LastArrival(3);
    std::this_thread::sleep_for(2ms);
    inbox.Add(7, data, 2);
    EXPECT_EQ(inbox.LastArrival(3), stream);
    EXPECT_GT(inbox.LastArrival(7), stream);
    EXPECT_EQ(inbox.LastArrival(), inbox.LastArrival(7));
    EXPECT_EQ(inbox.LastArrival(5), std::chrono::steady_clock::time_point{});
    ASSERT_EQ(inbox.Messages().size(), 2u);
    EXPECT_EQ(inbox.Messages()[1].channel, 7);
}

TEST(PeerInbox, KeepsTheArrivalsOfAChannelUpToItsLimit) {
    PeerInbox inbox(false);
    const uint8_t data[64] = {};
    inbox.Add(3, data, 1);  // before keeping starts
    inbox.KeepArrivals(3, 2);
    inbox.Add(3, data, 10);
    inbox.Add(7, data, 20);
    inbox.Add(3, data, 30);
    inbox.Add(3, data, 40);  // beyond the limit
    const std::vector<PeerInbox::Arrival> arrivals = inbox.Arrivals(3);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].size, 10u);
    EXPECT_EQ(arrivals[1].size, 30u);
    EXPECT_LE(arrivals[0].time, arrivals[1].time);
    EXPECT_TRUE(inbox.Arrivals(7).empty());
    inbox.KeepArrivals(3, 0);
    inbox.Add(3, data, 50);
    EXPECT_TRUE(inbox.Arrivals(3).empty());
    EXPECT_EQ(inbox.MessageCount(3), 5u);
}

// Messages of other channels never satisfy a channel's wait; the wait ends
// as soon as its own channel has enough.
TEST(PeerInbox, ChannelWaitsTakeOnlyTheirChannel) {
    PeerInbox inbox(false);
    const uint8_t data[16] = {};
    for (int i = 0; i < 5; ++i) {
        inbox.Add(7, data, sizeof(data));
    }
    EXPECT_TRUE(inbox.WaitForMessages(5, 0ms));
    EXPECT_FALSE(inbox.WaitForMessages(uint8_t{3}, 1, 10ms));
    EXPECT_FALSE(inbox.WaitForBytes(uint8_t{3}, 1, 10ms));
    std::thread sender([&] {
        std::this_thread::sleep_for(5ms);
        inbox.Add(3, data, sizeof(data));
        inbox.Add(3, data, sizeof(data));
    });
    EXPECT_TRUE(inbox.WaitForMessages(uint8_t{3}, 2, 5000ms));
    EXPECT_TRUE(inbox.WaitForBytes(uint8_t{3}, 32, 5000ms));
    sender.join();
    EXPECT_EQ(inbox.MessageCount(7), 5u);
}

}  // namespace
}  // namespace tarn::test
