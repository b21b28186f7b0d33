/*
 * Runs HeadsetClient against peers on the loopback interface and checks both what the caller gets
 * and what the peer saw on the wire. The tests share one order: start the peer, copy its port into
 * a ClientConfig, Connect, then Hello, and after that Send and Receive by channel number. Hello
 * settles the protocol version and the datagram size, so the tests of message traffic require it
 * to be accepted first. The peers record messages and datagram sizes, and a test waits for the
 * expected count before it reads them.
 */
#include "HeadsetClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackProtocolPeer.h"
#include "LoopbackUdpSocket.h"
#include "LoopbackStreamPeer.h"
#include "UdpClientLink.h"

namespace tarn::client {
namespace {

using namespace std::chrono_literals;

// Upper limit for waits that are expected to succeed; they return as soon as the event arrives.
// Waits that should find nothing use a short time such as 50 ms, since they run to their end.
constexpr auto kBound = 5s;

using test::LoopbackProtocolPeer;

// A peer that announces 1472-byte datagrams.
LoopbackProtocolPeer::Options SmallDatagrams() {
    LoopbackProtocolPeer::Options options;
    options.helloDatagramSize = 1472;
    return options;
}

// The port is read here and now, so the peer has to be started before this is called.
ClientConfig ConfigFor(const LoopbackProtocolPeer& peer, const std::string& deviceId = "headset") {
    ClientConfig config;
    config.port = peer.Port();
    config.hello.deviceId = deviceId;
    return config;
}

TEST(HeadsetClientTest, HelloUpgradesAndTakesTheAnnouncedDatagramSize) {
    LoopbackProtocolPeer peer(SmallDatagrams());
    ASSERT_TRUE(peer.Start());
    HeadsetClient client(ConfigFor(peer));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    // The client begins at version 1 and moves to 3 when the hello is accepted; a refused hello
    // leaves it at 1.
    EXPECT_EQ(client.GetProtocolVersion(), 1u);
    const HelloOutcome outcome = client.Hello(kBound);
    ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
    EXPECT_EQ(outcome.response->serverName, "loopback peer");
    EXPECT_EQ(client.GetProtocolVersion(), 3u);
    EXPECT_EQ(client.GetMaxDatagramSize(), 1472u);

    // Version 3 numbers channels apart and cuts to the announced size.
    std::vector<uint8_t> large(100000);
    // The pattern repeats every 256 bytes, which does not divide the fragment size, so swapped
    // neighbouring fragments would show up in the comparison.
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(client.Send(2, large));
    ASSERT_TRUE(client.Send(8, std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(peer.WaitForMessages(2, kBound));
    const auto messages = peer.Messages();
    EXPECT_EQ(messages[0].channel, 2);
    EXPECT_TRUE(messages[0].data == large);
    EXPECT_EQ(messages[1].channel, 8);
    const std::vector<size_t> sizes = peer.DatagramSizes();
    // The first datagram is left out: it belongs to the hello, sent before the client could know
    // the announced size.
    EXPECT_LE(*std::max_element(sizes.begin() + 1, sizes.end()), 1472u);

    // And the other way, into the channel's queue.
    peer.Send(5, large);
    const auto received = client.Receive(5, kBound);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->data == large);
    // A received message leaves the queue, so a second Receive on the channel finds nothing.
    EXPECT_FALSE(client.Receive(5, 50ms));
}

TEST(HeadsetClientTest, SegmentedSendsPutTheSameDatagramsOnTheWire) {
    // More full-size fragments than one segmented send carries, an exact
    // multiple, one more byte, and a single datagram; the first message of
    // several datagrams ends in a short one.
    const size_t sizes[] = {1, 1457 * 3 + 5, 1457, 1458, 1457 * 50, 1457 * 50 + 1, 200000};
    // The modes are offload in use, offload asked for but refused by the kernel, and offload
    // switched off in the configuration. What the peer sees must be the same in all three.
    enum class Mode { Offload, RefusedByTheKernel, OneSendPerDatagram };
    for (Mode mode : {Mode::Offload, Mode::RefusedByTheKernel, Mode::OneSendPerDatagram}) {
        SCOPED_TRACE(mode == Mode::Offload              ? "segmentation offload"
                     : mode == Mode::RefusedByTheKernel ? "segmentation refused by the kernel"
                                                        : "one send per datagram");
        LoopbackProtocolPeer peer(SmallDatagrams());
        ASSERT_TRUE(peer.Start());
        ClientConfig config = ConfigFor(peer);
        // The refused mode also asks for offload here; the link has to fall back by itself once
        // the kernel turns it down.
        config.segmentationOffload = mode != Mode::OneSendPerDatagram;
        HeadsetClient client(config);
        ASSERT_TRUE(client.Connect(ClientTransport::Udp));
        ASSERT_EQ(client.Hello(kBound).kind, HelloOutcome::Kind::Accepted);
        // The socket handle and the offload state are read from the UDP link, so the client's
        // general link is cast down to it.
        auto* pLink = dynamic_cast<UdpClientLink*>(client.GetLink());
        ASSERT_NE(pLink, nullptr);
        if (mode == Mode::RefusedByTheKernel) {
            // Linux segments only datagrams it checksums itself.
            const int noChecksum = 1;
            ASSERT_EQ(setsockopt(pLink->GetSocketHandle(), SOL_SOCKET, SO_NO_CHECK, &noChecksum,
                                 sizeof(noChecksum)),
                      0);
        }
        // The hello's datagrams are already in the peer's record. Their count marks where this
        // test's own datagrams begin.
        const size_t helloDatagrams = peer.DatagramSizes().size();
        std::vector<size_t> expected;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::vector<uint8_t> message(sizes[i]);
            for (size_t b = 0; b < message.size(); ++b) {
                // Adding i gives successive messages different bytes at the same position.
                message[b] = static_cast<uint8_t>(b * 13 + i);
            }
            ASSERT_TRUE(client.Send(3, message));
            // A 1472-byte datagram holds 15 bytes of header and 1457 of message. So 1457 * 3 + 5
            // bytes give three datagrams of 1472 and one of 20, 1457 bytes give exactly one of
            // 1472, and 1458 give 1472 and 16.
            for (size_t left = sizes[i]; left > 0; left -= std::min<size_t>(left, 1457)) {
                expected.push_back(std::min<size_t>(left, 1457) + 15);
            }
            // Waiting before the next send makes message i the peer's entry i, and has the
            // datagrams recorded before their sizes are read.
            ASSERT_TRUE(peer.WaitForMessages(i + 1, kBound));
            EXPECT_TRUE(peer.Messages()[i].data == message) << sizes[i];
        }
        const std::vector<size_t> wire = peer.DatagramSizes();
        EXPECT_EQ(std::vector<size_t>(wire.begin() + static_cast<std::ptrdiff_t>(helloDatagrams), wire.end()),
                  expected);
        // The counter goes by datagrams on the wire, hello included, not by system calls. A
        // segmented send the kernel refuses must not count as a failure, since the data still goes
        // out.
        EXPECT_EQ(client.GetStats().datagramsSent, helloDatagrams + expected.size());
        EXPECT_EQ(client.GetStats().sendFailures, 0u);
        EXPECT_EQ(pLink->UsesSegmentationOffload(), mode == Mode::Offload);
    }
}

TEST(HeadsetClientTest, RefusalAndSilenceAreTold) {
    LoopbackProtocolPeer peer;
    ASSERT_TRUE(peer.Start());
    // The peer turns down this device id, and that answer must be told apart from getting no
    // answer at all.
    HeadsetClient refused(ConfigFor(peer, "stranger"));
    ASSERT_TRUE(refused.Connect(ClientTransport::Udp));
    EXPECT_EQ(refused.Hello(kBound).kind, HelloOutcome::Kind::Refused);
    EXPECT_EQ(refused.GetProtocolVersion(), 1u);

    // Nobody listens on a port just freed.
    uint16_t freed = 0;
    {
        // The socket lives in its own block, so it is closed and its port free before the client
        // uses the number.
        test::LoopbackUdpSocket gone;
        ASSERT_TRUE(gone.Open());
        freed = gone.Port();
    }
    ClientConfig config = ConfigFor(peer);
    config.port = freed;
    HeadsetClient lonely(config);
    // Connecting over UDP succeeds with nobody at the other end; the absence shows only when Hello
    // gets no answer.
    ASSERT_TRUE(lonely.Connect(ClientTransport::Udp));
    EXPECT_EQ(lonely.Hello(300ms).kind, HelloOutcome::Kind::Silence);
}

TEST(HeadsetClientTest, DatagramsFromAnyoneButTheServerAreDropped) {
    LoopbackProtocolPeer peer;
    ASSERT_TRUE(peer.Start());
    HeadsetClient client(ConfigFor(peer));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    ASSERT_EQ(client.Hello(kBound).kind, HelloOutcome::Kind::Accepted);
    // A well-formed one-datagram message on channel 4.
    const std::vector<uint8_t> forged = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0x55};
    // The foreign datagram goes first, so a client that accepted it would hand out 0x55 before the
    // server's 0x66. The last Receive checks that it does not turn up later either.
    ASSERT_TRUE(peer.SendForeign(forged));
    peer.Send(4, {0x66});
    const auto received = client.Receive(4, kBound);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, std::vector<uint8_t>{0x66});
    EXPECT_EQ(client.GetStats().foreignDatagrams, 1u);
    EXPECT_FALSE(client.Receive(4, 50ms));
}

