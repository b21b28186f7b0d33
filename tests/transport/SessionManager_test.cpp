#include "SessionManager.h"

#include <gtest/gtest.h>

#include "FakeSessions.h"
#include "TraceCapture.h"

namespace {

using Comm::Socket;

class SessionManagerTest : public ::testing::Test {
protected:
    vemo::VemoInterfacePtr_T<FakeDatagramSession> NewSession(SessionCalls& calls) {
        return vemo::VemoInterfacePtr_T<FakeDatagramSession>(
            new FakeDatagramSession(Socket::IPv4Address(std::string("127.0.0.1"), ++m_Port), calls));
    }

    FakeSecondsClock m_Clock;
    // Outlive the manager, which terminates what it still holds.
    SessionCalls calls;
    SessionCalls ended;
    SessionCalls idle;
    SessionCalls live;
    Comm::SessionManager m_Manager;
    uint16_t m_Port = 4000;
};

TEST_F(SessionManagerTest, IdleExactlyAtTheLimitIsKeptOneSecondMoreTimesOut) {
    TraceCapture trace;
    auto pSession = NewSession(calls);
    ASSERT_EQ(m_Manager.RegisterSession(pSession), Comm::SERVER_OK);

    m_Clock.Advance(5);
    m_Manager.CheckSessionTimeouts(5);
    EXPECT_EQ(m_Manager.GetSessionCount(), 1u);
    EXPECT_EQ(calls.timeouts, 0);

    m_Clock.Advance(1);
    m_Manager.CheckSessionTimeouts(5);
    EXPECT_EQ(m_Manager.GetSessionCount(), 0u);
    EXPECT_EQ(calls.timeouts, 1);
    EXPECT_EQ(calls.closes, 0);
    EXPECT_TRUE(trace.Contains("Info [SessionManager] Session timed out")) << trace.Log();
    // The manager's reference is gone with the session.
    EXPECT_EQ(pSession->QueryRefCount(), 1u);
}

TEST_F(SessionManagerTest, ActivityRestartsTheIdleTime) {
    auto pSession = NewSession(calls);
    ASSERT_EQ(m_Manager.RegisterSession(pSession), Comm::SERVER_OK);
    m_Clock.Advance(4);
    pSession->SetLastActivity(m_Clock.Now());
    m_Clock.Advance(4);
    m_Manager.CheckSessionTimeouts(5);
    EXPECT_EQ(m_Manager.GetSessionCount(), 1u);
}

TEST_F(SessionManagerTest, TerminatedSessionIsClosedNotTimedOut) {
    auto pEnded = NewSession(ended);
    auto pIdle = NewSession(idle);
    ASSERT_EQ(m_Manager.RegisterSession(pEnded), Comm::SERVER_OK);
    ASSERT_EQ(m_Manager.RegisterSession(pIdle), Comm::SERVER_OK);
    m_Clock.Advance(10);
    auto pLive = NewSession(live);
    ASSERT_EQ(m_Manager.RegisterSession(pLive), Comm::SERVER_OK);
    pEnded->Terminate();

    m_Manager.CheckSessionTimeouts(5);
    EXPECT_EQ(ended.closes, 1);
    EXPECT_EQ(ended.timeouts, 0);
    EXPECT_EQ(idle.timeouts, 1);
    EXPECT_EQ(idle.closes, 0);
    EXPECT_EQ(live.timeouts + live.closes, 0);
    EXPECT_EQ(m_Manager.GetSessionCount(), 1u);
}

TEST_F(SessionManagerTest, DuplicateRegistrationIsRefused) {
    TraceCapture trace;
    auto pSession = NewSession(calls);
    EXPECT_EQ(m_Manager.RegisterSession(pSession), Comm::SERVER_OK);
    EXPECT_EQ(m_Manager.RegisterSession(pSession), Comm::SERVER_ALREADY_REGISTERED);
    EXPECT_EQ(m_Manager.GetSessionCount(), 1u);
    EXPECT_EQ(pSession->QueryRefCount(), 2u);
    EXPECT_TRUE(trace.Contains("Error [SessionManager] RegisterSession - Session already registered")) << trace.Log();
}

TEST_F(SessionManagerTest, DestructionTerminatesAndReleasesEverySession) {
    SessionCalls calls;
    {
        Comm::SessionManager manager;
        ASSERT_EQ(manager.RegisterSession(NewSession(calls)), Comm::SERVER_OK);
        ASSERT_EQ(manager.RegisterSession(NewSession(calls)), Comm::SERVER_OK);
        EXPECT_EQ(calls.destroyed, 0);
    }
    EXPECT_EQ(calls.terminates, 2);
    EXPECT_EQ(calls.destroyed, 2);
}

TEST(SessionTest, PeerAddressAndDestructionMessage) {
    TraceCapture trace;
    SessionCalls calls;
    {
        vemo::VemoInterfacePtr_T<FakeDatagramSession> pSession(
            new FakeDatagramSession(Socket::IPv4Address(std::string("127.0.0.1"), 1235), calls));
        EXPECT_EQ(pSession->GetPeerAddress().ToString(), "127.0.0.1:1235");
        EXPECT_FALSE(pSession->IsTerminated());
        pSession->Terminate();
        EXPECT_TRUE(pSession->IsTerminated());
    }
    EXPECT_TRUE(trace.Contains("Debug [Comm::Session] Session destroyed")) << trace.Log();
}

TEST(SessionTest, StreamSessionTakesThePeerOfItsSocket) {
    struct FakeStreamSession : Comm::StreamServerSession, vemo::VemoInterfaceBase {
        using StreamServerSession::StreamServerSession;
        uint32_t Acquire() override { return AcquireInternal(); }
        uint32_t Release() override { return ReleaseInternal(); }
        VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }
        Comm::ServerResult OnTimeout() override { return Comm::SERVER_OK; }
        Comm::ServerResult OnClosed() override { return Comm::SERVER_OK; }
        uint32_t OnDataAvailable() override { return 0; }
    };
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pListener(new Comm::StreamSocket());
    ASSERT_EQ(pListener->Bind(Socket::IPv4Address(std::string("127.0.0.1"), 0)), 0u);
    Socket::Address local;
    ASSERT_EQ(pListener->GetLocalAddress(local), 0u);
    ASSERT_EQ(pListener->Listen(1), 0u);
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pClient(new Comm::StreamSocket());
    ASSERT_EQ(pClient->Connect(Socket::IPv4Address(local)), 0u);

    vemo::VemoInterfacePtr_T<FakeStreamSession> pSession(new FakeStreamSession(pClient));
    EXPECT_EQ(pSession->GetPeerAddress().ToString(), "127.0.0.1:" + std::to_string(local.GetPort()));
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pGot;
    ASSERT_EQ(pSession->GetSocket(&pGot), Comm::SOCKET_OK);
    EXPECT_EQ(pGot.GetPtr(), pClient.GetPtr());
    EXPECT_EQ(pClient->QueryRefCount(), 3u);
    EXPECT_EQ(pSession->GetSocket(nullptr), static_cast<uint32_t>(VEMO_INVALID_POINTER));
}

}  // namespace
