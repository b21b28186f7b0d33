// Messages of every size class on every channel, both ways, through the
// real network server over UDP and over TCP, and across the id wrap.

#include <gtest/gtest.h>

#include "E2eSupport.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;

constexpr uint32_t kDatagram = 65507;
constexpr uint32_t kHeader = 15;
// The second and third sizes straddle the datagram limit: 65507 - 15 = 65492 bytes still fit
// behind one header, 65493 need a second fragment. The TCP runs use the same sizes.
const size_t kSizes[] = {1, kDatagram - kHeader, kDatagram - kHeader + 1, 64 * 1024, 1 << 20, 4 << 20};
constexpr size_t kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);
constexpr uint8_t kChannels = 9;
// More messages than one turn of the 16-bit ids.
constexpr uint32_t kWrapCount = 65536 + 40;
// Caps the small messages in flight during the wrap test, so that a long run isn't limited by how
// much either side can buffer.
constexpr uint32_t kWrapWindow = 512;

// Each test gets a fresh server and one connected client. Payloads are built from a sequence
// number and a size, so a receiver can check content and order from those two values alone.
class NetworkServerPayload : public ::testing::TestWithParam<ClientTransport> {
protected:
    void SetUp() override {
        LoopbackNetworkServer::Options options;
        options.tcp = GetParam() == ClientTransport::Tcp;
        m_pServer = std::make_unique<LoopbackNetworkServer>(options);
        ASSERT_TRUE(m_pServer->Start());
        client::HelloRequestFields hello;
        hello.deviceId = "hs-payload";
        m_pClient = ConnectClient(m_pServer->Port(), GetParam(), hello);
        ASSERT_NE(m_pClient, nullptr);
        // Exactly one session must exist before the first is taken; the fatal assertion also keeps
        // the index below in range.
        ASSERT_EQ(m_pServer->Sessions().size(), 1u);
        m_pSession = m_pServer->Sessions()[0];
    }

    // What the server received since the last call, checked against the
    // sequence numbers sent: same channel, same bytes, same order.
    void ExpectServerReceived(const std::vector<std::pair<uint8_t, std::pair<uint32_t, size_t>>>& sent) {
        // The wait counts messages since the server started, while the list read next holds only
        // those since the last clear. For the second channel the wait is for 6 + 6 = 12, yet the
        // list must have 6 entries.
        ASSERT_TRUE(m_pServer->WaitForMessages(m_ServerBase + sent.size(), kDeliveryBound));
        const std::vector<PeerInbox::Received> received = m_pServer->Messages();
        // The wait only guarantees a minimum; equality also rejects a duplicate that has already
        // arrived, and keeps the indexing below within both lists.
        ASSERT_EQ(received.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto& [channel, message] = sent[i];
            ASSERT_EQ(received[i].channel, channel) << i;
            ASSERT_EQ(received[i].data.size(), message.second) << i;
            EXPECT_TRUE(PayloadMatches(received[i].data.data(), received[i].data.size(), message.first))
                << "channel " << int(channel) << " size " << message.second;
        }
        // Must advance together with the clear, or the next wait would be satisfied by messages
        // already checked.
        m_ServerBase += sent.size();
        m_pServer->ClearMessages();
    }

    void ExpectClientReceives(uint8_t channel, uint32_t sequence, size_t size) {
        // Takes the next message of this channel, so calling with rising sequence numbers also
        // checks the order.
        auto message = m_pClient->Receive(channel, kDeliveryBound);
        ASSERT_TRUE(message.has_value()) << "channel " << int(channel) << " size " << size;
        ASSERT_EQ(message->data.size(), size);
        EXPECT_TRUE(PayloadMatches(message->data.data(), size, sequence))
            << "channel " << int(channel) << " size " << size;
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    std::unique_ptr<LoopbackNetworkServer> m_pServer;
    std::unique_ptr<HeadsetClient> m_pClient;
    TarnSession* m_pSession = nullptr;
    uint64_t m_ServerBase = 0;
};

TEST_P(NetworkServerPayload, EverySizeOnEveryChannelArrivesIntactAndInOrderAtTheServer) {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        std::vector<std::pair<uint8_t, std::pair<uint32_t, size_t>>> sent;
        for (size_t i = 0; i < kSizeCount; ++i) {
            // Unique over the whole test, since there are fewer than 100 sizes: channel 8, size
            // index 5 gives 805. A payload delivered on the wrong channel therefore doesn't match.
            const uint32_t sequence = channel * 100u + static_cast<uint32_t>(i);
            ASSERT_TRUE(m_pClient->Send(channel, MakePayload(sequence, kSizes[i])));
            sent.push_back({channel, {sequence, kSizes[i]}});
        }
        ExpectServerReceived(sent);
    }
}

