// Random datagrams and random TCP bytes from other sockets while a client's
// session runs: the server neither crashes nor lets them disturb the session.
// The address-sanitizer tree runs these too.

#include <gtest/gtest.h>

#include <random>

#include "ClientCommands.h"
#include "Command.h"
#include "E2eSupport.h"
#include "LoopbackUdpSocket.h"
#include "StreamSocket.h"
#include "TraceCapture.h"

namespace tarn::test {
namespace {

using client::ClientTransport;
using client::HeadsetClient;

constexpr uint8_t kEchoChannel = 1;

// Random input from a fixed seed, so a failing run can be repeated. The engine gives the same
// numbers everywhere, but the distribution may map them differently in another standard library.
class Noise {
public:
    explicit Noise(uint64_t seed) : m_Random(seed) {}

    // Gives 0 to bound - 1. The bound must be at least 1, since 0 would wrap to the largest 32-bit
    // value.
    uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(m_Random); }
    std::vector<uint8_t> Bytes(size_t size) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(Below(256));
        }
        return bytes;
    }

    // A datagram: plain noise, or a well-formed header with fields chosen to
    // reach the protocol's edges (offsets past the end, huge sizes, every
    // channel, the control channel), or a service command with bad JSON.
    std::vector<uint8_t> Datagram() {
        // Kind 0 is plain noise, 1 and 2 are a header with a random body, and 3 also gets a chosen
        // opcode.
        const uint32_t kind = Below(4);
        if (kind == 0) {
            // Three in four are under 64 bytes, often too short to hold the 15-byte header, and
            // may be empty.
            return Bytes(Below(4) == 0 ? Below(65507) : Below(64));
        }
        const size_t length = Below(4) == 0 ? Below(9000) : Below(200);
        // Bytes 0 and 1 of the header stay random. The message size is at 2, the offset at 6, the
        // piece length at 10 and the channel at 14; the body starts at 15.
        std::vector<uint8_t> datagram = Bytes(15 + length);
        // The size is often at odds with the body: a size of 1 with a 150-byte body runs past the
        // message, and 0xFFFFFFFF claims far more than will ever come.
        const uint32_t sizes[] = {0, 1, static_cast<uint32_t>(length), Below(1 << 20), 0xFFFFFFFFu, 64u << 20};
        const uint32_t size = sizes[Below(6)];
        // A size of 0 is replaced by 1 to keep Below's bound valid. The last offset makes a 32-bit
        // sum wrap: 0xFFFFFFF0 plus a length of 16 is 0.
        const uint32_t offsets[] = {0, Below(size == 0 ? 1 : size), size, 0xFFFFFFF0u};
        Put32(datagram, 2, size);
        Put32(datagram, 6, offsets[Below(4)]);
        Put32(datagram, 10, static_cast<uint32_t>(length));
        const uint8_t channels[] = {0, 255, static_cast<uint8_t>(Below(9)), static_cast<uint8_t>(Below(256))};
        datagram[14] = channels[Below(4)];
        // With an empty body the datagram ends at byte 14, so there is no byte 15 to write.
        if (kind == 3 && length > 0) {
            const uint8_t opcodes[] = {0, 7, 10, 12, 13};
            datagram[15] = opcodes[Below(5)];
        }
        return datagram;
    }

private:
    // Writes the highest byte first, so 0x01020304 becomes 01 02 03 04.
    static void Put32(std::vector<uint8_t>& d, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            d[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
    }

    std::mt19937_64 m_Random;
};

// The client's echo still comes back whole and promptly.
void ExpectEcho(HeadsetClient& client, uint32_t sequence) {
    // The length varies with the sequence number: 0 gives 1000 bytes and 39 gives 1039.
    const std::vector<uint8_t> message = MakePayload(sequence, 1000 + sequence % 70000);
    // A failed ASSERT here returns from this helper only; the calling test records the failure and
    // goes on.
    ASSERT_TRUE(client.Send(kEchoChannel, message));
    auto echo = client.Receive(kEchoChannel, kDeliveryBound);
    ASSERT_TRUE(echo.has_value()) << sequence;
    EXPECT_EQ(echo->data, message);
}

// Returns null when the server does not start, so each caller must check before use.
std::unique_ptr<LoopbackNetworkServer> StartServer(bool tcp) {
    LoopbackNetworkServer::Options options;
    options.tcp = tcp;
    options.echoChannel = kEchoChannel;
    options.keepData = false;
    auto pServer = std::make_unique<LoopbackNetworkServer>(options);
    return pServer->Start() ? std::move(pServer) : nullptr;
}

