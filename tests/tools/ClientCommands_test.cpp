/*
 * Checks the client's service messages, each one opcode byte followed by JSON text and, in probes,
 * padding with a checksum. Built messages are compared as exact text or read back through the
 * matching reader, while hand-made ones from Bytes show how the readers take foreign input. Text
 * and Bytes are the two directions of the same layout: one strips the opcode, the other puts it in
 * front.
 */
#include "ClientCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProbeChecksum.h"

namespace tarn::client {
namespace {

// Skips the opcode, so the message must hold at least one byte.
std::string Text(const std::vector<uint8_t>& message) {
    return std::string(message.begin() + 1, message.end());
}

// The vector is first filled with the opcode, then the text overwrites everything from index 1:
// opcode 11 with "{}" gives 11, '{', '}'.
std::vector<uint8_t> Bytes(uint8_t opcode, const std::string& text) {
    std::vector<uint8_t> message(text.size() + 1, opcode);
    std::copy(text.begin(), text.end(), message.begin() + 1);
    return message;
}

TEST(ClientCommandsTest, HelloIsCompactWithKeysInNameOrder) {
    HelloRequestFields fields;
    fields.deviceId = "dev-1";
    fields.maxDatagramSize = 1400;
    const std::vector<uint8_t> plain = ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO_DIRECT, fields);
    EXPECT_EQ(plain[0], SERVICE_OP_CODE_HELLO_DIRECT);
    // Compares the whole text, so a space, an added key or another key order fails the test.
    EXPECT_EQ(Text(plain),
              R"({"DeviceID":"dev-1","MaxDatagramSize":1400,"PlatformInfo":"linux","ProtocolMinVersion":1,)"
              R"("ProtocolVersion":3})");

    // Both settings must end up in one Options object: the flag joins the caller's own "Codecs"
    // entry and does not replace it.
    fields.profileNetwork = true;
    fields.options["Codecs"] = nlohmann::json::object();
    const std::vector<uint8_t> profiled = ClientCommands::HelloRequest(SERVICE_OP_CODE_HELLO, fields);
    EXPECT_EQ(profiled[0], SERVICE_OP_CODE_HELLO);
    EXPECT_NE(Text(profiled).find(R"("Options":{"Codecs":{},"ProfileNetwork":true})"), std::string::npos);
}

TEST(ClientCommandsTest, ProbeFillsOneDatagramAndCarriesItsChecksum) {
    for (uint32_t size : TARN_PROBE_DATAGRAM_SIZES) {
        const std::vector<uint8_t> probe = ClientCommands::ProfilingProbe(7, size, "dev");
        // The datagram header is added when sending, so the probe itself must be shorter than the
        // size by exactly that much. ASSERT stops here, before later checks read a probe of the
        // wrong length.
        ASSERT_EQ(probe.size() + DatagramHeader::kSize, size) << size;
        EXPECT_TRUE(VerifyProbeChecksum(probe.data(), probe.size())) << size;
        const std::optional<ProfilingFields> fields = ClientCommands::ReadProfiling(probe.data(), probe.size());
        ASSERT_TRUE(fields) << size;
        EXPECT_EQ(fields->opcode, SERVICE_OP_CODE_PROFILING_DOWNSTREAM);
        EXPECT_EQ(fields->seqNum, 7u);
        // The size named inside the probe is that of the full datagram, header included.
        EXPECT_EQ(fields->maxDatagramSize, size);
        EXPECT_TRUE(fields->checksumOk);
    }
    // Too small to hold the command and its checksum.
    EXPECT_TRUE(ClientCommands::ProfilingProbe(7, 40, "dev").empty());
}

// The reader has to find the object's end itself, as padding or binary data may follow. Braces
// inside strings must not count, and matching braces are not enough: {"a":} closes properly but is
// not JSON.
TEST(ClientCommandsTest, ReadsAnObjectUpToItsClosingBrace) {
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {R"({"a":1})", true},
        {R"({"a":{"b":[1,{"c":2}]}}AAAA})", true},     // padding after the object
        {std::string(R"({"s":"}{"})") + '\0' + "{", true},  // braces inside a string, then binary
        {"{", false},
        {"", false},
        {"AAAA", false},
        {R"({"a":})", false},
    };
    for (const Case& c : cases) {
        // Opcode 11 is the same in all cases, so only the text behind it decides the result.
        const std::vector<uint8_t> message = Bytes(11, c.text);
        EXPECT_EQ(ClientCommands::ReadObject(message.data(), message.size()).has_value(), c.parses) << c.text;
    }
    // A message of just the opcode leaves no text to parse.
    const uint8_t bare = 11;
    EXPECT_FALSE(ClientCommands::ReadObject(&bare, 1));
}

