// Discovery, hello, link profiling and the session rules of the real network
// server, driven by the headset test client over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "E2eSupport.h"
#include "LossyRelay.h"
#include "SecondsClock.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;
using client::HelloOutcome;
using client::HelloRequestFields;

// With the default size the client's limit does not lower the 65507 bytes that a server with
// default options announces.
HelloRequestFields Device(const std::string& id, uint32_t maxDatagramSize = 65507) {
    HelloRequestFields hello;
    hello.deviceId = id;
    hello.maxDatagramSize = maxDatagramSize;
    return hello;
}

// Compares the whole key set, so an extra key fails the test just as a missing one does.
void ExpectResponseKeys(const client::HelloResponseFields& response) {
    std::set<std::string> keys;
    for (const auto& [key, value] : response.json.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"ChannelsSupported", "DatagramSize", "MaxDatagramSize", "Options", "Port",
                                           "ProtocolMinVersion", "ProtocolVersion", "ServerName", "Transports"}));
}

// One server set-up and the answer expected from it. The announced size is the smaller of
// serverSize and clientMax: 65507 against 1200 gives 1200, and 1472 against 65507 gives 1472.
struct DiscoveryCase {
    const char* name;
    bool tcp;
    uint64_t serverSize;
    uint32_t clientMax;
    uint32_t announced;
    const char* transport;
};

TEST(NetworkServerDiscovery, AnswersWithEveryFieldOfTheResponse) {
    const DiscoveryCase cases[] = {
        {"client smaller", false, 65507, 1200, 1200, "UDP"},
        {"server smaller", false, 1472, 65507, 1472, "UDP"},
        {"over tcp", true, 65507, 65507, 65507, "TCP"},
    };
    for (const DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackNetworkServer::Options options;
        options.tcp = c.tcp;
        options.datagramSize = c.serverSize;
        options.serverName = "E2E Lab";
        // Two filled flags come back as the options Flag0 and Flag1 checked below.
        options.fillFlags = 2;
        LoopbackNetworkServer server(options);
        ASSERT_TRUE(server.Start());
        const HelloOutcome outcome =
            HeadsetClient::Discover(ConfigFor(server.Port(), Device("hs-discovery", c.clientMax)), kAnswerBound);
        // Must stop the test on failure, because the response is dereferenced next.
        ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
        const client::HelloResponseFields& response = *outcome.response;
        ExpectResponseKeys(response);
        EXPECT_EQ(response.protocolVersion, 3);
        EXPECT_EQ(response.protocolMinVersion, 1);
        EXPECT_EQ(response.serverName, "E2E Lab");
        EXPECT_EQ(response.transports, std::vector<std::string>{c.transport});
        EXPECT_EQ(response.channelsSupported,
                  (std::array<bool, 9>{true, true, false, false, true, false, false, false, false}));
        // Stays 65507 even in the case where the server is configured for 1472; only DatagramSize
        // reflects the negotiation.
        EXPECT_EQ(response.maxDatagramSize, 65507u);
        EXPECT_EQ(response.datagramSize, c.announced);
        EXPECT_EQ(response.port, server.Port());
        EXPECT_EQ(response.options, (nlohmann::json{{"Flag0", true}, {"Flag1", true}}));
        EXPECT_EQ(server.DiscoveryCount(), 1u);
    }
}

// Tells the two ways of turning a device away apart: a server set to refuse sends an answer, while
// an unauthorized device hears nothing at all.
TEST(NetworkServerDiscovery, RefusedOrUnauthorizedDevicesGetARefusalOrSilence) {
    LoopbackNetworkServer::Options refusing;
    refusing.discoveryResult = TARN_SERVER_DISCOVERY_REFUSED;
    LoopbackNetworkServer refusingServer(refusing);
    ASSERT_TRUE(refusingServer.Start());
    EXPECT_EQ(HeadsetClient::Discover(ConfigFor(refusingServer.Port(), Device("hs-1")), kAnswerBound).kind,
              HelloOutcome::Kind::Refused);

    LoopbackNetworkServer server;
    ASSERT_TRUE(server.Start());
    // Silence can only be shown by waiting out the whole bound, so the wait is 500 ms instead of
    // kAnswerBound.
    EXPECT_EQ(HeadsetClient::Discover(ConfigFor(server.Port(), Device("stranger")), 500ms).kind,
              HelloOutcome::Kind::Silence);
    // The request did reach the server and was counted, so the silence is a decision and not a
    // lost datagram.
    EXPECT_EQ(server.DiscoveryCount(), 1u);
    // The same server still answers a known device.
    EXPECT_EQ(HeadsetClient::Discover(ConfigFor(server.Port(), Device("hs-1")), kAnswerBound).kind,
              HelloOutcome::Kind::Accepted);
}

