// The datagram protocol of the real network server and the headset client
// through the lossy relay: repair in version 3, the gap rule in versions 1
// and 2, and the fragment size falling with size-dependent loss.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include "E2eSupport.h"
#include "LossyRelay.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;

constexpr uint8_t kChannel = 3;
constexpr uint8_t kControlChannel = 255;

// The header fields of one datagram as the relay sees it.
struct Datagram {
    uint16_t id = 0;
    uint32_t messageSize = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint8_t channel = 0;
    // The payload's sequence number, read from a first fragment.
    std::optional<uint32_t> sequence;

    static std::optional<Datagram> Read(const uint8_t* d, size_t size) {
        if (size < 15) {
            return std::nullopt;
        }
        const auto u32 = [d](size_t at) {
            return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
        };
        Datagram datagram{static_cast<uint16_t>((d[0] << 8) | d[1]), u32(2), u32(6), u32(10), d[14], std::nullopt};
        if (datagram.offset == 0 && size >= 20 && d[15] == 0xE2) {
            datagram.sequence = uint32_t(d[16]) | (uint32_t(d[17]) << 8) | (uint32_t(d[18]) << 16) | (uint32_t(d[19]) << 24);
        }
        return datagram;
    }
    bool IsLastOfSeveral() const { return offset > 0 && offset + length == messageSize; }
};

// Decides per datagram on the relay thread; the test reads its counts
// under the same lock.
class DropRule {
public:
    virtual ~DropRule() = default;
    virtual bool Drop(const Datagram& datagram) = 0;

    template <typename F>
    auto Locked(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
    std::mutex lock;
};

RelayLink WithRule(std::shared_ptr<DropRule> pRule, RelayLink link = {}) {
    link.dropIf = [pRule](const uint8_t* d, size_t size) {
        const std::optional<Datagram> datagram = Datagram::Read(d, size);
        std::lock_guard<std::mutex> guard(pRule->lock);
        return datagram && pRule->Drop(*datagram);
    };
    return link;
}

// Drops a share of the data datagrams the first time each is seen; what is
// sent again passes. Control datagrams always pass.
class FirstSightLoss final : public DropRule {
public:
    explicit FirstSightLoss(double rate) : m_Rate(rate) {}
    bool Drop(const Datagram& d) override {
        if (d.channel == kControlChannel) {
            return false;
        }
        const auto key = std::make_tuple(d.channel, d.id, d.offset);
        if (!m_Seen.insert(key).second) {
            ++repeated;
            return false;
        }
        if (std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) >= m_Rate) {
            return false;
        }
        ++dropped;
        return true;
    }
    uint64_t dropped = 0;
    uint64_t repeated = 0;

private:
    double m_Rate;
    std::mt19937_64 m_Random{11};
    std::set<std::tuple<uint8_t, uint16_t, uint32_t>> m_Seen;
};

// Drops the last fragment of the first message of several fragments the
// first `times` times it is seen.
class LastFragmentLoss final : public DropRule {
public:
    explicit LastFragmentLoss(int times) : m_Times(times) {}
    bool Drop(const Datagram& d) override {
        if (d.channel == kControlChannel || !d.IsLastOfSeveral()) {
            return false;
        }
        if (!m_Target) {
            m_Target = std::make_pair(d.id, d.channel);
        }
        if (*m_Target != std::make_pair(d.id, d.channel)) {
            return false;
        }
        ++seen;
        return seen <= m_Times;
    }
    int seen = 0;

private:
    int m_Times;
    std::optional<std::pair<uint16_t, uint8_t>> m_Target;
};

class NetworkServerLossyLink : public ::testing::Test {
protected:
    void Connect(int32_t version = 3) {
        m_pServer = std::make_unique<LoopbackNetworkServer>(m_Options);
        ASSERT_TRUE(m_pServer->Start());
        m_pRelay = std::make_unique<LossyRelay>(LoopbackAddress::Ipv4Loopback(m_pServer->Port()), 5);
        ASSERT_TRUE(m_pRelay->Start());
        client::HelloRequestFields hello;
        hello.deviceId = "hs-lossy";
        hello.protocolVersion = version;
        m_pClient = ConnectClient(m_pRelay->Port(), ClientTransport::Udp, hello);
        ASSERT_NE(m_pClient, nullptr);
        ASSERT_EQ(m_pClient->GetProtocolVersion(), static_cast<uint32_t>(version));
    }

    // Sequence numbers of what the server delivered on the channel; every
    // payload must be intact.
    std::vector<uint32_t> Delivered() {
        std::vector<uint32_t> sequences;
        for (const PeerInbox::Received& message : m_pServer->Messages()) {
            const std::optional<uint32_t> sequence = PayloadSequence(message.data.data(), message.data.size());
            EXPECT_TRUE(sequence.has_value()) << "a corrupted message of " << message.data.size() << " bytes";
            EXPECT_EQ(message.channel, kChannel);
            if (sequence) {
                sequences.push_back(*sequence);
            }
        }
        return sequences;
    }

