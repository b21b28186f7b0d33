// The TCP service of the real network server: frames split across segments,
// empty frames, several clients at once and the end of a connection.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <thread>

#include "ClientCommands.h"
#include "E2eSupport.h"
#include "StreamSocket.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;

// A TCP peer that writes frames in pieces of its choosing.
class RawStreamClient {
public:
    bool Connect(uint16_t port) {
        m_pSocket = new Comm::StreamSocket();
        if (!m_pSocket->IsOpen() ||
            m_pSocket->Connect(Comm::Socket::IPv4Address(std::string("127.0.0.1"), port)) != Comm::SOCKET_OK) {
            return false;
        }
        const int noDelay = 1;
        m_pSocket->SetSocketOpt(IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        m_pSocket->SetDefaultTimeouts();
        return true;
    }

    static std::vector<uint8_t> Frame(uint8_t channel, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> frame(7 + body.size());
        const uint32_t length = static_cast<uint32_t>(body.size());
        frame[0] = static_cast<uint8_t>(length >> 24);
        frame[1] = static_cast<uint8_t>(length >> 16);
        frame[2] = static_cast<uint8_t>(length >> 8);
        frame[3] = static_cast<uint8_t>(length);
        frame[4] = channel;
        std::copy(body.begin(), body.end(), frame.begin() + 7);
        return frame;
    }

    // Writes the bytes cut at the given offsets, each piece its own segment.
    void Write(const std::vector<uint8_t>& bytes, std::vector<size_t> cuts = {}) {
        cuts.push_back(bytes.size());
        size_t begin = 0;
        for (size_t cut : cuts) {
            size_t sent = 0;
            ASSERT_EQ(m_pSocket->SendAll(bytes.data() + begin, cut - begin, &sent), Comm::SOCKET_OK);
            begin = cut;
            if (begin < bytes.size()) {
                // Lets the piece leave alone, so the server reads it alone.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        }
    }

    // One frame, within the socket's receive time-out.
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> ReadFrame() {
        uint8_t header[7];
        size_t received = 0;
        if (m_pSocket->ReceiveAll(header, sizeof(header), &received) != Comm::SOCKET_OK || received != 7) {
            return std::nullopt;
        }
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                                (uint32_t(header[2]) << 8) | header[3];
        std::vector<uint8_t> body(length);
        if (length > 0 &&
            (m_pSocket->ReceiveAll(body.data(), length, &received) != Comm::SOCKET_OK || received != length)) {
            return std::nullopt;
        }
        return std::make_pair(header[4], std::move(body));
    }

    void Close() { m_pSocket->Close(); }

private:
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pSocket;
};

class NetworkServerTcp : public ::testing::Test {
protected:
    void SetUp() override {
        LoopbackNetworkServer::Options options;
        options.tcp = true;
        options.echoChannel = 6;
        m_pServer = std::make_unique<LoopbackNetworkServer>(options);
        ASSERT_TRUE(m_pServer->Start());
    }

    static std::vector<uint8_t> HelloBody(const std::string& deviceId) {
        client::HelloRequestFields hello;
        hello.deviceId = deviceId;
        return client::ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, hello);
    }

    std::unique_ptr<LoopbackNetworkServer> m_pServer;
};

TEST_F(NetworkServerTcp, FramesSplitAcrossSegmentsOrSharingOneAreReadWhole) {
    RawStreamClient raw;
    ASSERT_TRUE(raw.Connect(m_pServer->Port()));
    // The hello with its header cut byte by byte and its body in three.
    const std::vector<uint8_t> hello = RawStreamClient::Frame(0, HelloBody("hs-split"));
    raw.Write(hello, {1, 2, 3, 4, 5, 6, 7, 20, hello.size() - 1});
    auto response = raw.ReadFrame();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->first, 0);
    const auto fields = client::ClientCommands::ReadHelloResponse(response->second.data(), response->second.size());
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->transports, std::vector<std::string>{"TCP"});

    const std::vector<uint8_t> first = MakePayload(1, 300000);
    const std::vector<uint8_t> frame = RawStreamClient::Frame(4, first);
    raw.Write(frame, {3, 100000});
    ASSERT_TRUE(m_pServer->WaitForMessages(1, kDeliveryBound));
    // Two frames in one write.
    std::vector<uint8_t> both = RawStreamClient::Frame(5, MakePayload(2, 10));
    const std::vector<uint8_t> third = RawStreamClient::Frame(5, MakePayload(3, 20));
    both.insert(both.end(), third.begin(), third.end());
    raw.Write(both);
    ASSERT_TRUE(m_pServer->WaitForMessages(3, kDeliveryBound));
    const auto messages = m_pServer->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].channel, 4);
    EXPECT_EQ(messages[0].data, first);
    EXPECT_EQ(messages[1].data, MakePayload(2, 10));
    EXPECT_EQ(messages[2].data, MakePayload(3, 20));
}

TEST_F(NetworkServerTcp, EmptyFramesCarryNothingAndTheConnectionGoesOn) {
    RawStreamClient raw;
    ASSERT_TRUE(raw.Connect(m_pServer->Port()));
    raw.Write(RawStreamClient::Frame(0, HelloBody("hs-empty")));
    ASSERT_TRUE(raw.ReadFrame().has_value());
    raw.Write(RawStreamClient::Frame(4, {}));
    raw.Write(RawStreamClient::Frame(0, {}));
    raw.Write(RawStreamClient::Frame(4, MakePayload(1, 50)));
    ASSERT_TRUE(m_pServer->WaitForMessages(1, kDeliveryBound));
    EXPECT_FALSE(m_pServer->WaitForMessages(2, 100ms));
    EXPECT_EQ(m_pServer->Messages()[0].data, MakePayload(1, 50));
    EXPECT_TRUE(m_pServer->Terminations().empty());

    // The other way: the client skips an empty frame too.
    client::HelloRequestFields hello;
    hello.deviceId = "hs-empty-client";
    auto pClient = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pClient, nullptr);
    TarnSession* pSession = m_pServer->LatestSession();
    const uint8_t nothing = 0;
    EXPECT_FALSE(pSession->SendMessage(4, &nothing, 0));
    const std::vector<uint8_t> message = MakePayload(2, 10);
    EXPECT_FALSE(pSession->SendMessage(4, message.data(), static_cast<uint32_t>(message.size())));
    auto received = pClient->Receive(4, kDeliveryBound);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->data, message);
    EXPECT_FALSE(pClient->IsClosed());
}

TEST_F(NetworkServerTcp, ASecondClientIsServedPromptlyWhileTheFirstIsIdle) {
    client::HelloRequestFields hello;
    hello.deviceId = "hs-first";
    auto pFirst = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pFirst, nullptr);
    hello.deviceId = "hs-second";
    const auto start = std::chrono::steady_clock::now();
    auto pSecond = ConnectClient(m_pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pSecond, nullptr);
    // Well within the reading thread's select time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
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
    TarnSession* pSession = m_pServer->LatestSession();
    pClient->Close();
    ASSERT_TRUE(m_pServer->WaitUntil([&] { return !m_pServer->Terminations().empty(); }, kDeliveryBound));
    const auto terminations = m_pServer->Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].pSession, pSession);
    EXPECT_EQ(terminations[0].reason, 0u);
}

}  // namespace
}  // namespace tarn::test