// Eighty options make the response too long for one discovery datagram. The client talks to the
// relay's port, which lets the test see the size of each piece the server sends.
TEST(NetworkServerDiscovery, AResponseLargerThanOneDiscoveryDatagramArrivesWhole) {
    LoopbackNetworkServer::Options options;
    options.fillFlags = 80;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    LossyRelay relay(LoopbackAddress::Ipv4Loopback(server.Port()));
    ASSERT_TRUE(relay.Start());
    RelayLink record;
    record.recordSizes = true;
    relay.SetLink(RelayDirection::ServerToClient, record);

    const HelloOutcome outcome = HeadsetClient::Discover(ConfigFor(relay.Port(), Device("hs-1")), kAnswerBound);
    ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
    EXPECT_EQ(outcome.response->options.size(), 80u);
    const std::vector<uint32_t> sizes = relay.Sizes(RelayDirection::ServerToClient);
    // Without this check a response that fitted one datagram would pass without testing any
    // reassembly.
    EXPECT_GE(sizes.size(), 2u);
    for (uint32_t size : sizes) {
        EXPECT_LE(size, 508u);
    }
}

TEST(NetworkServerHello, RefusesAnUnauthorizedDeviceAndAcceptsOthers) {
    const bool tcp[] = {false, true};
    for (bool overTcp : tcp) {
        SCOPED_TRACE(overTcp ? "tcp" : "udp");
        LoopbackNetworkServer::Options options;
        options.tcp = overTcp;
        LoopbackNetworkServer server(options);
        ASSERT_TRUE(server.Start());
        const ClientTransport transport = overTcp ? ClientTransport::Tcp : ClientTransport::Udp;
        HelloOutcome outcome;
        // ConnectClient returns null for silence as well as for refusal, so the outcome is checked
        // separately.
        EXPECT_EQ(ConnectClient(server.Port(), transport, Device("stranger"), &outcome), nullptr);
        EXPECT_EQ(outcome.kind, HelloOutcome::Kind::Refused);

        auto pClient = ConnectClient(server.Port(), transport, Device("hs-1"), &outcome);
        ASSERT_NE(pClient, nullptr);
        EXPECT_EQ(outcome.response->transports, std::vector<std::string>{overTcp ? "TCP" : "UDP"});
        EXPECT_EQ(outcome.response->datagramSize, 65507u);
        EXPECT_EQ(outcome.response->options, (nlohmann::json{{"Flag0", true}}));
        // Admitted: a message reaches the receiver of its channel.
        ASSERT_TRUE(pClient->Send(4, MakePayload(1, 100)));
        // Delivery is asynchronous, so the message list may be read only after this wait.
        ASSERT_TRUE(server.WaitForMessages(1, kDeliveryBound));
        EXPECT_EQ(server.Messages().back().channel, 4);
    }
}

// A client offer and the version the server should settle on. The server speaks 1 to 3, so an
// offer of 5 with minimum 1 gives 3, while 5 with minimum 4 leaves no common version and gets no
// answer.
struct VersionCase {
    int32_t version;
    int32_t minVersion;
    int32_t negotiated;  // 0: no answer
};

TEST(NetworkServerHello, UpgradesTheClientToTheNegotiatedVersion) {
    const VersionCase cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {5, 1, 3}, {5, 4, 0}, {0, 0, 0}};
    LoopbackNetworkServer::Options options;
    options.echoChannel = 3;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    // Runs on across all cases, so each message differs from the ones before it and a late echo of
    // an older message cannot pass for the current one.
    uint32_t sequence = 0;
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " min " << c.minVersion);
        HelloRequestFields hello = Device("hs-version");
        hello.protocolVersion = c.version;
        hello.protocolMinVersion = c.minVersion;
        HeadsetClient client(ConfigFor(server.Port(), hello));
        ASSERT_TRUE(client.Connect(ClientTransport::Udp));
        // An unanswered case uses up its whole bound, hence the shorter one.
        const HelloOutcome outcome = client.Hello(c.negotiated == 0 ? 500ms : kAnswerBound);
        if (c.negotiated == 0) {
            EXPECT_EQ(outcome.kind, HelloOutcome::Kind::Silence);
            continue;
        }
        ASSERT_EQ(outcome.kind, HelloOutcome::Kind::Accepted);
        EXPECT_EQ(outcome.response->protocolVersion, c.negotiated);
        EXPECT_EQ(client.GetProtocolVersion(), static_cast<uint32_t>(c.negotiated));
        // Both sides number and frame under the new version.
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> message = MakePayload(++sequence, 3000);
            ASSERT_TRUE(client.Send(3, message));
            auto echo = client.Receive(3, kDeliveryBound);
            ASSERT_TRUE(echo.has_value());
            EXPECT_EQ(echo->data, message);
        }
    }
}

