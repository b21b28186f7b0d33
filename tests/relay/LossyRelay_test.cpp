/*
 * Drives the relay with real loopback sockets and checks delivery, loss, duplication, reordering,
 * delay and recorded sizes. The fixture puts a running relay between a client and a server socket;
 * the client sends datagrams that carry their own number, and the server's list of numbers shows
 * what was lost, doubled or moved. Tests set a link before sending and compare what arrived with
 * the relay's statistics. The loss formula, the start conditions and the socket's address check
 * are tested without the fixture.
 */
#include "LossyRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::test {
namespace {

using namespace std::chrono_literals;

// Generous because it matters only on failure: a wait ends as soon as its condition holds.
constexpr auto kBound = 5000ms;

// A client and a server socket with the relay between them.
class LossyRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Server.Open());
        ASSERT_TRUE(m_Client.Open());
        // The server must be open by now, since its port goes into the relay. The fixed seed keeps
        // the random draws the same from run to run.
        m_Relay = std::make_unique<LossyRelay>(m_Server.LocalAddress(), 7);
        ASSERT_TRUE(m_Relay->Start());
    }

    // Sends datagrams numbered 0..count-1 of `size` bytes from the client.
    void SendNumbered(uint32_t count, size_t size = 64) {
        // At least 4 bytes, so that the number fits whatever size is asked for.
        std::vector<uint8_t> datagram(std::max<size_t>(size, 4));
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(datagram.data(), &i, 4);
            ASSERT_TRUE(m_Client.SendTo(datagram.data(), datagram.size(), m_Relay->Address()));
        }
    }

    // Every datagram the server has been given by the time the relay is idle.
    std::vector<uint32_t> ReceiveNumbered(uint64_t sent, LoopbackAddress* from = nullptr) {
        // `sent` is the total since the relay started, not the size of the last batch, because the
        // relay's counter is not reset.
        EXPECT_TRUE(m_Relay->WaitForReceived(RelayDirection::ClientToServer, sent, kBound));
        std::vector<uint32_t> numbers;
        std::vector<uint8_t> buffer(65536);
        // Once the relay is idle the datagrams should already wait in the server's socket, so 50
        // ms of silence marks the end. Emptying the queue also keeps leftovers out of the next
        // call.
        while (auto size = m_Server.ReceiveFrom(buffer.data(), buffer.size(), from, 50ms)) {
            uint32_t number = 0;
            std::memcpy(&number, buffer.data(), 4);
            numbers.push_back(number);
        }
        return numbers;
    }

    LoopbackUdpSocket m_Server;
    LoopbackUdpSocket m_Client;
    // Declared last, so it is destroyed first: the relay's thread stops before the sockets it
    // talks to close.
    std::unique_ptr<LossyRelay> m_Relay;
};

TEST_F(LossyRelayTest, ForwardsBothWaysUnchangedAndInOrder) {
    SendNumbered(200, 1000);
    // Receives the address of the relay's server-facing socket, the one the server has to answer
    // to.
    LoopbackAddress relayBack;
    const std::vector<uint32_t> numbers = ReceiveNumbered(200, &relayBack);
    ASSERT_EQ(numbers.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(numbers[i], i);
    }
    EXPECT_TRUE(relayBack.IsLoopback());

    // The server's answer goes back to the client's address.
    const uint8_t answer[] = {9, 8, 7, 6, 5};
    ASSERT_TRUE(m_Server.SendTo(answer, sizeof(answer), relayBack));
    uint8_t buffer[64];
    LoopbackAddress from;
    const auto size = m_Client.ReceiveFrom(buffer, sizeof(buffer), &from, kBound);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + *size), std::vector<uint8_t>(answer, answer + sizeof(answer)));
    // The client sees the answer come from the address it sends to, not from the server's own.
    EXPECT_EQ(from, m_Relay->Address());
    const RelayStats stats = m_Relay->Stats(RelayDirection::ClientToServer);
    EXPECT_EQ(stats.received, 200u);
    EXPECT_EQ(stats.forwarded, 200u);
    EXPECT_EQ(stats.largest, 1000u);
}