TEST(ClientCommandsTest, ReadsEveryHelloResponseField) {
    const std::vector<uint8_t> message = Bytes(
        SERVICE_OP_CODE_HELLO,
        R"({"ChannelsSupported":[true,true,false,false,true,false,false,false,false],"DatagramSize":1200,)"
        R"("MaxDatagramSize":65507,"Options":{"Discovery":true},"Port":"1235","ProtocolMinVersion":1,)"
        R"("ProtocolVersion":3,"ServerName":"Quorva Wireless VR Display","Transports":["UDP"]})");
    // The values differ from one another where they could be mixed up, such as 65507 for the
    // largest datagram and 1200 for the chosen one.
    const std::optional<HelloResponseFields> response =
        ClientCommands::ReadHelloResponse(message.data(), message.size());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->protocolVersion, 3);
    EXPECT_EQ(response->protocolMinVersion, 1);
    EXPECT_EQ(response->serverName, "Quorva Wireless VR Display");
    EXPECT_EQ(response->transports, std::vector<std::string>{"UDP"});
    const std::array<bool, 9> channels = {true, true, false, false, true, false, false, false, false};
    EXPECT_EQ(response->channelsSupported, channels);
    EXPECT_EQ(response->maxDatagramSize, 65507u);
    EXPECT_EQ(response->datagramSize, 1200u);
    EXPECT_EQ(response->port, 1235u);  // a number sent as text reads as the number
    EXPECT_EQ(response->options, nlohmann::json({{"Discovery", true}}));

    // The text is a valid object, so it is not broken JSON that makes the reader turn it down.
    const std::vector<uint8_t> refusal = Bytes(SERVICE_OP_CODE_CONNECTION_REFUSED, "{}");
    EXPECT_FALSE(ClientCommands::ReadHelloResponse(refusal.data(), refusal.size()));
}

TEST(ClientCommandsTest, AnswersAndDamagedProbes) {
    const std::vector<uint8_t> ack =
        ClientCommands::ProfilingResponse(SERVICE_OP_CODE_PROFILING_ACK, 9, 1472);
    // The acknowledgement has no padding and no checksum field, yet the same reader takes it.
    EXPECT_EQ(Text(ack), R"({"MaxRecDatagramSize":1472,"SeqNum":9})");
    const std::optional<ProfilingFields> fields = ClientCommands::ReadProfiling(ack.data(), ack.size());
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->maxRecDatagramSize, 1472u);
    EXPECT_EQ(fields->seqNum, 9u);

    std::vector<uint8_t> probe = ClientCommands::ProfilingProbe(3, 1024, "dev");
    // The probe was built with the downstream opcode. After the change its checksum is set again,
    // so that the damage below starts from a message that verifies.
    probe[0] = SERVICE_OP_CODE_PROFILING_UPSTREAM;
    SetProbeChecksum(probe.data(), probe.size());
    ASSERT_TRUE(ClientCommands::ReadProfiling(probe.data(), probe.size())->checksumOk);
    // One flipped bit in the padding leaves the JSON readable, so the fields still come back and
    // only checksumOk turns false.
    probe[probe.size() / 2] ^= 0x01;  // a padding byte
    const std::optional<ProfilingFields> damaged = ClientCommands::ReadProfiling(probe.data(), probe.size());
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->checksumOk);
}

}  // namespace
}  // namespace tarn::client