// Echoes come back while Receive() spins; another channel's arrival does
// not end the wait for its own, which ends when its message comes later.
TEST(HeadsetClientTest, ReceiveWaitsThroughOtherChannelsForItsOwn) {
    LoopbackProtocolPeer::Options options;
    options.echoChannel = 7;
    LoopbackProtocolPeer peer(options);
    ASSERT_TRUE(peer.Start());
    HeadsetClient client(ConfigFor(peer));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    ASSERT_EQ(client.Hello(kBound).kind, HelloOutcome::Kind::Accepted);
    // The round number is part of the message, so an echo left over from an earlier round would
    // not match.
    for (uint8_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(client.Send(7, std::vector<uint8_t>{i, 0x44}));
        const auto echoed = client.Receive(7, kBound);
        ASSERT_TRUE(echoed);
        EXPECT_EQ(echoed->data, (std::vector<uint8_t>{i, 0x44}));
    }
    // Channel 3 gets its message first and channel 5 about 20 ms later, so the Receive below
    // normally sees the wrong channel's arrival while it waits.
    std::thread later([&] {
        peer.Send(3, {0x33});
        std::this_thread::sleep_for(20ms);
        peer.Send(5, {0x55});
    });
    const auto received = client.Receive(5, kBound);
    // The join comes before the ASSERT: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    later.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, std::vector<uint8_t>{0x55});
    // The message for channel 3 was kept for a later Receive, while the one for channel 5 has been
    // taken out.
    EXPECT_EQ(client.Pending(3), 1u);
    EXPECT_EQ(client.Pending(5), 0u);
}

