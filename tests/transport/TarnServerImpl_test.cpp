/*
 * Tests the network server as its host sees it: the interfaces it answers to, its settings, and
 * starting and stopping over UDP and TCP. The fixture starts the service and opens client
 * sessions, and the fake streaming server keeps the sessions it was given, so a test can go on
 * using one after the service has stopped. Some tests run a second thread that sends or writes
 * settings while the service stops or accepts clients. Session indexes follow the order in which
 * clients said hello.
 */
#include "TarnServerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TarnServerFixture.h"
#include "TarnUDPServerSessionImpl.h"
#include "TcpTestClient.h"
#include "TraceCapture.h"

namespace {

using namespace std::chrono_literals;
using tarn::test::TcpTestClient;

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
            // The accepted identities must lead to one and the same pointer, the server's own
            // TarnServer face.
            EXPECT_EQ(pFace, static_cast<tarn::TarnServer*>(m_pImpl));
            // A successful query adds a reference, which is given back here so the count stays
            // balanced.
            m_pServer->Release();
        }
    }

    bool verify = false;
    ASSERT_EQ(vemo::GetProperty(m_pServer.GetPtr(), L"VerifyFirewall", &verify), VEMO_OK);
    EXPECT_TRUE(verify);
    for (const auto& [name, value] : std::vector<std::pair<const wchar_t*, int64_t>>{
             {L"DGramInterval", 10}, {L"DGramLostMsgCountThreshold", 10}, {L"DGramDecisionThreshold", 20}}) {
        // Starts at a value no setting has, so a read that stored nothing would show.
        int64_t read = -1;
        ASSERT_EQ(vemo::GetProperty(m_pServer.GetPtr(), name, &read), VEMO_OK);
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(m_pServer->SetServerName(nullptr), VEMO_UNEXPECTED);
    // Nothing has been started, so these are the defaults: port 1235 and the largest datagram size
    // the tests use.
    EXPECT_EQ(m_pImpl->GetPort(), 1235);
    EXPECT_EQ(m_pImpl->GetDatagramSize(), 65507u);
}

TEST_F(TarnServerTest, TheServersTuningGoesToEachNewSession) {
    // Two of the three settings are changed and DGramLostMsgCountThreshold is left alone, so the
    // session must show both the new values and the untouched default of 10.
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
    // Another port than the running one, so a refused start that still replaced the address would
    // show in GetPort().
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
    // The client offers 65507, so 1472 can only come from the size set between the two runs.
    EXPECT_EQ(ReadResponse(*answer).DatagramSize, 1472u);
}

TEST_F(TarnServerTest, ABusyPortGivesThreeAndLeavesNothingRunning) {
    struct BusyCase {
        const char* name;
        bool tcpTaken;
    };
    // A service started with a tcp URL takes the same port number for both UDP and TCP, so either
    // one being taken must fail the whole start.
    for (const BusyCase& c : std::vector<BusyCase>{{"udp port taken", false}, {"tcp port taken", true}}) {
        SCOPED_TRACE(c.name);
        tarn::test::LoopbackUdpSocket udp;
        ASSERT_TRUE(udp.Open(4));
        const uint16_t port = udp.Port();
        vemo::VemoInterfacePtr_T<Comm::StreamSocket> pListener(new Comm::StreamSocket());
        if (c.tcpTaken) {
            // The UDP socket served only to find a free number. Closing it leaves the TCP side as
            // the only one taken.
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
        // The size is refused while UDP is running, so accepting it here confirms that the failed
        // start left no UDP service behind.
        EXPECT_EQ(m_pServer->SetDatagramSize(65507), VEMO_OK);
    }
    // After both failures the same server object must still be able to start.
    Start("tcp");
}

TEST_F(TarnServerTest, SessionsAnswerTheirFacesAndNothingElse) {
    Start("tcp");
    // The UDP client says hello first and is answered before the TCP client connects, so
    // connections[0] is the UDP session and connections[1] the TCP one. The loop below picks its
    // expectation by that index.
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
                // Gives back the reference the query added, so the session is not kept alive by
                // this test.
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
        // Positions are counted from here, so the pass does not depend on whether the list was
        // empty at its start.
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
        // Called directly, because Start() would choose a new port and so would not show that the
        // old one was freed.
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
        // SendMessage() returns non-zero on failure, so this expects the send to fail.
        EXPECT_TRUE(pUdp->SendMessage(1, message.data(), static_cast<uint32_t>(message.size())));
        EXPECT_TRUE(pHeld->Silent());

        ASSERT_EQ(m_pServer->StopService(), VEMO_OK);
        // Drops the held sessions before the next protocol is tried.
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
        // Bounds the loop, so join() below returns even if no send ever fails.
        const auto bound = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < bound) {
            if (pSession->SendMessage(1, frame.data(), static_cast<uint32_t>(frame.size()))) {
                failed = true;
                return;
            }
            ++sent;
        }
    });
    // Waits until a frame has reached the client, so the stop falls while the sender is at work.
    ASSERT_TRUE(pClient->Receive());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pServer->StopService(), VEMO_OK);
    // The stop must not wait for the sender to run out its ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    sender.join();
    EXPECT_TRUE(failed);
    EXPECT_GT(sent.load(), 0u);
    const uint8_t byte = 1;
    // Failure must last: even a single byte sent after the stop is refused.
    EXPECT_TRUE(pSession->SendMessage(1, &byte, 1));
    const std::string url = "udp://127.0.0.1:" + std::to_string(m_Port);
    // The port must be free again although the test still holds the old session.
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
            // Runs from 1 to 999, then back to 0, so the table keeps changing while sessions copy
            // from it.
            value = (value + 1) % 1000;
            m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(value));
            m_pServer->SetProperty(L"DGramDecisionThreshold", vemo::VemoScopedVariant(value));
            bool verify = false;
            // Reads from this thread as well, so lookups and writes both overlap with the sessions
            // being opened.
            vemo::GetProperty(m_pServer.GetPtr(), L"VerifyFirewall", &verify);
        }
    });
    std::vector<std::unique_ptr<UdpTestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        // Clients are kept until the end, so no later one can be given the port of an earlier one
        // and be taken for it.
        clients.push_back(HelloClient());
    }
    done = true;
    // The writer must have ended before 33 is set, or it could overwrite the value before the last
    // client connects.
    writer.join();
    ASSERT_EQ(m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(int64_t{33})), VEMO_OK);
    clients.push_back(HelloClient());
    const auto connections = m_Streaming.Connections();
    // Eight opened during the writes and one after them; the last in the list is the one that must
    // have 33.
    ASSERT_EQ(connections.size(), 9u);
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(connections.back());
    ASSERT_TRUE(pStorage);
    int64_t read = -1;
    ASSERT_EQ(vemo::GetProperty(pStorage.GetPtr(), L"DGramInterval", &read), VEMO_OK);
    EXPECT_EQ(read, 33);
}