TEST_P(NetworkServerPayload, EverySizeOnEveryChannelArrivesIntactAndInOrderAtTheClient) {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        for (size_t i = 0; i < kSizeCount; ++i) {
            const std::vector<uint8_t> message = MakePayload(channel * 100u + static_cast<uint32_t>(i), kSizes[i]);
            // A false result means success here, the reverse of the client's Send.
            ASSERT_FALSE(m_pSession->SendMessage(channel, message.data(), static_cast<uint32_t>(message.size())));
        }
        // Reading starts only after all six sizes are sent, so small and large messages are under
        // way together and must still come out in order.
        for (size_t i = 0; i < kSizeCount; ++i) {
            ExpectClientReceives(channel, channel * 100u + static_cast<uint32_t>(i), kSizes[i]);
        }
    }
    EXPECT_EQ(m_pClient->GetDroppedMessages(), 0u);
}

TEST_P(NetworkServerPayload, MessagesStayIntactAcrossTheIdWrapBothWays) {
    constexpr uint8_t kChannel = 6;
    // Client to server: a turn of small messages, then every size.
    std::vector<std::pair<uint8_t, std::pair<uint32_t, size_t>>> sent;
    for (uint32_t sequence = 0; sequence < kWrapCount; ++sequence) {
        if (sequence >= kWrapWindow) {
            // At sequence 600 this waits for 88 messages, leaving at most 512 undelivered before
            // the next send.
            ASSERT_TRUE(m_pServer->WaitForMessages(m_ServerBase + sequence - kWrapWindow, kDeliveryBound));
        }
        ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, 16)));
        sent.push_back({kChannel, {sequence, 16}});
    }
    // These follow 65576 small messages, 40 more than one turn of the ids, so fragmented messages
    // are also tested with reused ids.
    for (size_t i = 0; i < kSizeCount; ++i) {
        const uint32_t sequence = kWrapCount + static_cast<uint32_t>(i);
        ASSERT_TRUE(m_pClient->Send(kChannel, MakePayload(sequence, kSizes[i])));
        sent.push_back({kChannel, {sequence, kSizes[i]}});
    }
    ExpectServerReceived(sent);

    // Server to client, the same.
    for (uint32_t sequence = 0; sequence < kWrapCount; ++sequence) {
        const std::vector<uint8_t> message = MakePayload(sequence, 16);
        ASSERT_FALSE(m_pSession->SendMessage(kChannel, message.data(), 16));
        // Reads in full batches: at sequence 511 the inner loop expects 0 to 511, at 1023 it
        // expects 512 to 1023.
        if (sequence % kWrapWindow == kWrapWindow - 1) {
            for (uint32_t back = kWrapWindow; back > 0; --back) {
                ExpectClientReceives(kChannel, sequence + 1 - back, 16);
            }
        }
    }
    // The division rounds down to the last full batch: 65576 / 512 * 512 = 65536, leaving 40
    // messages. They must be read before the large ones, which share the channel.
    for (uint32_t sequence = kWrapCount / kWrapWindow * kWrapWindow; sequence < kWrapCount; ++sequence) {
        ExpectClientReceives(kChannel, sequence, 16);
    }
    for (size_t i = 0; i < kSizeCount; ++i) {
        const std::vector<uint8_t> message = MakePayload(kWrapCount + static_cast<uint32_t>(i), kSizes[i]);
        ASSERT_FALSE(m_pSession->SendMessage(kChannel, message.data(), static_cast<uint32_t>(message.size())));
    }
    for (size_t i = 0; i < kSizeCount; ++i) {
        ExpectClientReceives(kChannel, kWrapCount + static_cast<uint32_t>(i), kSizes[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkServerPayload,
                         ::testing::Values(ClientTransport::Udp, ClientTransport::Tcp),
                         [](const ::testing::TestParamInfo<ClientTransport>& info) {
                             // Becomes the suffix of the test name, so it must be unique and made
                             // of characters GoogleTest accepts.
                             return info.param == ClientTransport::Udp ? "Udp" : "Tcp";
                         });

}  // namespace
}  // namespace tarn::test
