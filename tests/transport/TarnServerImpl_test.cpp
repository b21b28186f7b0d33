#include "TarnServerImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeStreamingServer.h"
#include "HelloCommands.h"
#include "ProfileNetwork.h"
#include "SecondsClock.h"
#include "TraceCapture.h"
#include "TarnUDPServerSessionImpl.h"
#include "UdpTestClient.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kHello = tarn::SERVICE_OP_CODE_HELLO;
constexpr uint8_t kHelloDirect = tarn::SERVICE_OP_CODE_HELLO_DIRECT;

std::string Hello(uint8_t opcode, const std::string& members) {
    return std::string(1, static_cast<char>(opcode)) + "{" + members + "}";
}

std::string DirectHello(int version, int minVersion, int maxDatagram, const std::string& options = "") {
    return Hello(kHelloDirect, "\"DeviceID\":\"hs-1\",\"MaxDatagramSize\":" + std::to_string(maxDatagram) +
                                   ",\"PlatformInfo\":\"android\",\"ProtocolMinVersion\":" + std::to_string(minVersion) +
                                   ",\"ProtocolVersion\":" + std::to_string(version) + ",\"Options\":{" + options + "}");
}

std::string Discovery(int maxDatagram) {
    return Hello(kHello, "\"DeviceID\":\"hs-1\",\"MaxDatagramSize\":" + std::to_string(maxDatagram) +
                             ",\"ProtocolVersion\":3");
}

tarn::HelloResponse ReadResponse(const UdpTestClient::Message& message) {
    tarn::HelloResponse response;
    EXPECT_TRUE(response.Parse(message.data.data(), message.data.size()));
    return response;
}

std::atomic<int64_t> g_Seconds{1'000'000};
int64_t FakeSeconds() { return g_Seconds; }

class TarnServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tarn::CreateTarnServer(&m_pServer), VEMO_OK);
        m_pImpl = static_cast<tarn::TarnServerImpl*>(m_pServer.GetPtr());
        m_pServer->SetFillOptionsCallback(&m_Streaming);
    }
    void TearDown() override {
        m_pServer->StopService();
        m_Streaming.ReleaseSessions();
        Comm::SecondsClock::SetSource(nullptr);
    }

    // Starts on a port the system just handed out (the URL parser takes no
    // port 0); another process may take it in between, so a bind failure
    // is tried again on a new one.
    void Start(const char* protocol = "udp") {
        uint32_t result = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            tarn::test::LoopbackUdpSocket probe;
            ASSERT_TRUE(probe.Open(4));
            const uint16_t port = probe.Port();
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

    // A client whose direct hello was accepted.
    std::unique_ptr<UdpTestClient> HelloClient(const std::string& options = "") {
        auto pClient = std::make_unique<UdpTestClient>(m_Port);
        pClient->Send(0, DirectHello(3, 1, 65507, options));
        EXPECT_TRUE(pClient->ReceiveOpcode(kHello));
        return pClient;
    }

    FakeStreamingServer m_Streaming;
    vemo::VemoInterfacePtr_T<tarn::TarnServer> m_pServer;
    tarn::TarnServerImpl* m_pImpl = nullptr;
    uint16_t m_Port = 0;
};

TEST_F(TarnServerTest, TheServerAnswersItsIdentitiesAndDeclaresItsSettings) {
    struct IdentityCase {
        const char* name;
        vemo::VemoGuid iid;
        bool answered;
    };
    const std::vector<IdentityCase> cases = {
        {"root", vemo::VemoInterface::IID(), true},
        {"network server", tarn::TarnServer::IID(), true},
        {"second identity", {0x27cd6fb5, 0x911d, 0x4c7c, {0x8d, 0x00, 0x9b, 0x82, 0x60, 0x3c, 0xf0, 0xf1}}, true},
        {"a session's", tarn::TarnSession::IID(), false},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* pFace = nullptr;
        const VEMO_RESULT result = m_pServer->QueryInterface(c.iid, &pFace);
        EXPECT_EQ(result, c.answered ? VEMO_OK : VEMO_NO_INTERFACE);
        if (result == VEMO_OK) {
            EXPECT_EQ(pFace, static_cast<tarn::TarnServer*>(m_pImpl));
            m_pServer->Release();
        }
    }

    bool verify = false;
    ASSERT_EQ(vemo::GetProperty(m_pServer.GetPtr(), L"VerifyFirewall", &verify), VEMO_OK);
    EXPECT_TRUE(verify);
    for (const auto& [name, value] : std::vector<std::pair<const wchar_t*, int64_t>>{
             {L"DGramInterval", 10}, {L"DGramLostMsgCountThreshold", 10}, {L"DGramDecisionThreshold", 20}}) {
        int64_t read = -1;
        ASSERT_EQ(vemo::GetProperty(m_pServer.GetPtr(), name, &read), VEMO_OK);
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(m_pServer->SetServerName(nullptr), VEMO_UNEXPECTED);
    EXPECT_EQ(m_pImpl->GetPort(), 1235);
    EXPECT_EQ(m_pImpl->GetDatagramSize(), 65507u);
}

TEST_F(TarnServerTest, TheServersTuningGoesToEachNewSession) {
    ASSERT_EQ(m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(int64_t{50})), VEMO_OK);
    ASSERT_EQ(m_pServer->SetProperty(L"DGramDecisionThreshold", vemo::VemoScopedVariant(int64_t{7})), VEMO_OK);
    Start();
    auto pClient = HelloClient();
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(m_Streaming.Connections()[0]);
    ASSERT_TRUE(pStorage);
    for (const auto& [name, value] : std::vector<std::pair<const wchar_t*, int64_t>>{
             {L"DGramInterval", 50}, {L"DGramLostMsgCountThreshold", 10}, {L"DGramDecisionThreshold", 7}}) {
        int64_t read = -1;
        ASSERT_EQ(vemo::GetProperty(pStorage.GetPtr(), name, &read), VEMO_OK);
        EXPECT_EQ(read, value);
    }
}

