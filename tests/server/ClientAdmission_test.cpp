#include <gtest/gtest.h>

#include "SessionFakes.h"
#include "TarnProtocol.h"
#include "TarnServer.h"

namespace servertest {
namespace {

class ClientAdmissionTest : public SessionServerTest {
protected:
    void Initialize() { ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK); }
};

TEST_F(ClientAdmissionTest, DiscoveryIsRefusedUntilInitializedAndWhenFull) {
    auto pProbe = NewSession("10.0.0.9");
    EXPECT_EQ(m_pImpl->OnDiscoveryRequest(pProbe.GetPtr()), tarn::TARN_SERVER_DISCOVERY_REFUSED);
    Initialize();
    EXPECT_EQ(m_pImpl->OnDiscoveryRequest(pProbe.GetPtr()), VEMO_OK);
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    EXPECT_EQ(m_pImpl->OnDiscoveryRequest(pProbe.GetPtr()), tarn::TARN_SERVER_DISCOVERY_REFUSED);
}

TEST_F(ClientAdmissionTest, DiscoveryHelloIsAskedAsDiscoveryAndNeverConnects) {
    Initialize();
    auto pProbe = NewSession("10.0.0.9");
    ASSERT_EQ(m_pImpl->OnDiscoveryRequest(pProbe.GetPtr()), VEMO_OK);
    EXPECT_TRUE(m_pImpl->AuthorizeConnecitonFromDevice(pProbe.GetPtr(), "headset-1"));
    EXPECT_EQ(m_Callback.askedDiscovery.load(), 1);
    EXPECT_EQ(m_Callback.connected.load(), 0);
    EXPECT_FALSE(vemo::GetPropertyString(m_pServer.GetPtr(), L"IsConnected") == "true");
}

TEST_F(ClientAdmissionTest, ConnectionsAreRefusedWhileStoppingAndWhenFull) {
    Initialize();
    auto pFirst = NewSession("10.0.0.2");
    auto pSecond = NewSession("10.0.0.3");
    ASSERT_TRUE(Admit(pFirst.GetPtr()));
    EXPECT_NE(m_pImpl->OnClientConnected(pSecond.GetPtr()), VEMO_OK);
    EXPECT_EQ(m_pImpl->UserCount(), 1u);
    m_pServer->Stop();
    auto pLate = NewSession("10.0.0.4");
    EXPECT_NE(m_pImpl->OnClientConnected(pLate.GetPtr()), VEMO_OK);
    EXPECT_FALSE(m_pImpl->AuthorizeConnecitonFromDevice(pLate.GetPtr(), "headset-2"));
    // Initialized again (the provider's Init after its Cleanup), it admits again.
    Initialize();
    auto pAgain = NewSession("10.0.0.5");
    EXPECT_TRUE(Admit(pAgain.GetPtr()));
}

TEST_F(ClientAdmissionTest, RefusedDeviceGetsNoConnectionStepAndFreesItsPlaceAtOnce) {
    Initialize();
    m_pServer->SetProperty(L"HeadsetType", vemo::VemoScopedVariant("previous"));
    m_Callback.accept = false;
    auto pSession = NewSession("10.0.0.2", "new-headset");
    ASSERT_EQ(m_pImpl->OnClientConnected(pSession.GetPtr()), VEMO_OK);
    EXPECT_FALSE(m_pImpl->AuthorizeConnecitonFromDevice(pSession.GetPtr(), "headset-1"));
    // The pairing rule saw the connecting headset's type; refused, it is undone.
    EXPECT_EQ(m_Callback.sawHeadsetType, "new-headset");
    EXPECT_EQ(vemo::GetPropertyString(m_pServer.GetPtr(), L"HeadsetType"), "previous");
    EXPECT_EQ(m_Callback.connected.load(), 0);
    EXPECT_EQ(m_pImpl->UserCount(), 0u);
    EXPECT_EQ(pSession->TerminateCount(), 1);
    EXPECT_EQ(m_Callback.disconnected.load(), 0);
    // Its START goes nowhere.
    pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_START, R"({"VideoCodec":"avc"})"));
    EXPECT_TRUE(SentOn(pSession.GetPtr(), tarn::CHANNEL_SERVICE).empty());
    // Its place is free for the next headset.
    m_Callback.accept = true;
    auto pNext = NewSession("10.0.0.3");
    EXPECT_TRUE(Admit(pNext.GetPtr()));
}

TEST_F(ClientAdmissionTest, CallbacksAreAskedInOrderUntilOneAccepts) {
    Initialize();
    AdmissionCallback refusing;
    refusing.accept = false;
    AdmissionCallback last;
    m_pServer->RemoveCallback(&m_Callback);
    m_pServer->AddCallback(&refusing);
    m_pServer->AddCallback(&m_Callback);
    m_pServer->AddCallback(&last);
    auto pSession = NewSession("10.0.0.2");
    EXPECT_TRUE(Admit(pSession.GetPtr()));
    EXPECT_EQ(refusing.asked.load(), 1);
    EXPECT_EQ(m_Callback.asked.load(), 1);
    EXPECT_EQ(last.asked.load(), 0);
    // Every callback hears of the connection.
    EXPECT_EQ(refusing.connected.load() + m_Callback.connected.load() + last.connected.load(), 3);
    m_pServer->RemoveCallback(&refusing);
    m_pServer->RemoveCallback(&last);
}

TEST_F(ClientAdmissionTest, AcceptedDeviceIsConnectedWithItsStatus) {
    Initialize();
    m_Callback.status = 3;
    auto pSession = NewSession("10.0.0.2", "type-a");
    ASSERT_TRUE(Admit(pSession.GetPtr(), "uid-7"));
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    ASSERT_EQ(m_pServer->GetUser(0, &pUser), VEMO_OK);
    EXPECT_EQ(pUser->GetStatus(), 3u);
    EXPECT_STREQ(pUser->GetID(), "uid-7");
    EXPECT_STREQ(pUser->GetIPAddress(), "10.0.0.2");
    EXPECT_STREQ(pUser->GetPlatformInfo(), "Unknown");
    EXPECT_EQ(vemo::GetPropertyString(m_pServer.GetPtr(), L"HeadsetUID"), "uid-7");
    EXPECT_EQ(vemo::GetPropertyString(m_pServer.GetPtr(), L"HeadsetType"), "type-a");
    bool connected = false;
    vemo::GetProperty(m_pServer.GetPtr(), L"IsConnected", &connected);
    EXPECT_TRUE(connected);
}

TEST_F(ClientAdmissionTest, TimeOutInsideATerminateIsOneRemovalOneNotificationOneStop) {
    Initialize();
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    const int displayStops = m_Callback.displayDisconnects.load();
    // The transport's time-out: the user's shutdown terminates the session,
    // which reports back on the same thread.
    m_pImpl->OnTerminate(pSession.GetPtr(), tarn::TARN_TERMINATE_REASON_TIMEOUT);
    EXPECT_EQ(m_pImpl->UserCount(), 0u);
    EXPECT_EQ(m_Callback.disconnected.load(), 1);
    EXPECT_EQ(m_Callback.displayDisconnects.load(), displayStops + 1);
    m_pImpl->OnTerminate(pSession.GetPtr(), tarn::TARN_TERMINATE_REASON_TIMEOUT);
    EXPECT_EQ(m_Callback.disconnected.load(), 1);
    EXPECT_EQ(m_Callback.displayDisconnects.load(), displayStops + 1);
}

}  // namespace
}  // namespace servertest