using test::LoopbackStreamPeer;

TEST(HeadsetClientTest, StreamLinkCarriesFramesBothWaysAndSeesTheClose) {
    LoopbackStreamPeer peer;
    ASSERT_TRUE(peer.Start());
    ClientConfig config;
    config.port = peer.Port();
    HeadsetClient client(config);
    ASSERT_TRUE(client.Connect(ClientTransport::Tcp));
    const HelloOutcome outcome = client.Hello(kBound);
    ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
    EXPECT_EQ(outcome.response->transports, std::vector<std::string>{"TCP"});

    // 3 << 20 is 3,145,728 bytes. TCP keeps no message boundaries, so a frame this large has to be
    // put together from many pieces.
    std::vector<uint8_t> large(3 << 20);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>(i * 13);
    }
    ASSERT_TRUE(client.Send(6, large));
    ASSERT_TRUE(client.Send(6, std::vector<uint8_t>{}));
    ASSERT_TRUE(client.Send(1, std::vector<uint8_t>{9}));
    ASSERT_TRUE(peer.WaitForMessages(2, kBound));  // the empty frame carries nothing
    const auto messages = peer.Messages();
    // TCP keeps the order of sending, so once the frame on channel 1 is here the empty one has
    // gone by. An exact count of 2 shows it was not recorded as a message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, 6);
    EXPECT_TRUE(messages[0].data == large);
    EXPECT_EQ(messages[1].channel, 1);
    EXPECT_EQ(messages[1].data, std::vector<uint8_t>{9});

    peer.Send(8, large);
    const auto received = client.Receive(8, kBound);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->data == large);

    peer.Close();
    EXPECT_FALSE(client.Receive(8, kBound));  // woken by the close, not the bound
    EXPECT_TRUE(client.IsClosed());
}

}  // namespace
}  // namespace tarn::client