TEST_F(TarnServerTest, StartingTwiceGivesAlreadyRunningAndStoppingTwiceGivesNotRunning) {
    Start();
    const std::string again = "udp://127.0.0.1:" + std::to_string(m_Port + 1);
    EXPECT_EQ(m_pServer->StartService(again.c_str(), &m_Streaming), tarn::TARN_SERVER_ALREADY_RUNNING);
    EXPECT_EQ(m_pImpl->GetPort(), m_Port);
    EXPECT_EQ(m_pServer->StopService(), VEMO_OK);
    EXPECT_EQ(m_pServer->StopService(), tarn::TARN_SERVER_NOT_RUNNING);
}

TEST_F(TarnServerTest, TheDatagramSizeCannotChangeWhileRunningAndIsUsedByTheNextStart) {
    Start();
    EXPECT_EQ(m_pServer->SetDatagramSize(1472), tarn::TARN_SERVER_UDP_RUNNING);
    ASSERT_EQ(m_pServer->StopService(), VEMO_OK);
    EXPECT_EQ(m_pServer->SetDatagramSize(1472), VEMO_OK);
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, Discovery(65507));
    auto answer = client.ReceiveOpcode(kHello);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ReadResponse(*answer).DatagramSize, 1472u);
}

TEST_F(TarnServerTest, AMalformedFirstDatagramCreatesNoSession) {
    Start();
    UdpTestClient client(m_Port);
    client.SendRaw(std::vector<uint8_t>(15, 0));
    std::vector<uint8_t> wrongLength(20, 0);
    wrongLength[13] = 9;
    client.SendRaw(wrongLength);
    EXPECT_TRUE(client.Silent());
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
    const std::vector<DiscoveryCase> cases = {
        {"client smaller", 65507, 1200, 1200},
        {"server smaller", 1472, 65507, 1472},
        {"client names nothing usable", 65507, 3, 508},
    };
    for (const DiscoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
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

TEST_F(TarnServerTest, ARefusedDiscoveryGetsOneRefusalAndLeavesNoSession) {
    m_Streaming.discoveryResult = tarn::TARN_SERVER_DISCOVERY_REFUSED;
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, Discovery(65507));
    auto refusal = client.Receive();
    ASSERT_TRUE(refusal);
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

    m_Streaming.authorize = true;
    client.Send(0, Hello(tarn::SERVICE_OP_CODE_PROFILING_DOWNSTREAM, ""));
    client.Send(4, Hello(4, ""));
    EXPECT_TRUE(client.Silent());
    EXPECT_TRUE(m_Streaming.Messages().empty());
}

struct VersionCase {
    const char* name;
    int version;
    int minVersion;
    int answered;  // 0: silence
};

TEST_F(TarnServerTest, TheHelloVersionIsTheClientsCappedAtThree) {
    Start();
    const std::vector<VersionCase> cases = {
        {"newer client", 5, 1, 3},
        {"client needs more than the server has", 5, 4, 0},
        {"version 2", 2, 1, 2},
        {"version 0", 0, 0, 0},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        UdpTestClient client(m_Port);
        client.Send(0, DirectHello(c.version, c.minVersion, 65507));
        if (c.answered == 0) {
            EXPECT_TRUE(client.Silent());
            continue;
        }
        auto answer = client.ReceiveOpcode(kHello);
        ASSERT_TRUE(answer);
        EXPECT_EQ(ReadResponse(*answer).ProtocolVersion, c.answered);
    }
}

struct HelloSizeCase {
    const char* name;
    uint32_t probedSize;  // 0: no profiling run before the hello
    int clientMax;
    const char* options;
    uint32_t announced;
    uint64_t transmit;
};

TEST_F(TarnServerTest, TheHelloResponseAnnouncesTheReceiveSizeAndSetsTheTransmitSize) {
    const std::vector<HelloSizeCase> cases = {
        {"no profiling: the client's smaller size, the largest announced", 0, 1400, "", 65507, 1400},
        {"no profiling: a size leaving no room for fragments", 0, 10, "", 65507, 508},
        {"profiled: the probed size announced, the client's size used", 4096, 2048, "\"ProfileNetwork\":true", 4096,
         2048},
        {"profiling asked without a run", 0, 1472, "\"ProfileNetwork\":true", 508, 1472},
        {"a profiling option that is no flag", 0, 1400, "\"ProfileNetwork\":1", 65507, 1400},
    };
    Start();
    for (const HelloSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Streaming.ReleaseSessions();
        const size_t before = m_Streaming.Connections().size();
        UdpTestClient client(m_Port);
        if (c.probedSize != 0) {
            client.Send(0, MakeClientProbe(7, c.probedSize));
            ASSERT_TRUE(client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK));
        }
        client.Send(0, DirectHello(3, 1, c.clientMax, c.options));
        auto answer = client.ReceiveOpcode(kHello);
        ASSERT_TRUE(answer);
        const tarn::HelloResponse response = ReadResponse(*answer);
        EXPECT_EQ(response.DatagramSize, c.announced);
        EXPECT_EQ(response.MaxDatagramSize, 65507u);
        EXPECT_EQ(response.ProtocolVersion, 3);
        EXPECT_EQ(response.Port, m_Port);
        EXPECT_EQ(response.Transports, std::vector<std::string>{"UDP"});
        EXPECT_EQ(response.ChannelsSupported,
                  (std::array<bool, 9>{true, true, false, false, true, false, false, false, false}));
        EXPECT_EQ(response.Options.count("Microphone"), 1u);
        const auto connections = m_Streaming.Connections();
        ASSERT_EQ(connections.size(), before + 1);
        auto* pSession = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(connections.back());
        ASSERT_NE(pSession, nullptr);
        EXPECT_EQ(pSession->GetTransmitDatagramSize(), c.transmit);
        EXPECT_FALSE(m_Streaming.FillRequests().back().discovery);
    }
}