TEST(NetworkServerHostileInput, RandomDatagramsNeitherCrashTheServerNorDisturbASession) {
    auto pServer = StartServer(false);
    ASSERT_NE(pServer, nullptr);
    client::HelloRequestFields hello;
    hello.deviceId = "hs-live";
    auto pClient = ConnectClient(pServer->Port(), ClientTransport::Udp, hello);
    ASSERT_NE(pClient, nullptr);
    const LoopbackAddress server = LoopbackAddress::Ipv4Loopback(pServer->Port());

    // One stranger never says hello; the other is admitted first, so its
    // noise reaches the session's reassembly, repair and service paths.
    LoopbackUdpSocket stranger;
    // A raw socket instead of a HeadsetClient, so the test can send arbitrary bytes from an
    // admitted address.
    LoopbackUdpSocket admitted;
    ASSERT_TRUE(stranger.Open());
    ASSERT_TRUE(admitted.Open());
    client::HelloRequestFields admittedHello;
    admittedHello.deviceId = "hs-noisy";
    const std::vector<uint8_t> helloMessage =
        client::ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, admittedHello);
    std::vector<uint8_t> helloDatagram(15, 0);
    const uint32_t length = static_cast<uint32_t>(helloMessage.size());
    // Writes the same length as message size and as piece length. Offset and channel stay 0, so
    // this is a whole message in one datagram on channel 0. A length of 300 becomes 00 00 01 2C in
    // both places.
    for (int i = 0; i < 4; ++i) {
        helloDatagram[2 + i] = helloDatagram[10 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    helloDatagram.insert(helloDatagram.end(), helloMessage.begin(), helloMessage.end());
    ASSERT_TRUE(admitted.SendTo(helloDatagram.data(), helloDatagram.size(), server));
    // Waits for the second session, because noise that overtook the hello would come from an
    // address not yet admitted.
    ASSERT_TRUE(pServer->WaitUntil([&] { return pServer->Sessions().size() == 2; }, kDeliveryBound));

    Noise noise(20261231);
    // Sends 2000 datagrams in all, alternating between the two sockets, with an echo check after
    // every 50 so that a disturbance shows close to its cause.
    for (uint32_t round = 0; round < 40; ++round) {
        for (int i = 0; i < 50; ++i) {
            const std::vector<uint8_t> datagram = noise.Datagram();
            LoopbackUdpSocket& from = (i % 2 == 0) ? stranger : admitted;
            from.SendTo(datagram.data(), datagram.size(), server);
        }
        ExpectEcho(*pClient, round);
    }
    // Covers the noisy session too: bad input must not end the session it arrives on.
    EXPECT_TRUE(pServer->Terminations().empty());
}

// Each round opens a new connection and sends one of three kinds of bytes: an oversized frame
// header, a valid hello followed by random frames, or nothing but noise. Twelve rounds run each
// kind four times.
TEST(NetworkServerHostileInput, RandomTcpBytesNeitherCrashTheServerNorDisturbASession) {
    auto pServer = StartServer(true);
    ASSERT_NE(pServer, nullptr);
    client::HelloRequestFields hello;
    hello.deviceId = "hs-live";
    auto pClient = ConnectClient(pServer->Port(), ClientTransport::Tcp, hello);
    ASSERT_NE(pClient, nullptr);

    Noise noise(7);
    for (uint32_t round = 0; round < 12; ++round) {
        vemo::VemoInterfacePtr_T<Comm::StreamSocket> pNoisy = new Comm::StreamSocket();
        ASSERT_EQ(pNoisy->Connect(Comm::Socket::IPv4Address(std::string("127.0.0.1"), pServer->Port())),
                  Comm::SOCKET_OK);
        std::vector<uint8_t> bytes;
        if (round % 3 == 0) {
            // A frame header naming more than any message may be.
            bytes = {0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0};
        } else if (round % 3 == 1) {
            // An admitted peer's frames with random lengths and bodies.
            client::HelloRequestFields noisyHello;
            noisyHello.deviceId = "hs-noisy";
            const std::vector<uint8_t> body =
                client::ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, noisyHello);
            // A frame header is seven bytes: a four-byte length with the highest byte first, the
            // channel, and two zeros. Only the low two length bytes are filled, so the body must
            // stay under 65536 bytes; 300 gives 1 and 44.
            bytes = {0, 0, 0, 0, 0, 0, 0};
            bytes[3] = static_cast<uint8_t>(body.size());
            bytes[2] = static_cast<uint8_t>(body.size() >> 8);
            bytes.insert(bytes.end(), body.begin(), body.end());
            for (int i = 0; i < 20; ++i) {
                // These frames are well formed and may be empty; their channels run from 0 to 11.
                const uint32_t length = noise.Below(3000);
                const std::vector<uint8_t> header = {0, 0, static_cast<uint8_t>(length >> 8),
                                                     static_cast<uint8_t>(length),
                                                     static_cast<uint8_t>(noise.Below(12)), 0, 0};
                bytes.insert(bytes.end(), header.begin(), header.end());
                const std::vector<uint8_t> payload = noise.Bytes(length);
                bytes.insert(bytes.end(), payload.begin(), payload.end());
            }
        }
        // Added in every round, so even the well-formed frames end in bytes that need not form a
        // frame.
        const std::vector<uint8_t> tail = noise.Bytes(noise.Below(20000));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        size_t sent = 0;
        // The result is not checked, since the server may close the connection before everything
        // is sent.
        pNoisy->SendAll(bytes.data(), bytes.size(), &sent);
        // Checked once while the noisy connection is open and again after it closes. Adding 100
        // keeps the second message different from the first.
        ExpectEcho(*pClient, round);
        pNoisy->Close();
        ExpectEcho(*pClient, 100 + round);
    }
    EXPECT_FALSE(pClient->IsClosed());
}

