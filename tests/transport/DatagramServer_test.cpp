#include "DatagramServer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "FakeSessions.h"
#include "TraceCapture.h"

namespace {

using Comm::DatagramSocket;
using Comm::Socket;
typedef vemo::VemoInterfacePtr_T<DatagramSocket> DatagramSocketPtr;

Socket::IPv4Address Loopback(uint16_t port) { return Socket::IPv4Address(std::string("127.0.0.1"), port); }

uint16_t LocalPort(const Socket& socket) {
    Socket::Address local;
    EXPECT_EQ(socket.GetLocalAddress(local), 0u);
    return local.GetPort();
}

class TestDatagramServer : public RecordingServer<Comm::DatagramServer, FakeDatagramSession> {
public:
    using RecordingServer::RecordingServer;

    std::atomic<bool> refuse{false};

protected:
    uint32_t OnCreateSession(Comm::Session** ppSession, const Socket::Address& peer, Socket*, const uint8_t*,
                             uint32_t) override {
        *ppSession = refuse ? nullptr : Make(peer);
        return *ppSession != nullptr ? 0 : 1;
    }
};

class DatagramServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pServerSocket = new DatagramSocket();
        ASSERT_EQ(m_pServerSocket->Bind(Loopback(0)), 0u);
        m_Port = LocalPort(*m_pServerSocket);
        m_pServer = std::make_unique<TestDatagramServer>(m_pServerSocket);
    }

    DatagramSocketPtr NewClient() {
        DatagramSocketPtr pClient(new DatagramSocket());
        EXPECT_EQ(pClient->Bind(Loopback(0)), 0u);
        return pClient;
    }

    void Send(DatagramSocket& client, const std::string& text) {
        size_t sent = 0;
        ASSERT_EQ(client.SendTo(text.data(), text.size(), Loopback(m_Port), &sent), 0u);
    }

    static std::string Hello(const std::string& rest = "hello") { return std::string(1, '\0') + rest; }

    FakeSecondsClock m_Clock;
    DatagramSocketPtr m_pServerSocket;
    uint16_t m_Port = 0;
    std::unique_ptr<TestDatagramServer> m_pServer;
};

TEST_F(DatagramServerTest, HelloOpensASessionThatGetsItsDatagrams) {
    TraceCapture trace;
    ServerThread running(*m_pServer);
    DatagramSocketPtr pClient = NewClient();
    Send(*pClient, Hello("first"));
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Session(0) && m_pServer->Session(0)->Received().size() == 1; }));
    Send(*pClient, "second");
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Session(0)->Received().size() == 2; }));
    EXPECT_EQ(m_pServer->Session(0)->Received()[0], Hello("first"));
    EXPECT_EQ(m_pServer->Session(0)->Received()[1], "second");
    EXPECT_EQ(m_pServer->Session(0)->GetPeerAddress().ToString(),
              "127.0.0.1:" + std::to_string(LocalPort(*pClient)));
    EXPECT_EQ(m_pServer->created, 1);
    EXPECT_TRUE(trace.Contains("Info [Comm::DatagramServer] New session created")) << trace.Log();
    EXPECT_TRUE(trace.Contains("Info [Comm::Server] Starting server...")) << trace.Log();
}

TEST_F(DatagramServerTest, NewSenderWithoutHelloGetsNoSession) {
    TraceCapture trace;
    ServerThread running(*m_pServer);
    DatagramSocketPtr pClient = NewClient();
    Send(*pClient, "\x01not a hello");
    const std::string expected = "New session is not created for Family(IPv4), Address(127.00.00.01:" +
                                 std::to_string(LocalPort(*pClient)) +
                                 "). Didn't receive Hello Request from the client yet.";
    ASSERT_TRUE(trace.WaitFor(expected)) << trace.Log();
    EXPECT_EQ(m_pServer->created, 0);

    m_pServer->refuse = true;
    Send(*pClient, Hello());
    EXPECT_TRUE(trace.WaitFor("Error [Comm::DatagramServer] Failed to create session")) << trace.Log();
    // The loop goes on after a refused session.
    m_pServer->refuse = false;
    Send(*pClient, Hello());
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
}

TEST_F(DatagramServerTest, EleventhSenderIsRefusedUntilAPlaceFrees) {
    TraceCapture trace;
    ServerThread running(*m_pServer);
    std::vector<DatagramSocketPtr> clients;
    for (size_t i = 0; i < Comm::DatagramServer::kMaxSessions; ++i) {
        clients.push_back(NewClient());
        Send(*clients.back(), Hello());
    }
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->GetSessionCount() == 10; }));
    DatagramSocketPtr pEleventh = NewClient();
    Send(*pEleventh, Hello());
    ASSERT_TRUE(trace.WaitFor("Error [Comm::DatagramServer] Exceeded maximum number of simultaneous connections"));
    EXPECT_EQ(m_pServer->created, 10);

    // Nine stay busy; the first goes quiet for more than the time-out.
    m_Clock.Advance(3);
    for (size_t i = 1; i < clients.size(); ++i) {
        Send(*clients[i], "busy");
    }
    for (size_t i = 1; i < clients.size(); ++i) {
        ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(i).data == 2; })) << i;
    }
    m_Clock.Advance(3);
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).timeouts == 1; })) << trace.Log();
    // The sweep drops a session just after its time-out callback.
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->GetSessionCount() == 9u; })) << m_pServer->GetSessionCount();
    Send(*pEleventh, Hello());
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->created == 11; }));
    for (size_t i = 1; i < 10; ++i) {
        EXPECT_EQ(m_pServer->Calls(i).timeouts, 0) << i;
    }
}

