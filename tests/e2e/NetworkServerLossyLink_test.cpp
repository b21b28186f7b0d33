// The datagram protocol of the real network server and the headset client
// through the lossy relay: repair in version 3 and the gap rule in versions 1
// and 2, each with the client sending and with the server sending (the video
// path), and the fragment size falling with size-dependent loss.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include "DatagramHeader.h"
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
        const std::optional<tarn::DatagramHeader> header = tarn::DatagramHeader::Read(d, size);
        if (!header) {
            return std::nullopt;
        }
        Datagram datagram{header->messageId,      header->messageSize, header->fragmentOffset,
                          header->fragmentLength, header->channel,     std::nullopt};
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

// Keeps what the client receives on one channel, as the server's inbox
// does on its side.
class ClientInbox final : public PeerInbox, public client::ChannelHandler {
public:
    ClientInbox() : PeerInbox(true) {}
    void OnChannelMessage(uint8_t channel, uint16_t, const uint8_t* pData, uint64_t size) override {
        Add(channel, pData, size);
    }
};

// Drops one whole message by its sequence number, if given; counts control
// datagrams.
class MessageLoss final : public DropRule {
public:
    bool Drop(const Datagram& d) override {
        if (d.channel == kControlChannel) {
            ++control;
        }
        return target && d.channel == kChannel && d.sequence == target;
    }
    std::optional<uint32_t> target;
    uint64_t control = 0;
};

class LossyLinkTest : public ::testing::Test {
protected:
    void Connect(int32_t version = 3) {
        m_pClient.reset();
        m_pRelay.reset();
        m_pServer.reset();
        m_pServer = std::make_unique<LoopbackNetworkServer>(m_Options);
        ASSERT_TRUE(m_pServer->Start());
        m_pRelay = std::make_unique<LossyRelay>(LoopbackAddress::Ipv4Loopback(m_pServer->Port()), 5);
        ASSERT_TRUE(m_pRelay->Start());
        client::HelloRequestFields hello;
        hello.deviceId = "hs-lossy";
        hello.protocolVersion = version;
        m_pClientInbox = std::make_unique<ClientInbox>();
        m_pClient = ConnectClient(m_pRelay->Port(), ClientTransport::Udp, hello);
        ASSERT_NE(m_pClient, nullptr);
        ASSERT_EQ(m_pClient->GetProtocolVersion(), static_cast<uint32_t>(version));
        m_pClient->SetChannelHandler(kChannel, m_pClientInbox.get());
    }

    // The way the data goes; repair requests go back the other way.
    RelayDirection Back() const {
        return m_Data == RelayDirection::ClientToServer ? RelayDirection::ServerToClient
                                                        : RelayDirection::ClientToServer;
    }
    void SetLinks(RelayLink data, RelayLink back) {
        m_pRelay->SetLink(m_Data, std::move(data));
        m_pRelay->SetLink(Back(), std::move(back));
    }
    bool Send(uint32_t sequence, size_t size) {
        const std::vector<uint8_t> payload = MakePayload(sequence, size);
        return m_Data == RelayDirection::ClientToServer ? m_pClient->Send(kChannel, payload)
                                                        : m_pServer->Send(kChannel, payload);
    }
    PeerInbox& Receiver() {
        if (m_Data == RelayDirection::ClientToServer) {
            return *m_pServer;
        }
        return *m_pClientInbox;
    }

    // Sequence numbers of what the receiving side delivered on the channel;
    // every payload must be intact.
    std::vector<uint32_t> Delivered() {
        std::vector<uint32_t> sequences;
        for (const PeerInbox::Received& message : Receiver().Messages()) {
            const std::optional<uint32_t> sequence = PayloadSequence(message.data.data(), message.data.size());
            EXPECT_TRUE(sequence.has_value()) << "a corrupted message of " << message.data.size() << " bytes";
            EXPECT_EQ(message.channel, kChannel);
            if (sequence) {
                sequences.push_back(*sequence);
            }
        }
        return sequences;
    }

    // The sequence number of the latest message delivered, without looking
    // at the others.
    std::optional<uint32_t> LatestSequence() {
        const std::optional<PeerInbox::Received> latest = Receiver().LatestMessage();
        return latest ? PayloadSequence(latest->data.data(), latest->data.size()) : std::nullopt;
    }

    // Waits, at most the bound, until the message of that sequence number is
    // the latest one delivered.
    bool WaitForLatest(uint32_t sequence, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (LatestSequence() != sequence) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            Receiver().WaitForMessages(Receiver().MessageCount() + 1, 50ms);
        }
        return true;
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
                Receiver().WaitForMessages(sequence - window, 2000ms);
            }
            ASSERT_TRUE(Send(sequence, SizeOf(sequence)));
        }
        uint32_t tail = count;
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryBound;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<uint32_t> latest = LatestSequence();
            if (latest && *latest >= count - 1) {
                break;
            }
            ASSERT_TRUE(Send(tail++, 32));
            Receiver().WaitForMessages(Receiver().MessageCount() + 1, 20ms);
        }
    }

    RelayDirection m_Data = RelayDirection::ClientToServer;
    LoopbackNetworkServer::Options m_Options;
    std::unique_ptr<LoopbackNetworkServer> m_pServer;
    std::unique_ptr<LossyRelay> m_pRelay;
    // Outlives the client that calls it.
    std::unique_ptr<ClientInbox> m_pClientInbox;
    std::unique_ptr<HeadsetClient> m_pClient;
};