// Profiles a link that loses large datagrams, then checks that the size found is carried into the
// hello and into the traffic after it. Profile has to run before Hello, which is where the
// measured size takes effect.
TEST(NetworkServerProfiling, FindsTheLargestDatagramEachWayAndUsesIt) {
    LoopbackNetworkServer::Options options;
    options.echoChannel = 5;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    LossyRelay relay(LoopbackAddress::Ipv4Loopback(server.Port()));
    ASSERT_TRUE(relay.Start());
    // Nothing above 8192 bytes crosses, either way.
    RelayLink link;
    // Exactly 8192 bytes still pass; 8193 do not. The same rule serves both directions.
    link.dropIf = [](const uint8_t*, size_t size) { return size > 8192; };
    link.recordSizes = true;
    relay.SetLink(RelayDirection::ClientToServer, link);
    relay.SetLink(RelayDirection::ServerToClient, link);

    HeadsetClient client(ConfigFor(relay.Port(), Device("hs-profile")));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    const client::ProfilingOutcome profiling = client.Profile(5000ms);
    EXPECT_FALSE(profiling.refused);
    EXPECT_GE(profiling.acksReceived, 1u);
    // The limit coincides with a probe size, so the result is exactly 8192 and not the next
    // smaller probe.
    EXPECT_EQ(profiling.serverReceiveSize, 8192u);
    EXPECT_EQ(profiling.clientReceiveSize, 8192u);
    EXPECT_EQ(profiling.badProbes, 0u);
    // At least each probe size from 8192 down to 508 arrived (the run ends
    // with the first of the ten smallest).
    EXPECT_GE(profiling.probesReceived, 6u);

    const HelloOutcome hello = client.Hello(kAnswerBound);
    ASSERT_EQ(hello.kind, HelloOutcome::Kind::Accepted);
    // Without profiling the same exchange settles on 65507, as the hello test above shows.
    EXPECT_EQ(hello.response->datagramSize, 8192u);
    EXPECT_EQ(client.GetMaxDatagramSize(), 8192u);

    // Drops the sizes recorded for probes and the hello answer, so that what is measured below
    // belongs to the echo.
    relay.ClearSizes(RelayDirection::ServerToClient);
    // Far larger than one datagram: at 8192 bytes each, 100000 bytes need at least 13 of them.
    const std::vector<uint8_t> message = MakePayload(7, 100000);
    ASSERT_TRUE(client.Send(5, message));
    auto echo = client.Receive(5, kDeliveryBound);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->data, message);
    const std::vector<uint32_t> sizes = relay.Sizes(RelayDirection::ServerToClient);
    ASSERT_FALSE(sizes.empty());
    // Equality matters here: a smaller maximum would mean the server did not use the size the link
    // allows.
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), 8192u);
}

// The client sends its probes over UDP to a server configured for TCP, and expects an explicit
// refusal instead of silence.
TEST(NetworkServerProfiling, IsRefusedWhenTheServerRunsTcp) {
    LoopbackNetworkServer::Options options;
    options.tcp = true;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    HeadsetClient client(ConfigFor(server.Port(), Device("hs-profile")));
    ASSERT_TRUE(client.Connect(ClientTransport::Udp));
    const client::ProfilingOutcome profiling = client.Profile(kAnswerBound);
    EXPECT_TRUE(profiling.refused);
    // A refused run measures nothing and leaves the size at 65507.
    EXPECT_EQ(profiling.serverReceiveSize, 65507u);
    EXPECT_EQ(profiling.probesReceived, 0u);
}

TEST(NetworkServerSessions, TenSessionsAreServedAndTheEleventhIsNot) {
    LoopbackNetworkServer::Options options;
    options.echoChannel = 2;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    // Holds the clients for the whole test so that all ten sessions stay open while the eleventh
    // tries.
    std::vector<std::unique_ptr<HeadsetClient>> clients;
    for (int i = 0; i < 10; ++i) {
        auto pClient = ConnectClient(server.Port(), ClientTransport::Udp, Device("hs-" + std::to_string(i)));
        ASSERT_NE(pClient, nullptr) << i;
        clients.push_back(std::move(pClient));
    }
    // Built directly instead of through ConnectClient, which would wait the full kAnswerBound for
    // an answer that is not expected.
    HeadsetClient eleventh(ConfigFor(server.Port(), Device("hs-10")));
    ASSERT_TRUE(eleventh.Connect(ClientTransport::Udp));
    EXPECT_EQ(eleventh.Hello(500ms).kind, HelloOutcome::Kind::Silence);
    EXPECT_EQ(server.Sessions().size(), 10u);
    // The ten go on undisturbed.
    for (size_t i = 0; i < clients.size(); ++i) {
        // The client's index serves as the sequence number, so an echo sent to the wrong session
        // would not match.
        const std::vector<uint8_t> message = MakePayload(static_cast<uint32_t>(i), 2000);
        ASSERT_TRUE(clients[i]->Send(2, message));
        auto echo = clients[i]->Receive(2, kDeliveryBound);
        ASSERT_TRUE(echo.has_value()) << i;
        EXPECT_EQ(echo->data, message);
    }
}