TEST_F(TarnServerTest, OnlyServiceCommandsPassBeforeAnAcceptedHello) {
    m_Streaming.receiverChannels = {0, 4};
    Start();
    UdpTestClient client(m_Port);
    client.SendWithId(1, 0, std::vector<uint8_t>{});
    client.SendWithId(2, 0, {3, '{', '}'});
    client.SendWithId(3, 4, {4, '{', '}'});
    const std::string hello = DirectHello(3, 1, 65507);
    client.SendWithId(4, 0, std::vector<uint8_t>(hello.begin(), hello.end()));
    ASSERT_TRUE(client.ReceiveOpcode(kHello));
    EXPECT_TRUE(m_Streaming.Messages().empty());

    client.SendWithId(5, 0, {3, '{', '}'});
    client.SendWithId(1, 4, {4, '{', '}'});
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 2; }));
    const auto messages = m_Streaming.Messages();
    EXPECT_EQ(messages[0].channel, 0);
    EXPECT_EQ(messages[1].channel, 4);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    }
    return bytes;
}

TEST_F(TarnServerTest, BeforeAnAcceptedHelloOnlyMessagesOfServiceSizeAreReassembled) {
    TraceCapture trace;
    m_Streaming.receiverChannels = {4};
    Start();
    UdpTestClient client(m_Port);
    // 16 bytes declaring 64 MiB: refused at once, nothing set aside for it.
    ASSERT_TRUE(client.SendFragment(1, 4, 64u << 20, 0, {7}));
    ASSERT_TRUE(trace.WaitFor("Invalid message received"));
    // Even a hello is refused beyond the size of one datagram...
    const std::string padded = DirectHello(3, 1, 65507, "\"Pad\":\"" + std::string(70000, 'x') + "\"");
    ASSERT_TRUE(client.SendInFragments(2, 0, Bytes(padded)));
    EXPECT_TRUE(client.Silent());
    EXPECT_EQ(trace.Count("Invalid message received"), 3u);
    // ...while one of the usual size still gets its answer.
    ASSERT_TRUE(client.SendWithId(3, 0, Bytes(DirectHello(3, 1, 65507))));
    ASSERT_TRUE(client.ReceiveOpcode(kHello));

    // Once admitted the session takes what the stream needs.
    const std::vector<uint8_t> large = Pattern(1 << 20);
    ASSERT_TRUE(client.SendInFragments(1, 4, large));
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 1; }));
    const auto messages = m_Streaming.Messages();
    EXPECT_EQ(messages[0].channel, 4);
    EXPECT_EQ(messages[0].data, large);
}

TEST_F(TarnServerTest, ARefusedPeerGetsTheRefusalAndReachesNoReceiver) {
    m_Streaming.authorize = false;
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, DirectHello(3, 1, 65507));
    auto refusal = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_CONNECTION_REFUSED);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Text(), "\x01{}");
    client.Send(4, Hello(4, ""));
    client.Send(1, Hello(6, ""));
    EXPECT_TRUE(client.Silent());
    EXPECT_TRUE(m_Streaming.Messages().empty());
}

