// The TCP service of the real network server: frames split across segments,
// empty frames, several clients at once and the end of a connection.

#include <gtest/gtest.h>


#include <thread>

#include "ClientCommands.h"
#include "E2eSupport.h"
#include "TcpTestClient.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;

// Channel 6 is the one the server echoes, so a test that needs an answer uses it; what arrives on
// channels 4 and 5 is read back through Messages().
class NetworkServerTcp : public ::testing::Test {
protected:
    void SetUp() override {
        LoopbackNetworkServer::Options options;
        options.tcp = true;
        options.echoChannel = 6;
        m_pServer = std::make_unique<LoopbackNetworkServer>(options);
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_pServer
        // without checking it.
        ASSERT_TRUE(m_pServer->Start());
    }

    // Gives the body alone; the tests wrap it into a frame for channel 0 themselves, which lets
    // them choose where the bytes are cut.
    static std::vector<uint8_t> HelloBody(const std::string& deviceId) {
        client::HelloRequestFields hello;
        hello.deviceId = deviceId;
        return client::ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, hello);
    }

    std::unique_ptr<LoopbackNetworkServer> m_pServer;
};

TEST_F(NetworkServerTcp, FramesSplitAcrossSegmentsOrSharingOneAreReadWhole) {
    TcpTestClient raw;
    ASSERT_TRUE(raw.Connect(m_pServer->Port(), std::chrono::seconds(5)));
    // The hello with its header cut byte by byte and its body in three.
    const std::vector<uint8_t> hello = TcpTestClient::MakeFrame(0, HelloBody("hs-split"));
    // The numbers are offsets into the frame, not lengths: the last piece is the single final
    // byte, so the hello cannot be complete before every piece has arrived.
    ASSERT_TRUE(raw.Write(hello, {1, 2, 3, 4, 5, 6, 7, 20, hello.size() - 1}));
    auto response = raw.Receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->first, 0);
    const auto fields = client::ClientCommands::ReadHelloResponse(response->second.data(), response->second.size());
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->transports, std::vector<std::string>{"TCP"});

    const std::vector<uint8_t> first = MakePayload(1, 300000);
    const std::vector<uint8_t> frame = TcpTestClient::MakeFrame(4, first);
    // The pieces are 3 bytes, 99997 bytes and the rest, so the first cut falls inside the header
    // and the second inside the body.
    ASSERT_TRUE(raw.Write(frame, {3, 100000}));
    ASSERT_TRUE(m_pServer->WaitForMessages(1, kDeliveryBound));
    // Two frames in one write.
    std::vector<uint8_t> both = TcpTestClient::MakeFrame(5, MakePayload(2, 10));
    const std::vector<uint8_t> third = TcpTestClient::MakeFrame(5, MakePayload(3, 20));
    // The third message's header directly follows the last byte of the second, so bytes left over
    // from one read have to be kept for the next frame.
    both.insert(both.end(), third.begin(), third.end());
    ASSERT_TRUE(raw.Write(both));
    // The count runs over the whole test: the large frame and the two that share a write make
    // three.
    ASSERT_TRUE(m_pServer->WaitForMessages(3, kDeliveryBound));
    const auto messages = m_pServer->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].channel, 4);
    EXPECT_EQ(messages[0].data, first);
    // The two bodies differ in length, 10 and 20 bytes, so a merged, swapped or wrongly divided
    // pair shows here.
    EXPECT_EQ(messages[1].data, MakePayload(2, 10));
    EXPECT_EQ(messages[2].data, MakePayload(3, 20));
}

