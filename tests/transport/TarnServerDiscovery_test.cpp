/*
 * Tests how the server treats a client's first datagrams over UDP: it answers a discovery, refuses
 * it, or stays silent. The tests start the fixture's server on a loopback port, send commands
 * through UdpTestClient, and compare the reply with what the fake streaming server recorded. The
 * fake's fields decide the outcome, so they are set before the datagram they should affect.
 */
#include "TarnServerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TraceCapture.h"

namespace {

using namespace std::chrono_literals;

TEST_F(TarnServerTest, AMalformedFirstDatagramCreatesNoSession) {
    Start();
    UdpTestClient client(m_Port);
    client.SendRaw(std::vector<uint8_t>(15, 0));
    std::vector<uint8_t> wrongLength(20, 0);
    wrongLength[13] = 9;
    client.SendRaw(wrongLength);
    EXPECT_TRUE(client.Silent());
    // Silence alone could hide a session made without an answer, so the fake's records must be
    // empty too.
    EXPECT_TRUE(m_Streaming.Discoveries().empty());
    EXPECT_TRUE(m_Streaming.Connections().empty());
}

struct DiscoveryCase {
    const char* name;
    uint64_t serverSize;
    int clientMax;
    uint32_t announced;
};

TEST_F(TarnServerTest, DiscoveryAnnouncesTheSmallerDatagramSizeAndTheServersDescription) {
    // The smaller side wins: 65507 against 1200 gives 1200, and 1472 against 65507 gives 1472. A
    // client maximum of 3 is not taken as the smaller; 508 is announced instead.
    const std::vector<DiscoveryCase> cases = {
        {"client smaller", 65507, 1200, 1200},
        {"server smaller", 1472, 65507, 1472},
        {"client names nothing usable", 65507, 3, 508},
    };
    for (const DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The size cannot be changed while the service runs. On the first pass nothing runs yet,
        // so the result is ignored.
        m_pServer->StopService();
        ASSERT_EQ(m_pServer->SetDatagramSize(c.serverSize), VEMO_OK);
        ASSERT_EQ(m_pServer->SetServerName("Lab"), VEMO_OK);
        Start();
        UdpTestClient client(m_Port);
        client.Send(0, Discovery(c.clientMax));
        auto answer = client.ReceiveOpcode(kHello);
        ASSERT_TRUE(answer);
        const tarn::HelloResponse response = ReadResponse(*answer);
        EXPECT_EQ(response.DatagramSize, c.announced);
        EXPECT_EQ(response.ServerName, "Lab");
        EXPECT_EQ(response.Port, m_Port);
        EXPECT_EQ(response.ProtocolVersion, 3);
        EXPECT_EQ(response.Transports, std::vector<std::string>{"UDP"});
        EXPECT_EQ(response.Options.count("Microphone"), 1u);
    }
    const auto fills = m_Streaming.FillRequests();
    ASSERT_FALSE(fills.empty());
    EXPECT_TRUE(fills.back().discovery);
}

// A headset that does not know the server broadcasts on its network; the
// service bound to one address of that network answers from that address.
TEST_F(TarnServerTest, ADiscoveryBroadcastOnTheBoundNetworkIsAnsweredFromTheBoundAddress) {
    Start();
    UdpTestClient client(m_Port);
    ASSERT_TRUE(client.SendToBroadcast());
    client.Send(0, Discovery(65507));
    auto answer = client.ReceiveOpcode(kHello);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ReadResponse(*answer).Port, m_Port);
    // A client that broadcasts has no server address yet, so the answer must come from the bound
    // address and not the broadcast one.
    EXPECT_EQ(client.LastSender(), tarn::test::LoopbackAddress::Ipv4Loopback(m_Port)) << client.LastSender().ToString();
    EXPECT_EQ(m_Streaming.Discoveries().size(), 1u);
    // Stopped and started again, the service reads broadcasts afresh.
    m_pServer->StopService();
    Start();
    // Start() picks a new port, so the first client would be sending to the old one.
    UdpTestClient again(m_Port);
    ASSERT_TRUE(again.SendToBroadcast());
    again.Send(0, Discovery(65507));
    EXPECT_TRUE(again.ReceiveOpcode(kHello));
}

TEST_F(TarnServerTest, ARefusedDiscoveryGetsOneRefusalAndLeavesNoSession) {
    m_Streaming.discoveryResult = tarn::TARN_SERVER_DISCOVERY_REFUSED;
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, Discovery(65507));
    auto refusal = client.Receive();
    ASSERT_TRUE(refusal);
    // The byte 1 followed by an empty object, the same shape Hello() builds. The hex escape ends
    // at the brace, which is no hex digit.
    EXPECT_EQ(refusal->Text(), "\x01{}");
    EXPECT_TRUE(client.Silent());
    // No session was kept: the next hello is a new discovery.
    client.Send(0, Discovery(65507));
    ASSERT_TRUE(client.Receive());
    EXPECT_EQ(m_Streaming.Discoveries().size(), 2u);
}

TEST_F(TarnServerTest, AnUnauthorizedDiscoveryGetsSilenceAndOtherOpcodesAreDropped) {
    m_Streaming.authorize = false;
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, Discovery(65507));
    EXPECT_TRUE(client.Silent());
    ASSERT_EQ(m_Streaming.Authorizations().size(), 1u);
    EXPECT_EQ(m_Streaming.Authorizations()[0].deviceId, "hs-1");

    // Authorization is granted again so that the silence below comes from the opcodes and not from
    // a refusal.
    m_Streaming.authorize = true;
    client.Send(0, Hello(tarn::SERVICE_OP_CODE_PROFILING_DOWNSTREAM, ""));
    client.Send(4, Hello(4, ""));
    EXPECT_TRUE(client.Silent());
    EXPECT_TRUE(m_Streaming.Messages().empty());
}

}  // namespace
