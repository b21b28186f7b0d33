/*
 * Runs a stream server over real loopback TCP connections and checks how it accepts, reads,
 * limits, stops and times out. The fixture builds a listener and a server on a port the system
 * picks, a ServerThread runs it, and plain StreamSocket clients connect to the recorded port. The
 * server is given fake sessions, which the tests look up by index in order of creation to see what
 * arrived. Accepting and reading go on beside the test, so results are polled with WaitUntil.
 */
#include "StreamServer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "FakeSessions.h"
#include "TraceCapture.h"

namespace {

using Comm::Socket;
using Comm::StreamSocket;
typedef vemo::VemoInterfacePtr_T<StreamSocket> StreamSocketPtr;

Socket::IPv4Address Loopback(uint16_t port) { return Socket::IPv4Address(std::string("127.0.0.1"), port); }

// As the network server opens its TCP port: reusable address, bound, listening.
StreamSocketPtr Listener(uint16_t port) {
    StreamSocketPtr pSocket(new StreamSocket());
    const int on = 1;
    // Has to come before Bind, which is when the option counts: without it, connections still
    // lingering on a port can make binding it again fail.
    EXPECT_EQ(pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReuseAddress,
                                    &on, sizeof(on)),
              0u);
    EXPECT_EQ(pSocket->Bind(Loopback(port)), 0u);
    EXPECT_EQ(pSocket->Listen(8), 0u);
    return pSocket;
}

class TestStreamServer : public RecordingServer<Comm::StreamServer, FakeStreamSession> {
public:
    using RecordingServer::RecordingServer;

protected:
    // The static_cast holds because a stream server's connections are stream sockets; returning 0
    // reports success.
    uint32_t OnCreateSession(Comm::Session** ppSession, const Socket::Address&, Socket* pSocket, const uint8_t*,
                             uint32_t) override {
        *ppSession = Make(static_cast<StreamSocket*>(pSocket));
        return 0;
    }
};

class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override { MakeServer(0, Comm::StreamServer::kMaxSessions); }

    void MakeServer(uint16_t port, size_t maxSessions) {
        // The server goes before its listener, so no reference it may hold keeps the socket open
        // when the port is needed.
        m_pServer.reset();
        m_pListener.Reset();  // frees the port first
        m_pListener = Listener(port);
        Socket::Address local;
        ASSERT_EQ(m_pListener->GetLocalAddress(local), 0u);
        // With port 0 the system chose the number, so it is read back here for Connect().
        m_Port = local.GetPort();
        m_pServer = std::make_unique<TestStreamServer>(m_pListener, 1024, maxSessions);
    }

    // Success means only that the system completed the connection at the listener. The server may
    // not have accepted it yet, so tests wait for created or Session() before relying on it.
    StreamSocketPtr Connect() {
        StreamSocketPtr pClient(new StreamSocket());
        EXPECT_EQ(pClient->Connect(Loopback(m_Port)), 0u);
        return pClient;
    }

    static void Send(StreamSocket& client, const std::string& text) {
        size_t sent = 0;
        ASSERT_EQ(client.SendAll(text.data(), text.size(), &sent), 0u);
    }

    // True when the server closed the connection (bounded wait).
    static bool ClosedByServer(StreamSocket& client) {
        const Comm::PosixSocketApi::TimeoutValue timeout = Comm::PosixSocketApi::MakeTimeout(5000);
        client.SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReceiveTimeout, &timeout,
                            sizeof(timeout));
        char byte;
        size_t received = 0;
        // The server's close can reach the client as an orderly end or as a reset, so both count;
        // a received byte gives false.
        const uint32_t result = client.Receive(&byte, 1, &received);
        return result == Comm::SOCKET_CONNECTION_CLOSED || result == Comm::SOCKET_CONNECTION_RESET;
    }

    // Declared before m_pServer, so it is destroyed after it, the same order MakeServer() keeps.
    StreamSocketPtr m_pListener;
    uint16_t m_Port = 0;
    std::unique_ptr<TestStreamServer> m_pServer;
};