// Replaces the seconds clock in the idle test, so a time-out is reached by adding to it instead of
// sleeping. It is atomic because the server may read it from another thread while the test
// advances it.
std::atomic<int64_t> g_Seconds{2'000'000'000};
int64_t FakeSeconds() {
    return g_Seconds;
}

// Moves the fake clock around one message. The session survives 4 idle seconds and ends after 6,
// so the steps below bracket the time-out without depending on its exact value.
TEST(NetworkServerSessions, AnIdleSessionTimesOutWithReasonOne) {
    // Set before the server exists, so that no session time is taken from the real clock.
    Comm::SecondsClock::SetSource(&FakeSeconds);
    LoopbackNetworkServer server;
    ASSERT_TRUE(server.Start());
    auto pClient = ConnectClient(server.Port(), ClientTransport::Udp, Device("hs-idle"));
    ASSERT_NE(pClient, nullptr);
    ASSERT_EQ(server.Sessions().size(), 1u);
    // Active within the time-out: nothing ends.
    g_Seconds += 4;
    ASSERT_TRUE(pClient->Send(1, MakePayload(1, 10)));
    // The message must arrive before the clock moves on; otherwise its activity would count from
    // the later time and the session would not be idle long enough below.
    ASSERT_TRUE(server.WaitForMessages(1, kDeliveryBound));
    g_Seconds += 4;
    // Eight seconds have passed since the hello but only four since the message, so this also
    // shows that traffic restarts the count.
    EXPECT_FALSE(server.WaitUntil([&] { return !server.Terminations().empty(); }, 300ms));
    // Silent for longer than the time-out.
    g_Seconds += 2;
    // Six seconds since the message.
    ASSERT_TRUE(server.WaitUntil([&] { return !server.Terminations().empty(); }, kDeliveryBound));
    const auto terminations = server.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].pSession, server.Sessions()[0]);
    EXPECT_EQ(terminations[0].reason, 1u);
    // The source is global to the process, so later tests need the real clock back.
    Comm::SecondsClock::SetSource(nullptr);
}

// Checks the service's start and stop states and that a restart keeps the port. Starting twice and
// stopping twice each give their own result code.
TEST(NetworkServerSessions, StopsAndStartsAgainOnTheSamePort) {
    LoopbackNetworkServer::Options options;
    options.echoChannel = 1;
    LoopbackNetworkServer server(options);
    ASSERT_TRUE(server.Start());
    const uint16_t port = server.Port();
    EXPECT_EQ(server.Server()->StartService(server.Url().c_str(), nullptr), TARN_SERVER_ALREADY_RUNNING);
    {
        // The inner scope destroys this client before the server stops.
        auto pClient = ConnectClient(port, ClientTransport::Udp, Device("hs-before"));
        ASSERT_NE(pClient, nullptr);
    }
    EXPECT_EQ(server.Stop(), VEMO_OK);
    EXPECT_EQ(server.Stop(), TARN_SERVER_NOT_RUNNING);
    // Connect succeeds even with the service stopped, since a UDP connect needs no peer; only the
    // hello shows that nobody answers.
    HeadsetClient unanswered(ConfigFor(port, Device("hs-while-stopped")));
    ASSERT_TRUE(unanswered.Connect(ClientTransport::Udp));
    EXPECT_EQ(unanswered.Hello(300ms).kind, HelloOutcome::Kind::Silence);

    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Port(), port);
    auto pClient = ConnectClient(port, ClientTransport::Udp, Device("hs-after"));
    ASSERT_NE(pClient, nullptr);
    // Longer than the 65507-byte datagram limit, so the restarted server has to reassemble it and
    // split the echo again.
    const std::vector<uint8_t> message = MakePayload(3, 70000);
    ASSERT_TRUE(pClient->Send(1, message));
    auto echo = pClient->Receive(1, kDeliveryBound);
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->data, message);
}

}  // namespace
}  // namespace tarn::test