// The same guarantees whichever side sends.
class NetworkServerLossyLink : public LossyLinkTest, public ::testing::WithParamInterface<RelayDirection> {
protected:
    NetworkServerLossyLink() { m_Data = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Directions, NetworkServerLossyLink,
                         ::testing::Values(RelayDirection::ClientToServer, RelayDirection::ServerToClient),
                         [](const ::testing::TestParamInfo<RelayDirection>& info) {
                             return info.param == RelayDirection::ClientToServer ? "ClientToServer"
                                                                                 : "ServerToClient";
                         });

TEST_P(NetworkServerLossyLink, WithinTheRepairWindowEveryMessageArrivesOnceAndInOrder) {
    for (double rate : {0.01, 0.03, 0.05}) {
        SCOPED_TRACE(testing::Message() << "loss " << rate);
        Connect();
        auto pLoss = std::make_shared<FirstSightLoss>(rate);
        auto pRequests = std::make_shared<MessageLoss>();
        RelayLink shaken;
        shaken.duplicationRate = 0.01;
        shaken.reorderWindow = 8;
        shaken.reorderRate = 0.05;
        SetLinks(WithRule(pLoss, shaken), WithRule(pRequests, shaken));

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
        EXPECT_GT(pRequests->Locked([&] { return pRequests->control; }), 0u);
        EXPECT_GT(m_pRelay->Stats(m_Data).duplicated, 0u);
    }
}

TEST_P(NetworkServerLossyLink, BeyondTheRepairWindowMessagesAreIntactOrSkippedNeverDuplicated) {
    Connect();
    RelayLink lossy;
    lossy.lossRate = 0.05;
    lossy.duplicationRate = 0.01;
    lossy.reorderWindow = 8;
    lossy.reorderRate = 0.05;
    SetLinks(lossy, lossy);

    constexpr uint32_t kCount = 400;
    // Far more in flight than the sender keeps for resending.
    for (uint32_t sequence = 0; sequence < kCount; ++sequence) {
        if (sequence >= 40) {
            Receiver().WaitForMessages(sequence / 2, 500ms);
        }
        ASSERT_TRUE(Send(sequence, SizeOf(sequence)));
    }
    // The gap rule finishes what repair cannot.
    WaitForLatest(kCount - 1, 3000ms);
    const std::vector<uint32_t> delivered = Delivered();
    ASSERT_FALSE(delivered.empty());
    for (size_t i = 1; i < delivered.size(); ++i) {
        ASSERT_GT(delivered[i], delivered[i - 1]) << "at " << i;
    }
    EXPECT_GT(delivered.size(), kCount / 2);
    EXPECT_GT(m_pRelay->Stats(m_Data).dropped, 0u);
}

TEST_P(NetworkServerLossyLink, ALostLastFragmentIsRepaired) {
    Connect();
    auto pLoss = std::make_shared<LastFragmentLoss>(1);
    auto pRequests = std::make_shared<MessageLoss>();
    SetLinks(WithRule(pLoss), WithRule(pRequests));
    const uint64_t before = m_pRelay->Stats(m_Data).received;
    // Four datagrams of the largest size.
    ASSERT_TRUE(Send(1, 200000));
    ASSERT_TRUE(m_pRelay->WaitForReceived(m_Data, before + 4, kAnswerBound));
    EXPECT_EQ(Receiver().MessageCount(), 0u);
    // The next message shows the hole; the resend fills it.
    ASSERT_TRUE(Send(2, 100));
    ASSERT_TRUE(Receiver().WaitForMessages(2, kDeliveryBound));
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(pLoss->Locked([&] { return pLoss->seen; }), 2);
    EXPECT_GE(pRequests->Locked([&] { return pRequests->control; }), 1u);
}

TEST_P(NetworkServerLossyLink, ALostResendDoesNotStallTheSlot) {
    Connect();
    auto pLoss = std::make_shared<LastFragmentLoss>(2);
    SetLinks(WithRule(pLoss), RelayLink{});
    ASSERT_TRUE(Send(1, 200000));
    // Few enough that the first is still kept for resending when asked for.
    for (uint32_t sequence = 2; sequence <= 6; ++sequence) {
        ASSERT_TRUE(Send(sequence, 100));
    }
    // The gap rule gives up on the first and delivers the others.
    ASSERT_TRUE(Receiver().WaitForMessages(5, kDeliveryBound));
    EXPECT_EQ(pLoss->Locked([&] { return pLoss->seen; }), 2);
    // Afterwards messages go through at once: held back by the gap rule,
    // each of these would take 150 ms or more.
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t sequence = 7; sequence < 27; ++sequence) {
        ASSERT_TRUE(Send(sequence, 100));
        ASSERT_TRUE(Receiver().WaitForMessages(sequence - 1, kDeliveryBound));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20 * 100ms);
    std::vector<uint32_t> expected;
    for (uint32_t sequence = 2; sequence < 27; ++sequence) {
        expected.push_back(sequence);
    }
    EXPECT_EQ(Delivered(), expected);
}

TEST_P(NetworkServerLossyLink, VersionsOneAndTwoSkipALossAfterTheGapTime) {
    for (int32_t version : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        Connect(version);
        auto pLoss = std::make_shared<MessageLoss>();
        auto pControl = std::make_shared<MessageLoss>();
        pLoss->target = 5;
        SetLinks(WithRule(pLoss), WithRule(pControl));
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t sequence = 0; sequence < 10; ++sequence) {
            ASSERT_TRUE(Send(sequence, 100));
        }
        ASSERT_TRUE(Receiver().WaitForMessages(5, kDeliveryBound));
        ASSERT_TRUE(Receiver().WaitForMessages(9, kDeliveryBound));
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

// The server tunes what it sends.
using NetworkServerFragmentTuning = LossyLinkTest;

TEST_F(NetworkServerFragmentTuning, SizeDependentLossLowersTheFragmentSizeToTheClassValue) {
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
