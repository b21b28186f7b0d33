/*
 * Runs the server with TCP enabled and follows a connection from its hello through the stream to
 * its end. An accepted hello on channel 0 is what opens the other channels to a client. What the
 * server passed on is read from m_Streaming, which is filled asynchronously, so a test first waits
 * for an answer or uses WaitUntil. TCP keeps the order of sends, which lets one answer vouch for
 * everything sent before it.
 */
#include "TarnServerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TcpTestClient.h"
#include "TraceCapture.h"

namespace {

using namespace std::chrono_literals;
using tarn::test::TcpTestClient;

TEST_F(TarnServerTest, ATcpUrlServesUdpAndTcpOnOnePort) {
    Start("tcp");
    UdpTestClient udp(m_Port);
    udp.Send(0, Discovery(65507));
    auto discovered = udp.ReceiveOpcode(kHello);
    ASSERT_TRUE(discovered);
    EXPECT_EQ(ReadResponse(*discovered).Transports, std::vector<std::string>{"TCP"});

    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 1400)));
    auto answer = tcp.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 0);
    const tarn::HelloResponse response = ReadResponse(answer->second);
    // The client offered 1400, yet over TCP the largest size, 65507, is announced.
    EXPECT_EQ(response.DatagramSize, 65507u);
    EXPECT_EQ(response.Transports, std::vector<std::string>{"TCP"});
    EXPECT_EQ(response.Port, m_Port);

    ASSERT_TRUE(tcp.Send(4, Hello(4, "")));
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 1; }));
    EXPECT_EQ(m_Streaming.Messages()[0].channel, 4);
}

TEST_F(TarnServerTest, OverTcpAVersionZeroHelloIsNotAnsweredAndAnUnauthorizedDeviceIsRefused) {
    Start("tcp");
    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(0, 0, 65507)));
    ASSERT_TRUE(tcp.Send(4, Hello(4, "")));
    m_Streaming.authorize = false;
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 65507)));
    // Answers come in order, so a refusal as the first one proves that the version 0 hello got
    // none.
    auto answer = tcp.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second, ToBytes("\x01{}"));
    EXPECT_FALSE(tcp.Receive());
    EXPECT_TRUE(m_Streaming.Messages().empty());
}

TEST_F(TarnServerTest, OverTcpAFrameBeyondServiceSizeBeforeTheHelloEndsTheConnection) {
    TraceCapture trace;
    m_Streaming.receiverChannels = {4};
    Start("tcp");
    const std::vector<uint8_t> bytes = Pattern(1 << 20);
    const std::string large(bytes.begin(), bytes.end());
    {
        TcpTestClient early(m_Port);
        ASSERT_TRUE(early.Connected());
        // The server may close before all of it is sent.
        early.Send(4, large);
        // 1 << 20 is 1048576 bytes, 16 times the 65536 allowed before a hello.
        EXPECT_TRUE(trace.WaitFor("message of 1048576 bytes refused, at most 65536"));
        EXPECT_FALSE(early.Receive());
    }
    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 65507)));
    ASSERT_TRUE(tcp.Receive());
    // The same frame passes here because the accepted hello lifted the limit.
    ASSERT_TRUE(tcp.Send(4, large));
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 1; }));
    EXPECT_EQ(m_Streaming.Messages()[0].data, bytes);
}

TEST_F(TarnServerTest, AClosedTcpConnectionTellsEachReceiverOnceThatItEnded) {
    m_Streaming.receiverChannels = {1, 2, 4};
    Start("tcp");
    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 65507)));
    ASSERT_TRUE(tcp.Receive());
    tcp.Close();
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return !m_Streaming.Terminations().empty(); }));
    // This wait is meant to run out: 300 ms must pass without a second notice, although three
    // channels were given a receiver.
    EXPECT_FALSE(m_Streaming.WaitUntil([&] { return m_Streaming.Terminations().size() > 1; }, 300ms));
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_ENDED);
}

}  // namespace