    static size_t SizeOf(uint32_t sequence) {
        const size_t sizes[] = {40, 1500, 9000, 70000, 200000, 300};
        return sizes[sequence % 6];
    }

    // Sends `count` messages with at most `window` not yet delivered, then
    // small ones until the last of them is in (losses at the end come to
    // light only through later messages).
    void Stream(uint32_t count, uint32_t window) {
        for (uint32_t sequence = 0; sequence < count; ++sequence) {
            if (sequence >= window) {
                m_pServer->WaitForMessages(sequence - window, 2000ms);
            }
            ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, SizeOf(sequence))));
        }
        uint32_t tail = count;
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryBound;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<uint32_t> delivered = Delivered();
            if (!delivered.empty() && delivered.back() >= count - 1) {
                break;
            }
            ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(tail++, 32)));
            m_pServer->WaitForMessages(m_pServer->MessageCount() + 1, 20ms);
        }
    }

    LoopbackNetworkServer::Options m_Options;
    std::unique_ptr<LoopbackNetworkServer> m_pServer;
    std::unique_ptr<LossyRelay> m_pRelay;
    std::unique_ptr<HeadsetClient> m_pClient;
};

TEST_F(NetworkServerLossyLink, WithinTheRepairWindowEveryMessageArrivesOnceAndInOrder) {
    for (double rate : {0.01, 0.03, 0.05}) {
        SCOPED_TRACE(testing::Message() << "loss " << rate);
        Connect();
        auto pLoss = std::make_shared<FirstSightLoss>(rate);
        RelayLink shaken;
        shaken.duplicationRate = 0.01;
        shaken.reorderWindow = 8;
        shaken.reorderRate = 0.05;
        m_pRelay->SetLink(RelayDirection::ClientToServer, WithRule(pLoss, shaken));
        m_pRelay->SetLink(RelayDirection::ServerToClient, shaken);

        constexpr uint32_t kCount = 300;
        Stream(kCount, 4);
        const std::vector<uint32_t> delivered = Delivered();
        ASSERT_GE(delivered.size(), kCount);
        for (uint32_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(delivered[i], i);
        }
        // The tail messages too: never twice, never backwards.
        for (size_t i = kCount; i < delivered.size(); ++i) {
            EXPECT_GT(delivered[i], delivered[i - 1]);
        }
        EXPECT_GT(pLoss->Locked([&] { return pLoss->dropped; }), 0u);
        EXPECT_GT(m_pRelay->Stats(RelayDirection::ClientToServer).duplicated, 0u);
        EXPECT_GT(m_pClient->GetStats().datagramsReceived, 0u);
    }
}

TEST_F(NetworkServerLossyLink, BeyondTheRepairWindowMessagesAreIntactOrSkippedNeverDuplicated) {
    Connect();
    RelayLink lossy;
    lossy.lossRate = 0.05;
    lossy.duplicationRate = 0.01;
    lossy.reorderWindow = 8;
    lossy.reorderRate = 0.05;
    m_pRelay->SetLink(RelayDirection::ClientToServer, lossy);
    m_pRelay->SetLink(RelayDirection::ServerToClient, lossy);

    constexpr uint32_t kCount = 400;
    // Far more in flight than the sender keeps for resending.
    for (uint32_t sequence = 0; sequence < kCount; ++sequence) {
        if (sequence >= 40) {
            m_pServer->WaitForMessages(sequence / 2, 500ms);
        }
        ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, SizeOf(sequence))));
    }
    // The gap rule finishes what repair cannot.
    m_pServer->WaitUntil([&] { return !Delivered().empty() && Delivered().back() == kCount - 1; }, 3000ms);
    const std::vector<uint32_t> delivered = Delivered();
    ASSERT_FALSE(delivered.empty());
    for (size_t i = 1; i < delivered.size(); ++i) {
        ASSERT_GT(delivered[i], delivered[i - 1]) << "at " << i;
    }
    EXPECT_GT(delivered.size(), kCount / 2);
    EXPECT_GT(m_pRelay->Stats(RelayDirection::ClientToServer).dropped, 0u);
}

TEST_F(NetworkServerLossyLink, ALostLastFragmentIsRepaired) {
    Connect();
    auto pLoss = std::make_shared<LastFragmentLoss>(1);
    m_pRelay->SetLink(RelayDirection::ClientToServer, WithRule(pLoss));
    ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(1, 200000)));
    ASSERT_TRUE(m_pRelay->WaitForReceived(RelayDirection::ClientToServer, 4, kAnswerBound));
    EXPECT_EQ(m_pServer->MessageCount(), 0u);
    // The next message shows the hole; the resend fills it.
    ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(2, 100)));
    ASSERT_TRUE(m_pServer->WaitForMessages(2, kDeliveryBound));
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(pLoss->Locked([&] { return pLoss->seen; }), 2);
    EXPECT_GE(m_pClient->GetStats().datagramsReceived, 1u);
}

