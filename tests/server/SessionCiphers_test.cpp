/*
 * Follows a session cipher from its registration under a session identifier to its use on incoming
 * messages or its expiry. The first tests drive the registry alone with a clock they set by hand.
 * The others run a server: a client that connects with a registered identifier has its messages
 * decrypted on another thread, while one with an unknown identifier is served in clear on the
 * delivering thread. Since decryption and expiry happen in the background, those tests poll for a
 * result instead of reading it at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TarnProtocol.h"
#include "ServerTestFixture.h"
#include "SessionCipherRegistry.h"
#include "TraceCapture.h"

using servertest::FakeTarnSession;
using servertest::ServerTest;
using servertest::ToyCipher;

TEST(SessionCipherRegistryTest, ReRegisteringReplacesTheCipherAndRenewsItsTime) {
    int64_t now = 100;
    // The clock reads now by reference, so assigning to it moves the registry's time without
    // sleeping.
    SessionCipherRegistry registry([&] { return now; });
    vemo::VemoInterfacePtr_T<ToyCipher> pFirst(new ToyCipher());
    vemo::VemoInterfacePtr_T<ToyCipher> pSecond(new ToyCipher());
    ASSERT_EQ(registry.Add("abc", pFirst.GetPtr()), VEMO_OK);
    now = 125;
    ASSERT_EQ(registry.Add("abc", pSecond.GetPtr()), VEMO_OK);
    EXPECT_EQ(registry.Count(), 1u);
    now = 150;  // 50 s after the first, 25 after the second
    // With the first time still in force the age would be 150 - 100 = 50, over the limit of 30,
    // and the entry would be gone.
    EXPECT_EQ(registry.ExpireStale(30), 0u);
    EXPECT_EQ(registry.Take("abc").GetPtr(), pSecond.GetPtr());
    EXPECT_EQ(registry.Count(), 0u);
    // Just the test's own reference is left, so the registry let go of the first cipher when it
    // was replaced.
    EXPECT_EQ(pFirst->QueryRefCount(), 1u);
}

TEST(SessionCipherRegistryTest, AStaleEntryExpiresOnceAndTheEmptyIdentifierNever) {
    int64_t now = 0;
    SessionCipherRegistry registry([&] { return now; });
    vemo::VemoInterfacePtr_T<ToyCipher> pCipher(new ToyCipher());
    registry.Add("old", pCipher.GetPtr());
    // Null stands for the empty identifier, while an empty string is refused on the next line.
    // Take finds the entry under the empty string.
    registry.Add(nullptr, pCipher.GetPtr());
    EXPECT_EQ(registry.Add("", pCipher.GetPtr()), VEMO_INVALID_ARG);
    TraceCapture trace;
    // One past the limit of 30, so "old" is stale now.
    now = 31;
    EXPECT_EQ(registry.ExpireStale(30), 1u);
    EXPECT_EQ(registry.ExpireStale(30), 0u);
    now = 1'000'000;
    EXPECT_EQ(registry.ExpireStale(30), 0u);
    EXPECT_EQ(trace.Count("Stale session id old has expired"), 1u);
    EXPECT_EQ(registry.Count(), 1u);
    EXPECT_TRUE(registry.Take(""));
}

TEST(SessionCipherRegistryTest, AMissingIdentifierIsTracedAndGivesNoCipher) {
    SessionCipherRegistry registry;
    TraceCapture trace;
    EXPECT_FALSE(registry.Take("nobody"));
    EXPECT_TRUE(trace.Contains("Cipher for Session ID nobody was not found in the cipher map"));
}

namespace {

// Messages may come in on the decryptor thread, hence the lock. Both vectors grow under it
// together, so entry i of one belongs to entry i of the other.
class RecordingMessages : public nerin::NerinUserMessageCallback {
public:
    void OnUserMessage(const uint8_t* pData, uint32_t size) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        messages.emplace_back(pData, pData + size);
        threads.push_back(std::this_thread::get_id());
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return messages.size();
    }
    std::mutex m_Lock;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::thread::id> threads;
};

// Polls each millisecond for up to 5 s. A timeout only returns false, so the caller has to assert
// on the result.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CipherServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        m_pServer->AddCallback(&m_Accepting);
        // A fatal failure in SetUp keeps the test body from running against a server without a
        // port.
        ASSERT_NE(InitializeOnLoopback(), 0);
    }
    // The identifier has to be on the session before it connects, because the cipher is looked up
    // by it on the way to a user. The checks are EXPECT since ASSERT cannot be used in a function
    // that returns a value.
    NerinServerImpl::UserPtr Connect(const char* sessionId) {
        m_pSession = new FakeTarnSession();
        m_pSession->SetProperty(L"NERIN_SessionID", vemo::VemoScopedVariant(sessionId));
        EXPECT_EQ(m_pImpl->OnClientConnected(m_pSession.GetPtr()), VEMO_OK);
        EXPECT_TRUE(m_pImpl->AuthorizeConnecitonFromDevice(m_pSession.GetPtr(), "headset"));
        return m_pImpl->FindUserBySession(m_pSession.GetPtr());
    }
    vemo::VemoInterfacePtr_T<FakeTarnSession> m_pSession;
    servertest::AcceptingServerCallback m_Accepting;
};

// Builds what ToyCipher::Encrypt would, with zeros in the free header bytes: "m" gives 0xC1, 0, 0,
// 0, 'n'.
std::vector<uint8_t> Encrypted(const std::string& plain) {
    std::vector<uint8_t> out = {0xC1, 0, 0, 0};
    for (char c : plain) {
        out.push_back(static_cast<uint8_t>(c + 1));
    }
    return out;
}

}  // namespace

TEST_F(CipherServerTest, MessagesOfAnEncryptedSessionAreDecryptedInOrderOnTheDecryptorThread) {
    vemo::VemoInterfacePtr_T<ToyCipher> pCipher(new ToyCipher());
    // Registered ahead of Connect; a later registration would find the session already running in
    // clear.
    ASSERT_EQ(m_pServer->AddSessionCipher("s-1", pCipher.GetPtr()), VEMO_OK);
    auto pUser = Connect("s-1");
    ASSERT_TRUE(pUser);
    RecordingMessages recorder;
    pUser->AddMessageCallback(&recorder);
    for (int i = 0; i < 50; ++i) {
        m_pSession->Deliver(tarn::CHANNEL_USER, Encrypted("m{" + std::to_string(i) + "}"), static_cast<uint16_t>(i));
    }
    // Deliver returns before the decryption is done, so the count has to be waited for. After it,
    // nothing more is on the way and the vectors can be read without the lock.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 50; }));
    for (int i = 0; i < 50; ++i) {
        const std::string expected = "m{" + std::to_string(i) + "}";
        EXPECT_EQ(recorder.messages[i], std::vector<uint8_t>(expected.begin(), expected.end()));
        EXPECT_NE(recorder.threads[i], std::this_thread::get_id());
    }
    // A cipher reporting more than it was given room for dispatches nothing.
    pCipher->extraLength = 1;
    const int before = pCipher->decrypted.load();
    m_pSession->Deliver(tarn::CHANNEL_USER, Encrypted("l{ong}"));
    ASSERT_TRUE(WaitUntil([&] { return pCipher->decrypted.load() == before + 1; }));
    // The counter waited for above rises inside Decrypt, before the server has acted on the
    // length. Stopping first keeps the next line from looking too early.
    m_pServer->Stop();
    EXPECT_EQ(recorder.Count(), 50u);
    // The recorder is a local that dies before pUser, so it has to be taken off the user first.
    pUser->RemoveMessageCallback(&recorder);
}

TEST_F(CipherServerTest, ASessionWithoutARegisteredCipherRunsInClear) {
    TraceCapture trace;
    auto pUser = Connect("unknown");
    ASSERT_TRUE(pUser);
    EXPECT_TRUE(trace.Contains("Cipher for Session ID unknown was not found"));
    RecordingMessages recorder;
    pUser->AddMessageCallback(&recorder);
    // An opcode and JSON: what passes the delivery gate in clear.
    m_pSession->Deliver(tarn::CHANNEL_USER, {'h', '{', '}'});
    // No wait here: in clear, the message is dispatched within Deliver itself, as the thread check
    // below confirms.
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.threads[0], std::this_thread::get_id());
    pUser->RemoveMessageCallback(&recorder);
}

namespace {

// Atomic because the server's monitor reads it while the test moves it on.
std::atomic<int64_t> g_Seconds{1000};

class ExpiryServerTest : public ServerTest {
protected:
    // Called by the base SetUp before the server is created, so the monitor never sees the real
    // clock.
    void Customize(NerinServerImpl::Options& options) override {
        options.secondsClock = [] { return g_Seconds.load(); };
    }
};

}  // namespace

TEST_F(ExpiryServerTest, TheMonitorExpiresAnUnclaimedCipherOnceAfterTheConnectionTimeout) {
    vemo::VemoInterfacePtr_T<ToyCipher> pCipher(new ToyCipher());
    EXPECT_EQ(m_pServer->AddSessionCipher("", pCipher.GetPtr()), VEMO_INVALID_ARG);
    ASSERT_EQ(m_pServer->AddSessionCipher("late", pCipher.GetPtr()), VEMO_OK);
    ASSERT_EQ(m_pServer->AddSessionCipher(nullptr, pCipher.GetPtr()), VEMO_OK);
    TraceCapture trace;
    g_Seconds += 31;  // "UserConnectionTimeout" is 30 s
    // From two entries to one: "late" goes and the null identifier stays. The server was not
    // initialized here, so the monitor runs from creation on.
    ASSERT_TRUE(WaitUntil([&] { return m_pImpl->GetCipherRegistry().Count() == 1; }));
    ASSERT_TRUE(trace.WaitFor("Stale session id late has expired"));
    g_Seconds += 1000;
    // That something does not happen again cannot be polled for, so the test sits out a fixed
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // two more passes
    EXPECT_EQ(trace.Count("Stale session id late has expired"), 1u);
    EXPECT_EQ(m_pImpl->GetCipherRegistry().Count(), 1u);  // the empty identifier stays
}