TEST_F(TarnServerTest, HelloOptionsBecomeSessionPropertiesButNeverTheTransportsOwn) {
    Start();
    auto pClient = HelloClient(
        "\"TarnClientAddr\":\"10.9.8.7:1\",\"TarnClientOS\":\"spoofed\",\"DGramInterval\":999,\"Gain\":5,"
        "\"Codecs\":{\"AudioCodecs\":[{\"Codec\":\"opus\",\"SampleRate\":48000}],"
        "\"VideoCodecs\":[{\"Codec\":\"hevc\"},{\"Codec\":\"avc\"}]}");
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(m_Streaming.Connections()[0]);
    ASSERT_TRUE(pStorage);
    // The storage copies into the variant it is given: one fresh variant a read.
    vemo::VemoScopedVariant address, os, interval, gain;
    ASSERT_EQ(pStorage->GetProperty(L"TarnClientAddr", &address), VEMO_OK);
    EXPECT_EQ(std::string(address.stringValue), "127.0.0.1:" + std::to_string(pClient->Port()));
    ASSERT_EQ(pStorage->GetProperty(L"TarnClientOS", &os), VEMO_OK);
    EXPECT_EQ(std::string(os.stringValue), "android");
    ASSERT_EQ(pStorage->GetProperty(L"DGramInterval", &interval), VEMO_OK);
    EXPECT_EQ(interval.int64Value, 10);
    ASSERT_EQ(pStorage->GetProperty(L"Gain", &gain), VEMO_OK);
    EXPECT_EQ(gain.int64Value, 5);
    EXPECT_FALSE(pStorage->HasProperty(L"Codecs"));

    // The codec lists become the session's own.
    void* pFace = nullptr;
    ASSERT_EQ(m_Streaming.Connections()[0]->QueryInterface(tarn::kCodecsHolderIID, &pFace), VEMO_OK);
    auto* pCodecs = static_cast<tarn::ClientCodecsHolder*>(pFace);
    std::vector<std::string> video, audio;
    for (const auto& pCodec : pCodecs->m_videoCodecs) {
        video.push_back(pCodec->GetName());
    }
    for (const auto& pCodec : pCodecs->m_audioCodecs) {
        audio.push_back(pCodec->GetName());
    }
    pCodecs->Release();
    EXPECT_EQ(video, (std::vector<std::string>{"hevc", "avc"}));
    EXPECT_EQ(audio, std::vector<std::string>{"opus"});
}

TEST_F(TarnServerTest, ANewProfilingSequenceIsAcknowledgedAndStartsTheServersProbes) {
    Start();
    UdpTestClient client(m_Port);
    // A hello first lowers the transmit size; the new run starts over from the largest.
    client.Send(0, DirectHello(3, 1, 1400));
    ASSERT_TRUE(client.ReceiveOpcode(kHello));
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    auto* pSession = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(m_Streaming.Connections()[0]);
    ASSERT_NE(pSession, nullptr);
    ASSERT_EQ(pSession->GetTransmitDatagramSize(), 1400u);
    client.Send(0, MakeClientProbe(1, 1472));
    auto ack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK);
    ASSERT_TRUE(ack);
    tarn::ProfileNetworkAck read;
    ASSERT_TRUE(read.Parse(ack->data.data(), ack->data.size()));
    EXPECT_EQ(read.SeqNum, 1u);
    EXPECT_EQ(read.MaxRecDatagramSize, 1472u);

    std::vector<uint32_t> sizes;
    while (sizes.size() < 18) {
        auto probe = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_UPSTREAM);
        ASSERT_TRUE(probe);
        tarn::ProfileNetworkUpStream up;
        ASSERT_TRUE(up.Parse(probe->data.data(), probe->data.size()));
        EXPECT_EQ(up.SeqNum, 1u);
        EXPECT_EQ(probe->data.size() + 15, up.MaxDatagramSize);
        EXPECT_TRUE(up.VerifyChecksum(probe->data.data(), probe->data.size()));
        sizes.push_back(up.MaxDatagramSize);
    }
    std::vector<uint32_t> expected = {65507, 32768, 16384, 8192, 4096, 2048, 1472, 1024};
    expected.insert(expected.end(), 10, 508);
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(pSession->GetReceiveDatagramSize(), 1472u);
    EXPECT_EQ(pSession->GetTransmitDatagramSize(), 65507u);
}

struct ProbeCase {
    const char* name;
    std::vector<uint8_t> probe;
    bool acknowledged;
    uint32_t receiveSize;
};

TEST_F(TarnServerTest, ProbesOfTheSameSequenceOnlyRaiseTheReceiveSizeAndBadOnesGetNoAnswer) {
    Start();
    UdpTestClient client(m_Port);
    std::vector<uint8_t> corrupted = MakeClientProbe(2, 2048);
    corrupted[200] = 'B';
    std::vector<uint8_t> truncated = MakeClientProbe(2, 4096);
    truncated.resize(1000);
    std::vector<uint8_t> unchecked = MakeClientProbe(2, 1472);
    unchecked[unchecked.size() - 1] = unchecked[unchecked.size() - 2] = 0;
    const std::vector<ProbeCase> cases = {
        {"new sequence", MakeClientProbe(2, 1024), true, 1024},
        {"same sequence, larger", MakeClientProbe(2, 1472), true, 1472},
        {"same sequence, smaller", MakeClientProbe(2, 508), true, 1472},
        {"bad checksum", corrupted, false, 0},
        {"size beyond the bytes received", truncated, false, 0},
        {"stored 00 00 is not checked", unchecked, true, 1472},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(0, c.probe);
        auto ack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK, c.acknowledged ? 5000ms : 300ms);
        ASSERT_EQ(ack.has_value(), c.acknowledged);
        if (ack) {
            tarn::ProfileNetworkAck read;
            ASSERT_TRUE(read.Parse(ack->data.data(), ack->data.size()));
            EXPECT_EQ(read.MaxRecDatagramSize, c.receiveSize);
        }
    }
}