TEST_F(StreamServerTest, ReadingThreadEndsWithTheLastSessionAndRestartsOnTheNextAccept) {
    TraceCapture trace;
    ServerThread running(*m_pServer);
    EXPECT_FALSE(m_pServer->IsReadingThreadRunning());

    StreamSocketPtr pFirst = Connect();
    Send(*pFirst, "one");
    // Session(0) is null until the accept, so it is tested before its text is read.
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Session(0) && m_pServer->Session(0)->Received() == "one"; }));
    EXPECT_TRUE(m_pServer->IsReadingThreadRunning());
    // The peer address the session reports must be the client's own local end, including the port
    // the system gave it on connecting.
    Socket::Address clientAddress;
    ASSERT_EQ(pFirst->GetLocalAddress(clientAddress), 0u);
    EXPECT_EQ(m_pServer->Session(0)->GetPeerAddress().ToString(),
              "127.0.0.1:" + std::to_string(clientAddress.GetPort()));

    pFirst->Close();
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).closes == 1; })) << trace.Log();
    EXPECT_TRUE(trace.Contains("Debug [StreamServer] Stream Session connection terminated")) << trace.Log();
    ASSERT_TRUE(WaitUntil([&] { return !m_pServer->IsReadingThreadRunning(); }));
    // Waited for, so it does not matter whether the line is written before or after the running
    // flag drops.
    EXPECT_TRUE(trace.WaitFor("Exit from StreamServer::ReadingThread::Run()")) << trace.Log();

    StreamSocketPtr pSecond = Connect();
    Send(*pSecond, "two");
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Session(1) && m_pServer->Session(1)->Received() == "two"; }));
    EXPECT_TRUE(m_pServer->IsReadingThreadRunning());
}

TEST_F(StreamServerTest, ConnectionAcceptedWhileOthersWaitIsReadAtOnce) {
    ServerThread running(*m_pServer);
    StreamSocketPtr pQuiet = Connect();
    // The reader must already be waiting before the second client connects; otherwise both could
    // simply be picked up together.
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->IsReadingThreadRunning(); }));
    StreamSocketPtr pTalker = Connect();
    Send(*pTalker, "now");
    // Far less than the reader's 5 s wait over the first connection alone.
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->Session(1) && m_pServer->Session(1)->Received() == "now"; },
                          std::chrono::seconds(3)));
}

TEST_F(StreamServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    TraceCapture trace;
    // Replaces the server from SetUp() before ServerThread takes a reference to it.
    MakeServer(0, 2);
    ServerThread running(*m_pServer);
    StreamSocketPtr pA = Connect();
    StreamSocketPtr pB = Connect();
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 2; }));
    // This connect still succeeds, since the system completes it before the server decides; the
    // refusal shows only as a close afterwards.
    StreamSocketPtr pC = Connect();
    EXPECT_TRUE(ClosedByServer(*pC));
    EXPECT_TRUE(trace.Contains("Error [StreamServer] Exceeded maximum number of simultaneous connections")) << trace.Log();
    EXPECT_EQ(m_pServer->created, 2);
    // The two inside are still served.
    Send(*pB, "still");
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->Session(1)->Received() == "still"; }));
}

TEST_F(StreamServerTest, StartStopPromptlyAndStartAgainOnTheSamePort) {
    TraceCapture trace;
    EXPECT_EQ(m_pServer->Shutdown(), Comm::SERVER_NOT_RUNNING);
    {
        ServerThread running(*m_pServer);
        EXPECT_EQ(m_pServer->Start(), Comm::SERVER_ALREADY_RUNNING);
        StreamSocketPtr pClient = Connect();
        Send(*pClient, "x");
        ASSERT_TRUE(WaitUntil([&] { return m_pServer->Session(0) && m_pServer->Session(0)->Received() == "x"; }));
        // Both the accept loop and the reader are in 5 s waits.
        const auto start = std::chrono::steady_clock::now();
        // Three seconds is less than one full wait, so the limit is met only if stopping wakes
        // both threads.
        EXPECT_EQ(running.Stop(), Comm::SERVER_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(m_pServer->IsReadingThreadRunning());
    }
    EXPECT_TRUE(trace.Contains("Debug [StreamServer] Exit from StreamServer::AcceptConnections()")) << trace.Log();

    // Copied first, because MakeServer() overwrites m_Port.
    const uint16_t port = m_Port;
    MakeServer(port, Comm::StreamServer::kMaxSessions);
    EXPECT_EQ(m_Port, port);
    ServerThread running(*m_pServer);
    StreamSocketPtr pClient = Connect();
    Send(*pClient, "again");
    EXPECT_TRUE(WaitUntil([&] { return m_pServer->Session(0) && m_pServer->Session(0)->Received() == "again"; }));
}

TEST_F(StreamServerTest, IdleConnectionTimesOut) {
    FakeSecondsClock clock;
    ServerThread running(*m_pServer);
    StreamSocketPtr pClient = Connect();
    // The session must exist before the clock moves, or it would start at the later time and not
    // be idle. The second client connects after the jump, so only the first is six seconds old.
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 1; }));
    clock.Advance(6);
    // Another peer's data makes the pass whose sweep drops the quiet one.
    StreamSocketPtr pOther = Connect();
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->created == 2; }));
    Send(*pOther, "tick");
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->Calls(0).timeouts == 1; }));
    EXPECT_EQ(m_pServer->Calls(1).timeouts, 0);
}

}  // namespace