// An answer that reaches the relay while it drains a burst of the other
// direction goes on at the next turn, not after the burst.
TEST_F(LossyRelayTest, AnAnswerDoesNotQueueBehindABurstTheOtherWay) {
    // One exchange before the burst tells the test where to answer and the relay who the client
    // is. It runs before the predicates are set, so it does not appear in the recorded order.
    SendNumbered(1);
    LoopbackAddress relayBack;
    ASSERT_EQ(ReceiveNumbered(1, &relayBack).size(), 1u);
    // The relay's thread runs the predicates in the order it takes the
    // datagrams, of both directions; the relay may outlive this test's body.
    // Each of the burst's datagrams holds the relay a little, so that the
    // burst lasts long enough for the answer to come back at any load.
    struct Order {
        std::mutex lock;
        std::vector<RelayDirection> seen;
    };
    const auto pOrder = std::make_shared<Order>();
    for (RelayDirection direction : {RelayDirection::ClientToServer, RelayDirection::ServerToClient}) {
        RelayLink link;
        link.dropIf = [pOrder, direction](const uint8_t*, size_t) {
            if (direction == RelayDirection::ClientToServer) {
                std::this_thread::sleep_for(200us);
            }
            std::lock_guard<std::mutex> guard(pOrder->lock);
            pOrder->seen.push_back(direction);
            return false;
        };
        m_Relay->SetLink(direction, link);
    }
    constexpr uint32_t kBurst = 200;
    // Answers from a second thread because the main thread is still sending the burst when the
    // first datagram arrives.
    std::thread answerer([&] {
        // The burst's first datagram to arrive is answered at once.
        std::vector<uint8_t> buffer(65536);
        if (m_Server.ReceiveFrom(buffer.data(), buffer.size(), nullptr, kBound)) {
            const uint8_t answer[] = {42};
            m_Server.SendTo(answer, sizeof(answer), relayBack);
        }
    });
    SendNumbered(kBurst, 1024);
    // Reached even if a send fails, as an ASSERT inside SendNumbered returns from that helper
    // alone. The thread must be joined before the locals it refers to go away.
    answerer.join();
    uint8_t buffer[64];
    ASSERT_TRUE(m_Client.ReceiveFrom(buffer, sizeof(buffer), nullptr, kBound));
    // The extra one is the datagram sent before the burst.
    ASSERT_TRUE(m_Relay->WaitForReceived(RelayDirection::ClientToServer, kBurst + 1, kBound));
    std::lock_guard<std::mutex> guard(pOrder->lock);
    const std::vector<RelayDirection>& order = pOrder->seen;
    // Here the extra one is the answer: 200 entries from the burst and 1 from the other direction.
    ASSERT_EQ(order.size(), kBurst + 1);
    // Without an answer in the list this is 201, which fails the upper bound below.
    const size_t answerAt = std::find(order.begin(), order.end(), RelayDirection::ServerToClient) - order.begin();
    // The burst takes the relay 40 ms or more; the answer came in its first part.
    EXPECT_GT(answerAt, 0u);
    EXPECT_LT(answerAt, kBurst / 2);
}