TEST_F(TarnServerTest, WithTcpRunningEveryProbeGetsARefusalWithTheLargestSize) {
    Start("tcp");
    UdpTestClient client(m_Port);
    std::vector<uint8_t> corrupted = MakeClientProbe(4, 2048);
    corrupted[100] = 'B';
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> probes = {
        {MakeClientProbe(3, 1472), "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":3}"},
        {MakeClientProbe(3, 4096), "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":3}"},
        {corrupted, "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":4}"},
    };
    for (const auto& [probe, answer] : probes) {
        client.Send(0, probe);
        auto nack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_NACK);
        ASSERT_TRUE(nack);
        EXPECT_EQ(nack->Text(), answer);
    }
    // No run starts: the client learns to use TCP instead.
    EXPECT_TRUE(client.Silent());
}

TEST_F(TarnServerTest, ABusyPortGivesThreeAndLeavesNothingRunning) {
    struct BusyCase {
        const char* name;
        bool tcpTaken;
    };
    for (const BusyCase& c : std::vector<BusyCase>{{"udp port taken", false}, {"tcp port taken", true}}) {
        SCOPED_TRACE(c.name);
        tarn::test::LoopbackUdpSocket udp;
        ASSERT_TRUE(udp.Open(4));
        const uint16_t port = udp.Port();
        vemo::VemoInterfacePtr_T<Comm::StreamSocket> pListener(new Comm::StreamSocket());
        if (c.tcpTaken) {
            udp.Close();
            Comm::Url url;
            ASSERT_EQ(url.Init("tcp://127.0.0.1:" + std::to_string(port), "tcp", port), Comm::URL_OK);
            ASSERT_EQ(pListener->Bind(url), Comm::SOCKET_OK);
            ASSERT_EQ(pListener->Listen(1), Comm::SOCKET_OK);
        }
        const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(m_pServer->StartService(url.c_str(), &m_Streaming), tarn::TARN_SERVER_BIND_FAILED);
        EXPECT_FALSE(m_pImpl->HasUdpServer());
        EXPECT_FALSE(m_pImpl->HasTcpServer());
        EXPECT_EQ(m_pImpl->GetConnectCallback(), nullptr);
        EXPECT_EQ(m_pServer->StopService(), tarn::TARN_SERVER_NOT_RUNNING);
        EXPECT_EQ(m_pServer->SetDatagramSize(65507), VEMO_OK);
    }
    Start("tcp");
}

TEST_F(TarnServerTest, AnIdleSessionTellsEachReceiverOnceWithTheTimeOutReason) {
    g_Seconds = 1'000'000;
    Comm::SecondsClock::SetSource(&FakeSeconds);
    m_Streaming.receiverChannels = {1, 2, 4};
    Start();
    auto pClient = HelloClient();
    g_Seconds += 6;
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return !m_Streaming.Terminations().empty(); }));
    EXPECT_TRUE(pClient->Silent(200ms));
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_TIMEOUT);
    // A later termination by the streaming server is the same end.
    terminations[0].pSession->Terminate();
    EXPECT_EQ(m_Streaming.Terminations().size(), 1u);
}

// Stamps each call it gets from a clock shared with the thread that
// switches receivers, so the test can tell afterwards which receivers were
// set around each delivery.
class StampingReceiver final : public tarn::TarnReceiverCallback {
public:
    struct Call {
        uint32_t index;
        uint64_t start;
        uint64_t end;
    };

    explicit StampingReceiver(std::atomic<uint64_t>& clock) : m_Clock(clock) {}

    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }

    VEMO_RESULT OnMessageReceived(tarn::TarnSession*, int32_t, uint16_t, const uint8_t* pData,
                                  uint32_t size) override {
        const uint64_t start = ++m_Clock;
        uint32_t index = UINT32_MAX;
        if (size == sizeof(index)) {
            std::memcpy(&index, pData, sizeof(index));
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back({index, start, ++m_Clock});
        return VEMO_OK;
    }
    void OnTerminate(tarn::TarnSession*, uint32_t) override { ++terminations; }

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls;
    }

    std::atomic<int> terminations{0};

private:
    std::atomic<uint64_t>& m_Clock;
    std::mutex m_Lock;
    std::vector<Call> m_Calls;
};

// A change of a channel's receiver, known only to have taken effect between
// its two stamps.
struct ReceiverSwitch {
    uint64_t before;
    uint64_t after;
    const tarn::TarnReceiverCallback* pReceiver;
};