TEST_F(NetworkServerLossyLink, ALostResendDoesNotStallTheSlot) {
    Connect();
    auto pLoss = std::make_shared<LastFragmentLoss>(2);
    m_pRelay->SetLink(RelayDirection::ClientToServer, WithRule(pLoss));
    ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(1, 200000)));
    // Few enough that the first is still kept for resending when asked for.
    for (uint32_t sequence = 2; sequence <= 6; ++sequence) {
        ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, 100)));
    }
    // The gap rule gives up on the first and delivers the others.
    ASSERT_TRUE(m_pServer->WaitForMessages(5, kDeliveryBound));
    EXPECT_EQ(pLoss->Locked([&] { return pLoss->seen; }), 2);
    // Afterwards messages go through at once: held back by the gap rule,
    // each of these would take 150 ms or more.
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t sequence = 7; sequence < 27; ++sequence) {
        ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, 100)));
        ASSERT_TRUE(m_pServer->WaitForMessages(sequence - 1, kDeliveryBound));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20 * 100ms);
    std::vector<uint32_t> expected;
    for (uint32_t sequence = 2; sequence < 27; ++sequence) {
        expected.push_back(sequence);
    }
    EXPECT_EQ(Delivered(), expected);
}

// Drops one whole message by its sequence number, counts control datagrams.
class MessageLoss final : public DropRule {
public:
    bool Drop(const Datagram& d) override {
        if (d.channel == kControlChannel) {
            ++control;
        }
        return d.channel == kChannel && d.sequence == target;
    }
    uint32_t target = 0;
    uint64_t control = 0;
};

TEST_F(NetworkServerLossyLink, VersionsOneAndTwoSkipALossAfterTheGapTime) {
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        Connect(version);
        auto pLoss = std::make_shared<MessageLoss>();
        auto pControl = std::make_shared<MessageLoss>();
        pLoss->target = 5;
        m_pRelay->SetLink(RelayDirection::ClientToServer, WithRule(pLoss));
        m_pRelay->SetLink(RelayDirection::ServerToClient, WithRule(pControl));
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t sequence = 0; sequence < 10; ++sequence) {
            ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, 100)));
        }
        ASSERT_TRUE(m_pServer->WaitForMessages(5, kDeliveryBound));
        ASSERT_TRUE(m_pServer->WaitForMessages(9, kDeliveryBound));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_EQ(Delivered(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 6, 7, 8, 9}));
        EXPECT_EQ(pControl->Locked([&] { return pControl->control; }), 0u);
    }
}

// Loss that grows with the datagram's size, on first sight only, so that
// every loss is repaired and counted by the sender; records the datagram
// sizes of the large messages in order.
class SizeDependentFirstSightLoss final : public DropRule {
public:
    explicit SizeDependentFirstSightLoss(double rate) : m_Rate(rate) {}
    bool Drop(const Datagram& d) override {
        if (d.channel == kControlChannel) {
            return false;
        }
        const uint32_t size = d.length + 15;
        if (d.messageSize == kLarge) {
            sizes.push_back(size);
        }
        if (!m_Seen.insert(std::make_tuple(d.id, d.offset, d.length)).second) {
            return false;
        }
        return std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) <
               LossyRelay::LossProbability(m_Rate, size, true);
    }
    static constexpr uint32_t kLarge = 65536;
    std::vector<uint32_t> sizes;

private:
    double m_Rate;
    std::mt19937_64 m_Random{3};
    std::set<std::tuple<uint16_t, uint32_t, uint32_t>> m_Seen;
};

TEST_F(NetworkServerLossyLink, SizeDependentLossLowersTheFragmentSizeToTheClassValue) {
    m_Options.dgramInterval = 1;
    Connect();
    auto pSizes = std::make_shared<SizeDependentFirstSightLoss>(0.01);
    m_pRelay->SetLink(RelayDirection::ServerToClient, WithRule(pSizes));
    TarnSession* pSession = m_pServer->LatestSession();
    ASSERT_NE(pSession, nullptr);

    const std::vector<uint8_t> small = MakePayload(1, 200);
    const std::vector<uint8_t> large = MakePayload(2, SizeDependentFirstSightLoss::kLarge);
    const auto lowered = [&] {
        return pSizes->Locked([&] {
            return std::find(pSizes->sizes.begin(), pSizes->sizes.end(), 16384u) != pSizes->sizes.end();
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    auto loweredAt = deadline;
    while (std::chrono::steady_clock::now() < std::min(deadline, loweredAt + 1s)) {
        pSession->SendMessage(2, small.data(), static_cast<uint32_t>(small.size()));
        pSession->SendMessage(2, large.data(), static_cast<uint32_t>(large.size()));
        // Paced by delivery, so every loss is within the repair window.
        m_pClient->Receive(2, 200ms);
        m_pClient->Receive(2, 200ms);
        if (loweredAt == deadline && lowered()) {
            loweredAt = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(lowered());
    const std::vector<uint32_t> sizes = pSizes->Locked([&] { return pSizes->sizes; });
    const auto first = std::find(sizes.begin(), sizes.end(), 16384u);
    EXPECT_EQ(*std::max_element(sizes.begin(), first), 65507u);
    EXPECT_EQ(*std::max_element(first, sizes.end()), 16384u);
}

}  // namespace
}  // namespace tarn::test
