#include "HeadsetClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FlowCtrlProtocol.h"
#include "LoopbackUdpSocket.h"
#include "SocketAddress.h"

namespace tarn::client {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;

// A scripted server end: the project's protocol on a loopback socket, which
// answers a direct hello (or refuses "stranger") and keeps what arrives.
class ScriptedPeer final : private FlowCtrlProtocol::ProcessIncomingCallback,
                           private FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    struct Received {
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    ScriptedPeer() {
        EXPECT_TRUE(m_Socket.Open());
        m_Thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() {
        m_Stop = true;
        m_Thread.join();
    }

    uint16_t Port() const { return m_Socket.Port(); }
    std::vector<size_t> DatagramSizes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Sizes;
    }
    bool WaitForMessages(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, kBound, [&] { return m_Received.size() >= count; });
    }
    std::vector<Received> Messages() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Received;
    }
    void Send(uint8_t channel, const std::vector<uint8_t>& message) {
        m_Protocol.SendMessage(message.data(), static_cast<uint32_t>(message.size()), 65507, channel, this);
    }
    // Bytes from a socket the client does not talk to.
    void SendForeign(const std::vector<uint8_t>& datagram) {
        test::LoopbackUdpSocket stranger;
        ASSERT_TRUE(stranger.Open());
        ASSERT_TRUE(stranger.SendTo(datagram.data(), datagram.size(), m_Client));
    }

private:
    VEMO_RESULT OnCompleteMessage(uint16_t, const uint8_t* data, uint64_t size, const Comm::Socket::Address&,
                                  uint8_t channel) override {
        if (channel == 0 && size > 0 && data[0] == SERVICE_OP_CODE_HELLO_DIRECT) {
            const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
            if (text.find("\"stranger\"") != std::string::npos) {
                Send(0, {SERVICE_OP_CODE_CONNECTION_REFUSED, '{', '}'});
                return VEMO_OK;
            }
            m_Protocol.UpgradeProtocol(3);
            const std::string response =
                R"({"ChannelsSupported":[true,true,false,false,true,false,false,false,false],"DatagramSize":1472,)"
                R"("MaxDatagramSize":65507,"Port":1,"ProtocolMinVersion":1,"ProtocolVersion":3,"ServerName":"peer",)"
                R"("Transports":["UDP"]})";
            std::vector<uint8_t> message{SERVICE_OP_CODE_HELLO};
            message.insert(message.end(), response.begin(), response.end());
            Send(0, message);
            return VEMO_OK;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Received.push_back(Received{channel, std::vector<uint8_t>(data, data + size)});
        m_Changed.notify_all();
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override {
        return OnFragmentReady(datagram, length, false);
    }
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) override {
        return m_Socket.SendTo(datagram, length, m_Client) ? VEMO_OK : VEMO_FAIL;
    }
    void SetMaxFragmentSize(uint64_t) override {}

    void Run() {
        std::vector<uint8_t> buffer(65536);
        const Comm::Socket::IPv4Address sender(std::string("127.0.0.1"), 0);
        while (!m_Stop) {
            test::LoopbackAddress from;
            const auto size = m_Socket.ReceiveFrom(buffer.data(), buffer.size(), &from, 20ms);
            if (!size) {
                m_Protocol.ProcessGaps(this);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Sizes.push_back(*size);
            }
            m_Client = from;
            m_Protocol.ProcessReceived(buffer.data(), static_cast<uint32_t>(*size), sender, this, this);
        }
    }

    test::LoopbackUdpSocket m_Socket;
    test::LoopbackAddress m_Client;
    FlowCtrlProtocol m_Protocol{1};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<size_t> m_Sizes;
    std::vector<Received> m_Received;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

ClientConfig ConfigFor(const ScriptedPeer& peer, const std::string& deviceId = "headset") {
    ClientConfig config;
    config.port = peer.Port();
    config.hello.deviceId = deviceId;
    return config;
}

TEST(HeadsetClientTest, HelloUpgradesAndTakesTheAnnouncedDatagramSize) {
    ScriptedPeer peer;
    HeadsetClient client(ConfigFor(peer));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    EXPECT_EQ(client.GetProtocolVersion(), 1u);
    const HelloOutcome outcome = client.Hello(kBound);
    ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
    EXPECT_EQ(outcome.response->serverName, "peer");
    EXPECT_EQ(client.GetProtocolVersion(), 3u);
    EXPECT_EQ(client.GetMaxDatagramSize(), 1472u);

    // Version 3 numbers channels apart and cuts to the announced size.
    std::vector<uint8_t> large(100000);
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_TRUE(client.Send(2, large));
    ASSERT_TRUE(client.Send(8, std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(peer.WaitForMessages(2));
    const auto messages = peer.Messages();
    EXPECT_EQ(messages[0].channel, 2);
    EXPECT_TRUE(messages[0].data == large);
    EXPECT_EQ(messages[1].channel, 8);
    const std::vector<size_t> sizes = peer.DatagramSizes();
    EXPECT_LE(*std::max_element(sizes.begin() + 1, sizes.end()), 1472u);

    // And the other way, into the channel's queue.
    peer.Send(5, large);
    const auto received = client.Receive(5, kBound);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->data == large);
    EXPECT_FALSE(client.Receive(5, 50ms));
}

TEST(HeadsetClientTest, RefusalAndSilenceAreTold) {
    ScriptedPeer peer;
    HeadsetClient refused(ConfigFor(peer, "stranger"));
    ASSERT_TRUE(refused.Connect(ClientTransport::Udp));
    EXPECT_EQ(refused.Hello(kBound).kind, HelloOutcome::Kind::Refused);
    EXPECT_EQ(refused.GetProtocolVersion(), 1u);

    // Nobody listens on a port just freed.
    uint16_t freed = 0;
    {
        test::LoopbackUdpSocket gone;
        ASSERT_TRUE(gone.Open());
        freed = gone.Port();
    }
    ClientConfig config = ConfigFor(peer);
    config.port = freed;
    HeadsetClient lonely(config);
    ASSERT_TRUE(lonely.Connect(ClientTransport::Udp));
    EXPECT_EQ(lonely.Hello(300ms).kind, HelloOutcome::Kind::Silence);
}

TEST(HeadsetClientTest, DatagramsFromAnyoneButTheServerAreDropped) {
    ScriptedPeer peer;
    HeadsetClient client(ConfigFor(peer));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    ASSERT_EQ(client.Hello(kBound).kind, HelloOutcome::Kind::Accepted);
    // A well-formed one-datagram message on channel 4.
    const std::vector<uint8_t> forged = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0x55};
    peer.SendForeign(forged);
    peer.Send(4, {0x66});
    const auto received = client.Receive(4, kBound);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data, std::vector<uint8_t>{0x66});
    EXPECT_EQ(client.GetStats().foreignDatagrams, 1u);
    EXPECT_FALSE(client.Receive(4, 50ms));
}

}  // namespace
}  // namespace tarn::client