// True when the receiver (null: none) may have been the channel's at some
// moment between the two stamps.
bool WasSetBetween(const std::vector<ReceiverSwitch>& switches, const tarn::TarnReceiverCallback* pReceiver,
                   uint64_t from, uint64_t to) {
    const auto startedBefore = [&](const ReceiverSwitch& s) { return s.before < to; };
    const auto replacedByThen = [&](const ReceiverSwitch& s) { return s.after <= from; };
    const size_t end = std::partition_point(switches.begin(), switches.end(), startedBefore) - switches.begin();
    const size_t firstReplacer =
        std::partition_point(switches.begin(), switches.end(), replacedByThen) - switches.begin();
    for (size_t k = firstReplacer > 0 ? firstReplacer - 1 : 0; k < end; ++k) {
        if (switches[k].pReceiver == pReceiver) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> IndexMessage(uint32_t index) {
    std::vector<uint8_t> bytes(sizeof(index));
    std::memcpy(bytes.data(), &index, sizeof(index));
    return bytes;
}

// The streaming server changes a channel's receiver from its own thread
// while the network thread delivers on that channel: a message reaches at
// most one receiver, one set around its delivery, and is dropped only while
// the channel has none. Calls run outside the map's lock, so a receiver just
// replaced may still get the one message looked up before.
TEST_F(TarnServerTest, AReceiverSwitchedOffTheNetworkThreadGetsEachMessageAtMostOnceAndOnlyWhileSet) {
    m_Streaming.receiverChannels = {4};
    Start();
    auto pClient = HelloClient();
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    tarn::TarnSession* pSession = m_Streaming.Connections()[0];

    std::atomic<uint64_t> clock{0};
    StampingReceiver a(clock);
    StampingReceiver b(clock);
    // Channel 1 has no receiver until the first switch.
    std::vector<ReceiverSwitch> switches = {{0, 0, nullptr}};
    const auto switchTo = [&](tarn::TarnReceiverCallback* pReceiver) {
        const uint64_t before = ++clock;
        pSession->SetReceiver(1, pReceiver);
        switches.push_back({before, ++clock, pReceiver});
    };
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        // Every change among the two and none.
        const std::array<tarn::TarnReceiverCallback*, 6> cycle = {&a, &b, nullptr, &b, &a, nullptr};
        for (size_t n = 0; !stop; ++n) {
            switchTo(cycle[n % cycle.size()]);
            std::this_thread::sleep_for(20us);
        }
    });

    // Batches the socket's buffer holds, each closed by a message on channel
    // 4 whose arrival says the batch was dispatched. The stream goes on until
    // both receivers got some and some were dropped, within two seconds.
    constexpr uint32_t kBatch = 50;
    constexpr uint32_t kMinMessages = 1000;
    constexpr uint32_t kMaxMessages = 30000;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    uint32_t sent = 0;
    size_t batches = 0;
    bool flowing = true;
    const auto enough = [&] {
        const size_t toA = a.Calls().size();
        const size_t toB = b.Calls().size();
        return sent >= kMinMessages && toA > 0 && toB > 0 && toA + toB < sent;
    };
    while (flowing && !enough() && sent < kMaxMessages && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t i = 0; i < kBatch && flowing; ++i) {
            flowing = pClient->Send(1, IndexMessage(sent++));
        }
        flowing = flowing && pClient->Send(4, Bytes("batch"));
        ++batches;
        flowing = flowing && m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == batches; });
    }
    stop = true;
    switcher.join();
    ASSERT_TRUE(flowing);

    // The last message goes to a set receiver once the switching stopped,
    // after every message before it.
    switchTo(&a);
    ASSERT_TRUE(pClient->Send(1, IndexMessage(sent++)));
    ASSERT_TRUE(pClient->Send(4, Bytes("batch")));
    ++batches;
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == batches; }));

    struct Delivery {
        StampingReceiver::Call call;
        const tarn::TarnReceiverCallback* pReceiver;
    };
    std::vector<Delivery> deliveries;
    for (StampingReceiver* pReceiver : {&a, &b}) {
        for (const StampingReceiver::Call& call : pReceiver->Calls()) {
            deliveries.push_back({call, pReceiver});
        }
    }
    std::sort(deliveries.begin(), deliveries.end(),
              [](const Delivery& x, const Delivery& y) { return x.call.start < y.call.start; });
    // One network thread delivers the channel's messages in order: each is
    // looked up after the previous call returned and before its own starts.
    uint32_t next = 0;
    uint64_t previousEnd = 0;
    uint32_t dropped = 0;
    std::vector<uint32_t> toUnset;
    std::vector<uint32_t> droppedWhileSet;
    for (const Delivery& d : deliveries) {
        ASSERT_GE(d.call.index, next) << "message " << d.call.index << " delivered twice or out of order";
        ASSERT_LT(d.call.index, sent);
        if (!WasSetBetween(switches, d.pReceiver, previousEnd, d.call.start)) {
            toUnset.push_back(d.call.index);
        }
        if (d.call.index > next && !WasSetBetween(switches, nullptr, previousEnd, d.call.start)) {
            droppedWhileSet.push_back(next);
        }
        dropped += d.call.index - next;
        next = d.call.index + 1;
        previousEnd = d.call.end;
    }
    EXPECT_EQ(toUnset, std::vector<uint32_t>{}) << "delivered to a receiver not set then";
    EXPECT_EQ(droppedWhileSet, std::vector<uint32_t>{}) << "dropped from here while a receiver was set";
    const size_t toA = a.Calls().size();
    const size_t toB = b.Calls().size();
    EXPECT_EQ(next, sent);
    EXPECT_EQ(toA + toB + dropped, sent);
    EXPECT_GT(toA, 0u);
    EXPECT_GT(toB, 0u);
    EXPECT_GT(dropped, 0u);

    // The end is told to the receivers set when it comes, once each: not to
    // one removed before, nor twice to one on two channels.
    pSession->SetReceiver(1, nullptr);
    pSession->SetReceiver(1, &b);
    pSession->SetReceiver(2, &b);
    pSession->Terminate();
    EXPECT_EQ(a.terminations, 0);
    EXPECT_EQ(b.terminations, 1);
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_ENDED);
    pSession->SetReceiver(1, nullptr);
    pSession->SetReceiver(2, nullptr);
}

}  // namespace