TEST_F(NetworkServerTcp, EmptyFramesCarryNothingAndTheConnectionGoesOn) {
    TcpTestClient raw;
    ASSERT_TRUE(raw.Connect(m_pServer->Port(), std::chrono::seconds(5)));
    ASSERT_TRUE(raw.Write(TcpTestClient::MakeFrame(0, HelloBody("hs-empty"))));
    ASSERT_TRUE(raw.Receive().has_value());
    ASSERT_TRUE(raw.Write(TcpTestClient::MakeFrame(4, {})));
    ASSERT_TRUE(raw.Write(TcpTestClient::MakeFrame(0, {})));
    // TCP keeps the order, so once this frame has arrived the two empty ones before it have been
    // read as well.
    ASSERT_TRUE(raw.Write(TcpTestClient::MakeFrame(4, MakePayload(1, 50))));
    ASSERT_TRUE(m_pServer->WaitForMessages(1, kDeliveryBound));
    // This wait is meant to run out. If an empty frame counted as a message, the total would pass
    // one and the wait would succeed.
    EXPECT_FALSE(m_pServer->WaitForMessages(2, 100ms));
    EXPECT_EQ(m_pServer->Messages()[0].data, MakePayload(1, 50));
    EXPECT_TRUE(m_pServer->Terminations().empty());

    // The other way: the client skips an empty frame too.
    client::HelloRequestFields hello;
    hello.deviceId = "hs-empty-client";
    auto pClient = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pClient, nullptr);
    // The raw client's session is still open too; the latest one belongs to the client connected
    // just above.
    TarnSession* pSession = m_pServer->LatestSession();
    const uint8_t nothing = 0;
    // SendMessage reports failure with true: the ten-byte message below expects the same false and
    // does arrive. The pointer is valid here, so the length is the only thing that is empty.
    EXPECT_FALSE(pSession->SendMessage(4, &nothing, 0));
    const std::vector<uint8_t> message = MakePayload(2, 10);
    EXPECT_FALSE(pSession->SendMessage(4, message.data(), static_cast<uint32_t>(message.size())));
    auto received = pClient->Receive(4, kDeliveryBound);
    ASSERT_TRUE(received.has_value());
    // The first message received on channel 4 is already the ten-byte one, so the empty one was
    // not handed out ahead of it.
    EXPECT_EQ(received->data, message);
    EXPECT_FALSE(pClient->IsClosed());
}

TEST_F(NetworkServerTcp, ASecondClientIsServedPromptlyWhileTheFirstIsIdle) {
    client::HelloRequestFields hello;
    hello.deviceId = "hs-first";
    auto pFirst = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pFirst, nullptr);
    hello.deviceId = "hs-second";
    // The clock starts after the first client is connected, so only the second one's connecting
    // and hello are measured.
    const auto start = std::chrono::steady_clock::now();
    auto pSecond = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pSecond, nullptr);
    // Well within the reading thread's select time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    // The newer client goes first, then the one that sat idle, which shows that the second
    // connection did not push out the first.
    for (HeadsetClient* pClient : {pSecond.get(), pFirst.get()}) {
        const std::vector<uint8_t> message = MakePayload(9, 100000);
        ASSERT_TRUE(pClient->Send(6, message));
        auto echo = pClient->Receive(6, kDeliveryBound);
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->data, message);
    }
    EXPECT_EQ(m_pServer->Sessions().size(), 2u);
}

TEST_F(NetworkServerTcp, APeerCloseEndsTheSessionWithReasonZero) {
    client::HelloRequestFields hello;
    hello.deviceId = "hs-closing";
    auto pClient = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pClient, nullptr);
    // Taken before the close and afterwards only compared as an address, never dereferenced, since
    // the session may have ended by then.
    TarnSession* pSession = m_pServer->LatestSession();
    pClient->Close();
    ASSERT_TRUE(m_pServer->WaitUntil([&] { return !m_pServer->Terminations().empty(); }, kDeliveryBound));
    const auto terminations = m_pServer->Terminations();
    // The wait above is satisfied by one or more terminations; this checks that the close was
    // reported exactly once.
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].pSession, pSession);
    EXPECT_EQ(terminations[0].reason, 0u);
}

}  // namespace
}  // namespace tarn::test