TEST_F(DatagramServerTest, TrafficSuppressesTheIdleTick) {
    ServerThread running(*m_pServer);
    DatagramSocketPtr pClient = NewClient();
    Send(*pClient, Hello());
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    // Quiet: the waits run out and the session ticks.
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).idles >= 2; }));

    // Well inside the 120 ms wait, so that no wait runs out.
    std::atomic<bool> sending{true};
    std::atomic<int> count{0};
    std::thread sender([&] {
        while (sending) {
            Send(*pClient, "tick");
            ++count;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).data >= 4; }));
    const int before = m_pServer->Calls(0).idles;
    const int delivered = m_pServer->Calls(0).data;
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).data >= delivered + 20; }));
    EXPECT_EQ(m_pServer->Calls(0).idles, before);
    sending = false;
    sender.join();
}

TEST_F(DatagramServerTest, SessionIdleForTheWholeTimeoutGetsNoTick) {
    ServerThread running(*m_pServer);
    DatagramSocketPtr pClient = NewClient();
    Send(*pClient, Hello());
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    m_Clock.Advance(5);  // at the limit: kept, but not ticked
    const int ticks = m_pServer->Calls(0).idles;
    // Let several waits run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(m_pServer->Calls(0).idles, ticks + 1);  // one pass may have read the clock before the advance
    EXPECT_EQ(m_pServer->GetSessionCount(), 1u);
    EXPECT_EQ(m_pServer->Calls(0).timeouts, 0);
}

TEST_F(DatagramServerTest, ClosedPeerPortEndsItsSession) {
    TraceCapture trace;
    ServerThread running(*m_pServer);
    DatagramSocketPtr pClient = NewClient();
    const uint16_t clientPort = LocalPort(*pClient);
    Send(*pClient, Hello());
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    pClient->Close();

    // An error for a peer that never had a session is passed over.
    DatagramSocketPtr pStranger = NewClient();
    const uint16_t strangerPort = LocalPort(*pStranger);
    pStranger->Close();
    const uint8_t byte = 9;
    size_t sent = 0;
    ASSERT_EQ(m_pServerSocket->SendTo(&byte, 1, Loopback(strangerPort), &sent), 0u);
    ASSERT_EQ(m_pServerSocket->SendTo(&byte, 1, Loopback(clientPort), &sent), 0u);

    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).closes == 1; })) << trace.Log();
    EXPECT_EQ(m_pServer->Calls(0).terminates, 1);
    EXPECT_EQ(m_pServer->Calls(0).timeouts, 0);
    EXPECT_TRUE(trace.Contains("DatagramServer::AcceptConnections() - client disconnected")) << trace.Log();
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->GetSessionCount() == 0u; })) << m_pServer->GetSessionCount();
    EXPECT_TRUE(m_pServer->IsRunning());
}

TEST_F(DatagramServerTest, StartStopAndStartAgain) {
    TraceCapture trace;
    EXPECT_EQ(m_pServer->Shutdown(), Comm::SERVER_NOT_RUNNING);
    EXPECT_TRUE(trace.Contains("Error [Comm::Server] Server not running, cannot shutdown")) << trace.Log();
    {
        ServerThread running(*m_pServer);
        EXPECT_EQ(m_pServer->Start(), Comm::SERVER_ALREADY_RUNNING);
        EXPECT_TRUE(trace.Contains("Error [Comm::Server] Server already running, cannot restart")) << trace.Log();
        EXPECT_EQ(running.Stop(), Comm::SERVER_OK);
    }
    EXPECT_FALSE(m_pServer->IsRunning());
    EXPECT_TRUE(trace.Contains("Info [Comm::Server] Server shutdown requested")) << trace.Log();
    EXPECT_TRUE(trace.Contains("Info [Comm::Server] Server shutdown")) << trace.Log();

    // The same server again, then a new one on the same port.
    DatagramSocketPtr pClient = NewClient();
    {
        ServerThread running(*m_pServer);
        Send(*pClient, Hello());
        ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    }
    m_pServer.reset();
    m_pServerSocket->Close();
    m_pServerSocket = new DatagramSocket();
    ASSERT_EQ(m_pServerSocket->Bind(Loopback(m_Port)), 0u);
    m_pServer = std::make_unique<TestDatagramServer>(m_pServerSocket);
    ServerThread running(*m_pServer);
    Send(*pClient, Hello());
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
}

TEST_F(DatagramServerTest, SessionsAreCountedWithoutWaitingForTheLoop) {
    ServerThread running(*m_pServer);
    Send(*NewClient(), Hello());
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    // The loop spends nearly all its time waiting with the session lock held;
    // a count that needed the lock would wait out a good part of a wait each time.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(m_pServer->GetSessionCount(), 1u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(DatagramServerTest, ShutdownEndsTheLoopWithinAPass) {
    ServerThread running(*m_pServer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(running.Stop(), Comm::SERVER_OK);
    // One pass at most: far below a second even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