namespace {

// A TCP client of the stream framing: u32 length, channel, u16 counter, bytes.
class TcpTestClient {
public:
    explicit TcpTestClient(uint16_t port) : m_pSocket(new Comm::StreamSocket()) {
        Comm::Url url;
        url.Init("tcp://127.0.0.1:" + std::to_string(port), "tcp", port);
        m_Connected = m_pSocket->Connect(url) == Comm::SOCKET_OK;
        if (m_Connected) {
            // Reads give up after a second instead of five.
            const auto timeout = Comm::PosixSocketApi::MakeTimeout(1000);
            m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReceiveTimeout,
                                    &timeout, sizeof(timeout));
        }
    }

    bool Connected() const { return m_Connected; }
    void Close() { m_pSocket->Close(); }

    bool Send(uint8_t channel, const std::string& message) {
        std::string frame(7, '\0');
        const uint32_t size = static_cast<uint32_t>(message.size());
        frame[0] = static_cast<char>(size >> 24);
        frame[1] = static_cast<char>(size >> 16);
        frame[2] = static_cast<char>(size >> 8);
        frame[3] = static_cast<char>(size);
        frame[4] = static_cast<char>(channel);
        frame += message;
        size_t sent = 0;
        return m_pSocket->SendAll(frame.data(), frame.size(), &sent) == Comm::SOCKET_OK;
    }

    // The next frame's channel and bytes, or nothing within about a second.
    std::optional<std::pair<uint8_t, std::string>> Receive() {
        uint8_t header[7];
        size_t got = 0;
        if (m_pSocket->ReceiveAll(header, sizeof(header), &got) != Comm::SOCKET_OK) {
            return std::nullopt;
        }
        const uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                              header[3];
        std::string body(size, '\0');
        if (size > 0 && m_pSocket->ReceiveAll(body.data(), size, &got) != Comm::SOCKET_OK) {
            return std::nullopt;
        }
        return std::make_pair(header[4], body);
    }

private:
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> m_pSocket;
    bool m_Connected = false;
};

tarn::HelloResponse ReadResponse(const std::string& bytes) {
    tarn::HelloResponse response;
    EXPECT_TRUE(response.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return response;
}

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
    auto answer = tcp.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second, "\x01{}");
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
        EXPECT_TRUE(trace.WaitFor("message of 1048576 bytes refused, at most 65536"));
        EXPECT_FALSE(early.Receive());
    }
    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 65507)));
    ASSERT_TRUE(tcp.Receive());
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
    EXPECT_FALSE(m_Streaming.WaitUntil([&] { return m_Streaming.Terminations().size() > 1; }, 300ms));
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_ENDED);
}

TEST_F(TarnServerTest, SessionsAnswerTheirFacesAndNothingElse) {
    Start("tcp");
    auto pUdp = HelloClient();
    TcpTestClient tcp(m_Port);
    ASSERT_TRUE(tcp.Connected());
    ASSERT_TRUE(tcp.Send(0, DirectHello(3, 1, 65507)));
    ASSERT_TRUE(tcp.Receive());
    const auto connections = m_Streaming.Connections();
    ASSERT_EQ(connections.size(), 2u);
    struct FaceCase {
        const char* name;
        vemo::VemoGuid iid;
        bool udp;
        bool tcp;
    };
    const std::vector<FaceCase> cases = {
        {"root", vemo::VemoInterface::IID(), true, true},
        {"session", tarn::TarnSession::IID(), true, true},
        {"transport session", Comm::Session::IID(), true, true},
        {"datagram session", Comm::DatagramServerSession::IID(), true, false},
        {"stream session", Comm::StreamServerSession::IID(), false, true},
        {"values", vemo::VemoPropertyStorage::IID(), true, true},
        {"codec lists", tarn::kCodecsHolderIID, true, true},
        {"network server", tarn::TarnServer::IID(), false, false},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < connections.size(); ++i) {
            const bool expected = i == 0 ? c.udp : c.tcp;
            void* pFace = nullptr;
            const VEMO_RESULT result = connections[i]->QueryInterface(c.iid, &pFace);
            EXPECT_EQ(result, expected ? VEMO_OK : VEMO_NO_INTERFACE) << (i == 0 ? "udp" : "tcp");
            if (result == VEMO_OK) {
                connections[i]->Release();
            }
        }
    }
}

