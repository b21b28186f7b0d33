/*
 * Builds the hello commands the tests send, parses the answers, and sets up and tears down the
 * server around each test. Start() must run before HelloClient(), because it finds the port and
 * stores it in m_Port, which the client connects to.
 */
#include "TarnServerFixture.h"

#include "LoopbackUdpSocket.h"
#include "SecondsClock.h"

std::string Hello(uint8_t opcode, const std::string& members) {
    // The members are pasted in unchanged, so the caller supplies valid JSON text without the
    // outer braces.
    return std::string(1, static_cast<char>(opcode)) + "{" + members + "}";
}

std::string DirectHello(int version, int minVersion, int maxDatagram, const std::string& options) {
    return Hello(kHelloDirect,
                 "\"DeviceID\":\"hs-1\",\"MaxDatagramSize\":" + std::to_string(maxDatagram) +
                     ",\"PlatformInfo\":\"android\",\"ProtocolMinVersion\":" + std::to_string(minVersion) +
                     ",\"ProtocolVersion\":" + std::to_string(version) + ",\"Options\":{" + options + "}");
}

std::string Discovery(int maxDatagram) {
    return Hello(kHello,
                 "\"DeviceID\":\"hs-1\",\"MaxDatagramSize\":" + std::to_string(maxDatagram) + ",\"ProtocolVersion\":3");
}

tarn::HelloResponse ReadResponse(const UdpTestClient::Message& message) {
    tarn::HelloResponse response;
    EXPECT_TRUE(response.Parse(message.data.data(), message.data.size()));
    return response;
}

tarn::HelloResponse ReadResponse(const std::vector<uint8_t>& bytes) {
    tarn::HelloResponse response;
    EXPECT_TRUE(response.Parse(bytes.data(), bytes.size()));
    return response;
}

std::vector<uint8_t> ToBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Multiples of 31 alone repeat every 256 bytes; the second term shifts the later rounds.
        // Index 0 gives 0, while index 256 gives 7936 + 1, which is 1 as a byte.
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    }
    return bytes;
}

void TarnServerTest::SetUp() {
    ASSERT_EQ(tarn::CreateTarnServer(&m_pServer), VEMO_OK);
    // Does not own the server; it is valid only while m_pServer holds it.
    m_pImpl = static_cast<tarn::TarnServerImpl*>(m_pServer.GetPtr());
    m_pServer->SetFillOptionsCallback(&m_Streaming);
}

void TarnServerTest::TearDown() {
    // Stopped before the sessions are released, so no new one can arrive afterwards. A test may
    // have stopped it already, so the result is ignored.
    m_pServer->StopService();
    m_Streaming.ReleaseSessions();
    Comm::SecondsClock::SetSource(nullptr);
}

void TarnServerTest::Start(const char* protocol) {
    uint32_t result = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        tarn::test::LoopbackUdpSocket probe;
        ASSERT_TRUE(probe.Open(4));
        const uint16_t port = probe.Port();
        // Closed so that the server can bind the number the probe was given.
        probe.Close();
        const std::string url = std::string(protocol) + "://127.0.0.1:" + std::to_string(port);
        result = m_pServer->StartService(url.c_str(), &m_Streaming);
        if (result == VEMO_OK) {
            m_Port = m_pImpl->GetPort();
            ASSERT_EQ(m_Port, port);
            return;
        }
    }
    FAIL() << "StartService " << result;
}

std::unique_ptr<UdpTestClient> TarnServerTest::HelloClient(const std::string& options) {
    auto pClient = std::make_unique<UdpTestClient>(m_Port);
    pClient->Send(0, DirectHello(3, 1, 65507, options));
    EXPECT_TRUE(pClient->ReceiveOpcode(kHello));
    return pClient;
}
