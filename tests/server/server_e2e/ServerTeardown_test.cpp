// The streaming server with the headset test client over the real network
// server. Users and streaming torn down while a client sends poses and the server
// sends to it, over the real network server with the headset test client.
// Run in the ThreadSanitizer tree this finds lock-order faults and races;
// every round is bounded, so a deadlock fails instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

#include "HeadsetClient.h"
#include "NerinTrackedDeviceCallback.h"
#include "ServerTestFixture.h"
#include "TarnProtocol.h"

using servertest::ServerTest;
using servertest::ToyCipher;
using tarn::client::ClientConfig;
using tarn::client::ClientTransport;
using tarn::client::HeadsetClient;
using tarn::client::HelloOutcome;

namespace {

constexpr auto kBound = std::chrono::seconds(5);
// Must stay well above kBound, since the client-close teardown may itself poll for that long
// before it returns.
constexpr auto kTeardownBound = std::chrono::seconds(20);
// Transport alternates every two rounds and encryption, in two of the tests, every three, so six
// rounds reach each pairing of the two.
constexpr int kRounds = 6;

std::vector<uint8_t> Message(uint8_t opcode, const std::string& json) {
    const std::string text = std::string(1, static_cast<char>(opcode)) + json;
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Puts a head pose and a left controller pose into one message. The time is the frame plus one, so
// frame 1 carries time 2 and both rise together.
std::vector<uint8_t> PoseEvent(int64_t frame) {
    const std::string pose = "{\"orient\":[0,0,0,1],\"pos\":[0,1.7,0],\"frmIdx\":" + std::to_string(frame) + "}";
    return Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT,
                   "{\"events\":[{\"id\":\"/hmd/pose\",\"data\":[{\"val\":" + pose + ",\"time\":" +
                       std::to_string(frame + 1) + "}]},{\"id\":\"/ctrlLeft/pose\",\"data\":[{\"val\":" + pose +
                       ",\"time\":" + std::to_string(frame + 1) + "}]}]}");
}

std::vector<uint8_t> ControllerCaps() {
    return Message(tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS,
                   "{\"id\":\"/ctrlLeft\",\"class\":\"ctrl\",\"desc\":\"Oculus6DoF\",\"DoF\":true,"
                   "\"inputs\":[\"/ctrlLeft/trigger\"],\"outputs\":[\"/ctrlLeft/haptic\"]}");
}

// Prepends a four-byte header and adds one to each byte, wrapping 255 to 0: 01 7B becomes C1 00 00
// 00 02 7C. Only rounds that register a ToyCipher send this form.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out = {0xC1, 0, 0, 0};
    for (uint8_t byte : plain) {
        out.push_back(static_cast<uint8_t>(byte + 1));
    }
    return out;
}

// Checks on every pose that the server lock is not held by the caller.
class LockCheckingObserver : public nerin::NerinTrackedDeviceCallback {
public:
    // Keeps a reference to a lock inside the server, so the observer must not be called once that
    // server is gone.
    explicit LockCheckingObserver(vemo::VemoCriticalSection& lock) : m_Lock(lock) {}
    void OnPoseUpdated(nerin::NerinTrackedDevice*) override {
        ++poses;
        // Violations are only counted here, on whatever thread delivers the pose; RunRound checks
        // the total at the end.
        if (m_Lock.IsHeldByCurrentThread()) {
            ++underLock;
        }
    }
    std::atomic<int> poses{0};
    std::atomic<int> underLock{0};

private:
    vemo::VemoCriticalSection& m_Lock;
};

class ServerTeardownTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Runs again for each rebuilt server, since the registration belongs to the server that
        // the base SetUp has just made.
        m_pServer->AddCallback(&m_Accepting);
    }
    servertest::AcceptingServerCallback m_Accepting;

    enum class Teardown { ServerStop, ClientClose, ServerRemovesUser };

    // Connects one client, keeps poses, video sends and property changes running on three threads,
    // then performs the teardown in the middle of that traffic. The traffic stops only after the
    // outcome is checked. A failed ASSERT leaves this function but not the caller's loop, which
    // goes on to the next round.
    void RunRound(Teardown teardown, ClientTransport transport, bool encrypted) {
        const uint16_t port = InitializeOnLoopback(1);  // UDP and TCP
        ASSERT_NE(port, 0);

        LockCheckingObserver observer(m_pImpl->GetServerLock());
        // The observer is a local, so it has to be removed again before this function returns.
        m_pVideo->AddCallback(static_cast<nerin::NerinTrackedDeviceCallback*>(&observer));
        vemo::VemoInterfacePtr_T<ToyCipher> pCipher(new ToyCipher());
        ClientConfig config;
        config.port = port;
        config.hello.deviceId = "headset";
        if (encrypted) {
            // The cipher is registered before the client says hello, because the hello names it by
            // the same id, "round".
            ASSERT_EQ(m_pServer->AddSessionCipher("round", pCipher.GetPtr()), VEMO_OK);
            config.hello.options["NERIN_SessionID"] = "round";
        }
        auto pClient = std::make_unique<HeadsetClient>(config);
        ASSERT_TRUE(pClient->Connect(transport));
        ASSERT_EQ(pClient->Hello(kBound).kind, HelloOutcome::Kind::Accepted);
        const auto wrap = [&](const std::vector<uint8_t>& plain) { return encrypted ? Encrypt(plain) : plain; };
        // Sent before the pose thread starts, so the controller is announced ahead of the first
        // pose that names it.
        pClient->Send(tarn::CHANNEL_SENSORS_IN, wrap(ControllerCaps()));

        std::atomic<bool> done{false};
        std::atomic<bool> closeClient{false};
        std::atomic<bool> clientClosed{false};
        // The client is driven from this one thread only, its close included.
        std::thread poses([&] {
            for (int64_t frame = 1; !done.load(); ++frame) {
                // Checked between sends, so the close never overlaps a Send on the same client.
                if (closeClient.load()) {
                    pClient->Close();
                    clientClosed = true;
                    return;
                }
                // Sends are expected to fail once the teardown has cut the connection; the thread
                // backs off and keeps trying until done is set.
                if (!pClient->Send(tarn::CHANNEL_SENSORS_IN, wrap(PoseEvent(frame)))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        std::thread sender([&] {  // the video send thread's part
            const std::vector<uint8_t> frame = Message(tarn::VIDEO_OP_CODE_DATA, "{}");
            // Goes on through the teardown, so SendToAll can meet users that are just being
            // removed.
            while (!done.load()) {
                m_pImpl->SendToAll(tarn::CHANNEL_VIDEO_OUT, frame.data(), static_cast<uint32_t>(frame.size()));
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        std::thread tuning([&] {  // the HTTP thread's part
            // Cycles through 1 to 100: 10 is followed by 11, and 100 by 1.
            for (int64_t value = 10; !done.load(); value = value % 100 + 1) {
                m_pServer->SetProperty(L"DGramInterval", vemo::VemoScopedVariant(value));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // True from the 21st pose on, which shows that messages travel all the way to the observer
        // before anything is torn down.
        const auto arrived = [&] { return observer.poses.load() > 20; };
        for (auto deadline = std::chrono::steady_clock::now() + kBound;
             !arrived() && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An EXPECT, because returning here would destroy threads that are still joinable and end
        // the process.
        EXPECT_TRUE(arrived());
        EXPECT_EQ(m_pImpl->UserCount(), 1u);

        // Declared outside the task so that the session stays referenced for the checks after its
        // user is removed.
        vemo::VemoInterfacePtr_T<tarn::TarnSession> pRemovedSession;
        // The async policy forces a separate thread; a deferred task would not start until someone
        // waited for it without a limit.
        auto finished = std::async(std::launch::async, [&] {
            switch (teardown) {
                case Teardown::ServerStop: m_pServer->Stop(); break;
                case Teardown::ClientClose: {
                    // The pose thread does the closing, and this task only waits for the server to
                    // notice. If the user is still there after kBound, the task ends anyway and
                    // the user count check below fails.
                    closeClient = true;
                    const auto deadline = std::chrono::steady_clock::now() + kBound;
                    while (m_pImpl->UserCount() != 0 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    break;
                }
                case Teardown::ServerRemovesUser: {
                    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
                    // Index 0 is the round's one client, as the user count check above expects.
                    if (m_pServer->GetUser(0, &pUser) == VEMO_OK) {
                        pRemovedSession = static_cast<NerinUserImpl*>(pUser.GetPtr())->GetSession();
                        m_pImpl->RemoveUserBySession(pRemovedSession.GetPtr());
                    }
                    break;
                }
            }
        });
        if (finished.wait_for(kTeardownBound) != std::future_status::ready) {
            ADD_FAILURE() << "teardown did not finish: deadlock";
            // Returning is no way out either, since the destructor of a future from std::async
            // waits for its task.
            std::abort();  // the stuck threads cannot be joined
        }
        if (teardown == Teardown::ServerRemovesUser) {
            // A UDP client that goes on sending opens a new session (and user)
            // with its next datagram; the removed one is gone for good.
            ASSERT_TRUE(pRemovedSession);
            EXPECT_TRUE(pRemovedSession->IsTerminated());
            EXPECT_FALSE(m_pImpl->FindUserBySession(pRemovedSession.GetPtr()));
        } else {
            EXPECT_EQ(m_pImpl->UserCount(), 0u);
        }
        // Set only now so that traffic covers the whole teardown. The joins must follow before the
        // locals go, as the threads hold references to them.
        done = true;
        poses.join();
        sender.join();
        tuning.join();
        // In the ServerStop rounds this is a second Stop; after a removal it also ends a user that
        // a UDP client has opened anew.
        m_pServer->Stop();
        m_pVideo->RemoveCallback(static_cast<nerin::NerinTrackedDeviceCallback*>(&observer));
        // Read after the joins and the Stop, so poses delivered during the teardown are included.
        EXPECT_EQ(observer.underLock.load(), 0);
        EXPECT_EQ(m_pVideo->terminationsUnderLock.load(), 0);
        EXPECT_EQ(m_pAudio->terminationsUnderLock.load(), 0);
        // A lower bound, because a client that reconnects after its removal can cause a further
        // termination.
        EXPECT_GE(m_pVideo->terminations.load(), 1);
        pClient.reset();
    }
};

}  // namespace

// Even rounds use UDP and odd ones TCP; rounds 2 and 5 are encrypted, one on each transport.
TEST_F(ServerTeardownTest, StoppingTheServerWhileTrafficFlowsFinishesCleanly) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            // Gtest makes the first server and takes down the last, so the loop replaces the
            // fixture only between rounds.
            TearDown();
            SetUp();
        }
        RunRound(Teardown::ServerStop, round % 2 == 0 ? ClientTransport::Udp : ClientTransport::Tcp, round % 3 == 2);
    }
}

TEST_F(ServerTeardownTest, AClientThatClosesEndsItsUserAndStreamingWhileTrafficFlows) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            TearDown();
            SetUp();
        }
        // TCP only, because closing a TCP connection is signalled to the peer while plain UDP has
        // no such signal. Odd rounds are encrypted.
        RunRound(Teardown::ClientClose, ClientTransport::Tcp, round % 2 == 1);
    }
}

TEST_F(ServerTeardownTest, TheServerEndingAUserWhoseSessionCallsBackFinishesCleanly) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            TearDown();
            SetUp();
        }
        // Rounds 1 and 4 are encrypted, the first over TCP and the second over UDP.
        RunRound(Teardown::ServerRemovesUser, round % 2 == 0 ? ClientTransport::Udp : ClientTransport::Tcp,
                 round % 3 == 1);
    }
}

TEST_F(ServerTeardownTest, AnEmptyHostnameAnnouncesTheMachinesName) {
    const uint16_t port = InitializeOnLoopback();
    ASSERT_NE(port, 0);
    tarn::client::ClientConfig config;
    config.port = port;
    tarn::client::HeadsetClient client(config);
    ASSERT_TRUE(client.Connect(tarn::client::ClientTransport::Udp));
    const tarn::client::HelloOutcome outcome = client.Hello(std::chrono::seconds(5));
    // Must hold before the response is dereferenced below.
    ASSERT_EQ(outcome.kind, tarn::client::HelloOutcome::Kind::Accepted);
    char host[256] = {};
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even if it was cut.
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    EXPECT_EQ(outcome.response->serverName, host);
}