TEST_F(TarnServerTest, AStopFreesThePortForARestartWhileTheStreamingServerHoldsItsSessions) {
    const std::vector<uint8_t> message(3000, 7);
    for (const char* protocol : {"udp", "tcp"}) {
        SCOPED_TRACE(protocol);
        const bool tcp = std::string(protocol) == "tcp";
        const size_t before = m_Streaming.Connections().size();
        Start(protocol);
        auto pHeld = HelloClient();
        std::optional<TcpTestClient> heldTcp;
        if (tcp) {
            heldTcp.emplace(m_Port);
            ASSERT_TRUE(heldTcp->Connected());
            ASSERT_TRUE(heldTcp->Send(0, DirectHello(3, 1, 65507)));
            ASSERT_TRUE(heldTcp->Receive());
        }
        const auto held = m_Streaming.Connections();
        ASSERT_EQ(held.size(), before + (tcp ? 2 : 1));

        ASSERT_EQ(m_pServer->StopService(), VEMO_OK);
        const std::string url = std::string(protocol) + "://127.0.0.1:" + std::to_string(m_Port);
        ASSERT_EQ(m_pServer->StartService(url.c_str(), &m_Streaming), VEMO_OK);
        auto pNew = HelloClient();
        if (tcp) {
            TcpTestClient newTcp(m_Port);
            ASSERT_TRUE(newTcp.Connected());
            ASSERT_TRUE(newTcp.Send(0, DirectHello(3, 1, 65507)));
            EXPECT_TRUE(newTcp.Receive());
        }

        // The held UDP session's socket is closed: its send fails, and none
        // goes out through the socket that may have taken its number.
        auto* pUdp = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(held[before]);
        ASSERT_NE(pUdp, nullptr);
        EXPECT_TRUE(pUdp->SendMessage(1, message.data(), static_cast<uint32_t>(message.size())));
        EXPECT_TRUE(pHeld->Silent());

        ASSERT_EQ(m_pServer->StopService(), VEMO_OK);
        m_Streaming.ReleaseSessions();
    }
}

TEST_F(TarnServerTest, AHeldSessionSendingWhileTheServiceStopsFailsCleanlyFromThen) {
    Start();
    auto pClient = HelloClient();
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    tarn::TarnSession* pSession = m_Streaming.Connections()[0];
    std::atomic<uint32_t> sent{0};
    std::atomic<bool> failed{false};
    // The streaming server's sender, sending frames until one fails.
    std::thread sender([&] {
        const std::vector<uint8_t> frame(20000, 3);
        const auto bound = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < bound) {
            if (pSession->SendMessage(1, frame.data(), static_cast<uint32_t>(frame.size()))) {
                failed = true;
                return;
            }
            ++sent;
        }
    });
    ASSERT_TRUE(pClient->Receive());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pServer->StopService(), VEMO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    sender.join();
    EXPECT_TRUE(failed);
    EXPECT_GT(sent.load(), 0u);
    const uint8_t byte = 1;
    EXPECT_TRUE(pSession->SendMessage(1, &byte, 1));
    const std::string url = "udp://127.0.0.1:" + std::to_string(m_Port);
    EXPECT_EQ(m_pServer->StartService(url.c_str(), &m_Streaming), VEMO_OK);
}

}  // namespace

// New sessions read the tuning on the UDP thread while the host writes it:
// under ThreadSanitizer an unlocked property table shows as a race here.
TEST_F(TarnServerTest, TuningWrittenWhileSessionsOpenReachesThemWithoutARace) {
    Start();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        int64_t value = 0;
        while (!done.load()) {
            value = (value + 1) % 1000;
            m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(value));
            m_pServer->SetProperty(L"DGramDecisionThreshold", vemo::VemoScopedVariant(value));
            bool verify = false;
            vemo::GetProperty(m_pServer.GetPtr(), L"VerifyFirewall", &verify);
        }
    });
    std::vector<std::unique_ptr<UdpTestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(HelloClient());
    }
    done = true;
    writer.join();
    ASSERT_EQ(m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(int64_t{33})), VEMO_OK);
    clients.push_back(HelloClient());
    const auto connections = m_Streaming.Connections();
    ASSERT_EQ(connections.size(), 9u);
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(connections.back());
    ASSERT_TRUE(pStorage);
    int64_t read = -1;
    ASSERT_EQ(vemo::GetProperty(pStorage.GetPtr(), L"DGramInterval", &read), VEMO_OK);
    EXPECT_EQ(read, 33);
}