// Hello fields whose direct hello carries exactly `length` bytes of JSON,
// padded through an option the server keeps but never needs.
client::HelloRequestFields HelloWithJsonLength(client::HelloRequestFields fields, size_t length) {
    // The empty option goes in first, so its name and quotes are already counted in the bare
    // length.
    fields.options["Pad"] = "";
    // One byte less than the message, because the opcode precedes the JSON.
    const size_t bare = client::ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, fields).size() - 1;
    // The letter A needs no escaping, so each one adds exactly one byte: a bare length of 300 and
    // a target of 1000 take 700 of them. The target must not be below the bare length, or the
    // subtraction wraps.
    fields.options["Pad"] = std::string(length - bare, 'A');
    return fields;
}

// Sends an oversized hello first from a peer that is not admitted and then from one that is. Each
// is stopped by a different check, and the trace text tells which one acted.
TEST(NetworkServerHostileInput, OversizedJsonIsRefusedAndTheSessionsCarryOn) {
    constexpr size_t kBound = Command::kMaxJsonTextBytes;
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        TraceCapture trace;
        auto pServer = StartServer(tcp);
        ASSERT_NE(pServer, nullptr);
        const ClientTransport transport = tcp ? ClientTransport::Tcp : ClientTransport::Udp;
        client::HelloRequestFields liveHello;
        liveHello.deviceId = "hs-live";
        auto pLive = ConnectClient(pServer->Port(), transport, liveHello);
        ASSERT_NE(pLive, nullptr);
        // Read while the live client's session is the only one, so the front entry is certain to
        // be its own.
        const TarnSession* pLiveSession = pServer->Sessions().front();

        client::HelloRequestFields strangerHello;
        strangerHello.deviceId = "hs-stranger";
        const std::vector<uint8_t> oversized = client::ClientCommands::HelloRequest(
            SERVICE_OP_CODE_HELLO_DIRECT, HelloWithJsonLength(strangerHello, kBound + 1));
        // One opcode byte plus kBound + 1 bytes of JSON.
        ASSERT_EQ(oversized.size(), kBound + 2);
        const std::string refusal = "Message with opcode 7 refused: JSON text of " + std::to_string(kBound + 1) +
                                    " bytes is larger than " + std::to_string(kBound) + " bytes";

        // A peer not yet admitted gets no further than the transport's bound
        // on its messages: nothing of it is parsed. Over TCP that ends its
        // connection; over UDP its session still takes a hello.
        client::HeadsetClient stranger(ConfigFor(pServer->Port(), strangerHello));
        ASSERT_TRUE(stranger.Connect(transport));
        ASSERT_TRUE(stranger.Send(CHANNEL_SERVICE, oversized));
        const std::string transportRefusal =
            tcp ? "message of " + std::to_string(oversized.size()) + " bytes refused, at most 65536"
                : "Invalid message received";
        ASSERT_TRUE(trace.WaitFor(transportRefusal, kDeliveryBound)) << trace.Log();
        ExpectEcho(*pLive, 1);
        // The JSON check leaves no trace, which shows that the message was stopped earlier, by the
        // transport.
        EXPECT_FALSE(trace.Contains(refusal));
        if (!tcp) {
            EXPECT_EQ(stranger.Hello(kDeliveryBound).kind, client::HelloOutcome::Kind::Accepted);
        }

        // An admitted peer's hello of exactly the bound is parsed; one byte
        // more is refused before parsing and changes nothing.
        trace.Clear();
        const std::vector<uint8_t> atTheBound = client::ClientCommands::HelloRequest(
            SERVICE_OP_CODE_HELLO_DIRECT, HelloWithJsonLength(liveHello, kBound));
        // Together with the oversized message below, this pins the limit from both sides: kBound
        // bytes pass and kBound + 1 do not.
        ASSERT_TRUE(pLive->Send(CHANNEL_SERVICE, atTheBound));
        ASSERT_TRUE(trace.WaitFor("HelloRequest command received from", kDeliveryBound)) << trace.Log();
        EXPECT_FALSE(trace.Contains("refused: JSON text"));
        ASSERT_TRUE(pLive->Send(CHANNEL_SERVICE, oversized));
        ASSERT_TRUE(trace.WaitFor(refusal, kDeliveryBound)) << trace.Log();
        ExpectEcho(*pLive, 2);
        EXPECT_FALSE(pLive->IsClosed());
        // Other sessions may have ended, as the stranger's connection does over TCP, so only the
        // live session is looked for.
        for (const auto& terminated : pServer->Terminations()) {
            EXPECT_NE(terminated.pSession, pLiveSession);
        }
    }
}

}  // namespace
}  // namespace tarn::test