// The sizes sit on the edges of the piece count: 1472 bytes are one piece and 1473 are two, giving
// 1 - 0.9^2 = 0.19. 65507 bytes are 44.5 pieces, rounded up to 45, and an empty datagram still
// counts as one.
TEST(LossyRelayModel, LossGrowsWithDatagramSize) {
    struct Case {
        double p;
        size_t size;
        bool grows;
        double expected;
    } cases[] = {
        {0.1, 100, false, 0.1},       {0.1, 60000, false, 0.1},
        {0.1, 1, true, 0.1},          {0.1, 1472, true, 0.1},
        {0.1, 1473, true, 0.19},      {0.1, 14720, true, 1.0 - std::pow(0.9, 10)},
        {0.05, 65507, true, 1.0 - std::pow(0.95, 45)}, {0.0, 65507, true, 0.0},
        {1.0, 10, true, 1.0},         {0.1, 0, true, 0.1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(LossyRelay::LossProbability(c.p, c.size, c.grows), c.expected, 1e-12)
            << "p=" << c.p << " size=" << c.size << " grows=" << c.grows;
    }
}

// The last case has ten pieces at 0.1 each, so 1 - 0.9^10 = 0.651 is expected. With 250 datagrams
// the standard deviation of that share is about 0.03, so the tolerance of 0.08 leaves room for
// chance.
TEST_F(LossyRelayTest, DropsAtTheConfiguredRate) {
    struct Case {
        double rate;
        bool grows;
        size_t size;
        double expected;
        uint32_t count;  // few large ones: they must fit the sockets' buffers
    } cases[] = {{0.0, false, 64, 0.0, 2000},
                 {1.0, false, 64, 1.0, 2000},
                 {0.2, false, 64, 0.2, 2000},
                 {0.1, true, 14720, 0.651, 250}};
    uint64_t sentSoFar = 0;
    for (const Case& c : cases) {
        RelayLink link;
        link.lossRate = c.rate;
        link.lossGrowsWithSize = c.grows;
        m_Relay->SetLink(RelayDirection::ClientToServer, link);
        // The statistics add up over all cases, so each case is judged by the difference between
        // two snapshots.
        const RelayStats before = m_Relay->Stats(RelayDirection::ClientToServer);
        const uint32_t kCount = c.count;
        SendNumbered(kCount, c.size);
        // ReceiveNumbered waits on the relay's running total, so earlier cases have to be
        // included.
        sentSoFar += kCount;
        const std::vector<uint32_t> numbers = ReceiveNumbered(sentSoFar);
        const RelayStats after = m_Relay->Stats(RelayDirection::ClientToServer);
        const double lost = static_cast<double>(after.dropped - before.dropped) / kCount;
        EXPECT_NEAR(lost, c.expected, 0.08) << "rate " << c.rate << " size " << c.size;
        // Ties the statistics to reality: whatever the relay did not count as dropped must have
        // reached the server.
        EXPECT_EQ(numbers.size(), kCount - (after.dropped - before.dropped));
        // Without delay or reordering on the link, losses leave gaps but must not change the
        // order.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    }
}

TEST_F(LossyRelayTest, DuplicatesAndReordersWithinTheWindow) {
    RelayLink link;
    link.duplicationRate = 0.1;
    link.reorderWindow = 8;
    link.reorderRate = 0.3;
    m_Relay->SetLink(RelayDirection::ClientToServer, link);
    constexpr uint32_t kCount = 3000;
    SendNumbered(kCount);
    // Waits for arrivals, which do not include the copies; the idle condition makes sure held
    // datagrams have gone out too.
    const std::vector<uint32_t> numbers = ReceiveNumbered(kCount);
    const RelayStats stats = m_Relay->Stats(RelayDirection::ClientToServer);
    EXPECT_EQ(numbers.size(), kCount + stats.duplicated);
    EXPECT_GT(stats.duplicated, 0u);
    EXPECT_GT(stats.reordered, 0u);

    std::map<uint32_t, int> seen;
    uint32_t highest = 0;
    size_t outOfOrder = 0;
    for (uint32_t number : numbers) {
        seen[number] += 1;
        // A number below the highest so far was overtaken. A second copy arriving right behind the
        // first is equal, so it does not count.
        if (number < highest) {
            ++outOfOrder;
            // Fewer than 8 later datagrams overtake a held-back one.
            EXPECT_LT(highest - number, 8u + 2u * stats.duplicated);
        }
        highest = std::max(highest, number);
    }
    EXPECT_GT(outOfOrder, 0u);
    // No loss is set, so each of the 3000 numbers must turn up, once or, if duplicated, twice.
    EXPECT_EQ(seen.size(), kCount);
    for (const auto& [number, copies] : seen) {
        EXPECT_GE(copies, 1) << number;
        EXPECT_LE(copies, 2) << number;
    }
}

TEST_F(LossyRelayTest, DelaysEachDirection) {
    RelayLink link;
    link.delay = 20ms;
    // Just the way back is delayed, so the exchange that learns the relay's address is not slowed.
    m_Relay->SetLink(RelayDirection::ServerToClient, link);
    SendNumbered(1);
    LoopbackAddress relayBack;
    ASSERT_EQ(ReceiveNumbered(1, &relayBack).size(), 1u);

    const uint8_t answer[] = {1, 2, 3, 4};
    // Taken before the send, while the relay counts its delay from a later moment on the same kind
    // of clock, so the measured time cannot fall below 20 ms.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_Server.SendTo(answer, sizeof(answer), relayBack));
    uint8_t buffer[16];
    ASSERT_TRUE(m_Client.ReceiveFrom(buffer, sizeof(buffer), nullptr, kBound).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST_F(LossyRelayTest, DropsWhatThePredicateNamesAndRecordsSizes) {
    RelayLink link;
    link.dropIf = [](const uint8_t* datagram, size_t) {
        uint32_t number = 0;
        std::memcpy(&number, datagram, 4);
        // Names 3, 13, 23 and so on up to 93: 10 of the 100 datagrams, which leaves 90.
        return number % 10 == 3;
    };
    link.recordSizes = true;
    m_Relay->SetLink(RelayDirection::ClientToServer, link);
    SendNumbered(100, 300);
    const std::vector<uint32_t> numbers = ReceiveNumbered(100);
    EXPECT_EQ(numbers.size(), 90u);
    for (uint32_t number : numbers) {
        EXPECT_NE(number % 10, 3u);
    }
    // Sizes are recorded before the drop decision, so there are 100 entries of 300, dropped
    // datagrams included.
    EXPECT_EQ(m_Relay->Sizes(RelayDirection::ClientToServer), std::vector<uint32_t>(100, 300));
    m_Relay->ClearSizes(RelayDirection::ClientToServer);
    EXPECT_TRUE(m_Relay->Sizes(RelayDirection::ClientToServer).empty());
}

TEST(LossyRelayStart, RefusesAServerOffLoopbackAndStopsPromptly) {
    LoopbackAddress remote;
    remote.family = 4;
    remote.port = 1235;
    remote.bytes[0] = 10;
    remote.bytes[3] = 1;
    LossyRelay offLoopback(remote);
    EXPECT_FALSE(offLoopback.Start());

    // Nothing needs to listen on that port, as Start opens the relay's own sockets without
    // contacting the server.
    LossyRelay relay(LoopbackAddress::Ipv6Loopback(1235));
    EXPECT_TRUE(relay.Start());
    relay.Stop();
    // Closing the front socket resets its port, which shows that Stop released it.
    EXPECT_EQ(relay.Port(), 0u);
}

TEST(LoopbackUdpSocketTest, RefusesDestinationsOffLoopback) {
    LoopbackUdpSocket socket;
    ASSERT_TRUE(socket.Open());
    LoopbackAddress remote = LoopbackAddress::Ipv4Loopback(9);
    remote.bytes[0] = 192;
    const uint8_t byte = 0;
    EXPECT_FALSE(socket.SendTo(&byte, 1, remote));
    EXPECT_EQ(LoopbackAddress::Ipv4Loopback(80).ToString(), "127.0.0.1:80");
    // IPv6 addresses are bracketed so that the port's colon stays distinct from those of the
    // address.
    EXPECT_EQ(LoopbackAddress::Ipv6Loopback(80).ToString(), "[::1]:80");
}

}  // namespace
}  // namespace tarn::test
