// A headset session from hello to stop against the streaming server with
// its real pipelines: the video pipeline on the runtime with the FFmpeg
// encoders, the audio output over a synthetic endpoint, and the headset
// test client over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "ClientSession.h"
#include "LossyRelay.h"
#include "NerinController.h"
#include "StreamingServerTest.h"
#include "TarnProtocol.h"

// libx265 keeps some of its own allocations to the end of the process; a
// session that switches to HEVC leaves them out of the leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using tarn::client::ClientTransport;
using tarn::client::HeadsetClient;
using tarn::client::HelloOutcome;
using tarn::client::SessionCommands;

// The transport's UDP session time-out (5 s) and a margin.
constexpr auto kTimeoutBound = std::chrono::seconds(15);

// What the client received, kept per channel: the video thread's init and
// "StartSensor" and the receive thread's codecs update come in either order.
class Inbox {
public:
    explicit Inbox(HeadsetClient& client) : m_Client(client) {}
    // The first message so far (or to come) of the channel with the opcode
    // and, when given, the text; it stays in the inbox.
    std::optional<tarn::client::ReceivedMessage> Find(uint8_t channel, uint8_t opcode, const std::string& text = "") {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            for (const tarn::client::ReceivedMessage& message : m_Kept[channel]) {
                if (!message.data.empty() && message.data[0] == opcode &&
                    (text.empty() ||
                     std::string(message.data.begin(), message.data.end()).find(text) != std::string::npos)) {
                    return message;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            if (auto message = m_Client.Receive(channel, std::chrono::milliseconds(100))) {
                m_Kept[channel].push_back(std::move(*message));
            }
        }
    }

private:
    HeadsetClient& m_Client;
    std::map<uint8_t, std::vector<tarn::client::ReceivedMessage>> m_Kept;
};

class SessionEndToEndTest : public StreamingServerTest {};

TEST_F(SessionEndToEndTest, StartGetsTheInitsAndStartSensorAndUpdateAndStopReachTheServer) {
    const uint16_t port = StartNetwork();
    auto pClient = Connect(port);
    ASSERT_TRUE(WaitUntil([&] { return m_Callback.connected.load() == 1; }, kBound));
    pClient->Send(tarn::CHANNEL_SENSORS_IN, SessionCommands::DeviceCaps("/hmd", "hmd", {}));
    pClient->Send(tarn::CHANNEL_SENSORS_IN,
                  SessionCommands::DeviceCaps("/ctrlLeft", "ctrl", {"/ctrlLeft/trigger", "/ctrlLeft/a"}));
    pClient->Send(tarn::CHANNEL_SENSORS_IN,
                  SessionCommands::DeviceCaps("/ctrlRight", "ctrl", {"/ctrlRight/trigger", "/ctrlRight/a"}));
    tarn::client::StartFields start;
    start.displayWidth = 2 * kEye;
    start.displayHeight = kEye;
    start.frameRate = 60;
    start.bitrate = 4'000'000;
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Start(start)));

    Inbox inbox(*pClient);
    const auto videoInit = inbox.Find(tarn::CHANNEL_VIDEO_OUT, tarn::VIDEO_OP_CODE_INIT);
    ASSERT_TRUE(videoInit);
    const auto init = SessionCommands::ReadInit(videoInit->data);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->json.value("CodecID", ""), "avc");
    EXPECT_FALSE(init->tail.empty());  // the codec header
    EXPECT_TRUE(inbox.Find(tarn::CHANNEL_SERVICE, tarn::SERVICE_OP_CODE_MESSAGE, "StartSensor"));
    const auto audioInit = inbox.Find(tarn::CHANNEL_AUDIO_OUT, tarn::AUDIO_OP_CODE_INIT);
    ASSERT_TRUE(audioInit);
    EXPECT_EQ(SessionCommands::ReadInit(audioInit->data)->json.value("CodecID", 0), 1);
    EXPECT_TRUE(inbox.Find(tarn::CHANNEL_SERVICE, tarn::SERVICE_OP_CODE_CODECS_UPDATE));
    pClient->Send(tarn::CHANNEL_VIDEO_OUT,
                  SessionCommands::InitAck(tarn::VIDEO_OP_CODE_INIT_ACK, init->json.value("ID", int64_t{0}), true));
    pClient->Send(tarn::CHANNEL_AUDIO_OUT, SessionCommands::InitAck(tarn::AUDIO_OP_CODE_INIT_ACK, 1, true));
    {
        tarn::client::PoseStream poses(*pClient, "/hmd", std::chrono::milliseconds(5));
        ASSERT_TRUE(WaitUntil([&] { return poses.Sent() > 10; }, kBound));
        tarn::client::LatencyFields latency;
        latency.full = 20.0f;
        latency.network = 3.0f;
        latency.decoder = 4.0f;
        latency.decoderQueue = 1;
        latency.framesPerSecond = 60.0f;
        pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::StatLatency(latency));

        // The driver's provider starts the built-in controller for a user.
        vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
        ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
        ASSERT_EQ(pQoS->Start(), VEMO_OK);
        tarn::client::UpdateFields update;
        update.frameRate = 50;
        update.bitrate = 3'000'000;
        ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Update(update)));
        EXPECT_TRUE(WaitUntil(
            [&] {
                float rate = 0;
                int64_t bitrate = 0;
                vemo::GetProperty(Video(), L"FrameRate", &rate);
                vemo::GetProperty(Video(), L"VideoBitrate", &bitrate);
                return rate == 50.0f && bitrate == 3'000'000;
            },
            kBound));
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        ASSERT_EQ(m_pServer->GetUser(0, &pUser), VEMO_OK);
        // Both controllers came with their caps and take their input.
        pClient->Send(tarn::CHANNEL_SENSORS_IN, SessionCommands::Input("/ctrlLeft/trigger", 1.0, 5));
        pClient->Send(tarn::CHANNEL_SENSORS_IN, SessionCommands::Input("/ctrlRight/a", true, 6));
        EXPECT_TRUE(WaitUntil(
            [&] {
                vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
                return pUser->GetController(1, &pController) == VEMO_OK;
            },
            kBound));
        EXPECT_EQ(static_cast<NerinUserImpl*>(pUser.GetPtr())->GetAckedExtraDataId(),
                  init->json.value("ID", int64_t{0}));
        EXPECT_GT(static_cast<NerinUserImpl*>(pUser.GetPtr())->GetPoseArrivalCount(), 0u);
    }
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Stop()));
    EXPECT_TRUE(WaitUntil([&] { return m_pImpl->UserCount() == 0; }, kBound));
    // The user leaves the list before the callbacks hear of it.
    EXPECT_TRUE(WaitUntil([&] { return m_Callback.disconnected.load() == 1; }, kBound));
    // The last user takes the stream with it, after the callbacks heard of it.
    EXPECT_TRUE(WaitUntil([&] { return Video()->GetStatus() != 0; }, kBound));
    pClient->Close();
}

TEST_F(SessionEndToEndTest, AClientThatFallsSilentIsEndedByTheTimeOut) {
    const uint16_t port = StartNetwork();
    // Through a relay that is cut after the start: the server hears nothing
    // more, and no port-unreachable tells it the client went.
    tarn::test::LossyRelay relay(tarn::test::LoopbackAddress::Ipv4Loopback(port));
    ASSERT_TRUE(relay.Start());
    auto pClient = Connect(relay.Port());
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Start({})));
    ASSERT_TRUE(Inbox(*pClient).Find(tarn::CHANNEL_VIDEO_OUT, tarn::VIDEO_OP_CODE_INIT));
    tarn::test::RelayLink cut;
    cut.lossRate = 1.0;
    relay.SetLink(tarn::test::RelayDirection::ClientToServer, cut);
    relay.SetLink(tarn::test::RelayDirection::ServerToClient, cut);
    EXPECT_TRUE(WaitUntil([&] { return m_pImpl->UserCount() == 0; }, kTimeoutBound));
    // The user leaves the list before the callbacks hear of it.
    EXPECT_TRUE(WaitUntil([&] { return m_Callback.disconnected.load() == 1; }, kBound));
    EXPECT_TRUE(WaitUntil([&] { return Video()->GetStatus() != 0; }, kBound));
    pClient->Close();
    relay.Stop();
}

TEST_F(SessionEndToEndTest, ARefusedHeadsetGetsTheRefusalAndLeavesItsPlaceFree) {
    const uint16_t port = StartNetwork();
    m_Callback.accept = false;
    auto pRefused = Connect(port, HelloOutcome::Kind::Refused);
    EXPECT_EQ(m_pImpl->UserCount(), 0u);
    EXPECT_EQ(m_Callback.connected.load(), 0);
    pRefused->Close();
    m_Callback.accept = true;
    auto pClient = Connect(port);
    EXPECT_EQ(m_Callback.connected.load(), 1);
    EXPECT_EQ(m_Callback.disconnected.load(), 0);
    pClient->Close();
}

TEST_F(SessionEndToEndTest, TestModeStartsASessionWithoutSockets) {
    m_pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false));
    ASSERT_EQ(m_pServer->Initialize(m_pRuntime->Context()), VEMO_OK);
    EXPECT_EQ(m_pImpl->GetNetworkServer(), nullptr);
    int64_t initTime = 0;
    vemo::GetProperty(m_pServer.GetPtr(), L"InitTime", &initTime);
    EXPECT_GT(initTime, 0);
    SessionControl& session = m_pImpl->GetSessionControl();
    EXPECT_TRUE(WaitUntil([&] { return !session.GetVideoInit().empty(); }, kBound));
    EXPECT_FALSE(session.GetAudioInit().empty());
}

TEST_F(SessionEndToEndTest, UpdateOfResolutionOrCodecReinitializesTheStreamWithANewHeader) {
    const uint16_t port = StartNetwork();
    auto pClient = Connect(port);
    tarn::client::StartFields start;
    start.displayWidth = 2 * kEye;
    start.displayHeight = kEye;
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Start(start)));
    // The video inits in order of arrival, each after the one before.
    const auto nextInit = [&](int64_t previousId) -> std::optional<tarn::client::InitMessage> {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = pClient->Receive(tarn::CHANNEL_VIDEO_OUT, std::chrono::milliseconds(100));
            if (message && !message->data.empty() && message->data[0] == tarn::VIDEO_OP_CODE_INIT) {
                auto init = SessionCommands::ReadInit(message->data);
                if (init && init->json.value("ID", int64_t{0}) != previousId) {
                    return init;
                }
            }
        }
        return std::nullopt;
    };
    const auto first = nextInit(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->json.value("CodecID", ""), "avc");
    EXPECT_EQ(first->json.value("Width", 0), 2 * kEye);
    EXPECT_EQ(first->json.value("Height", 0), kEye);
    const int64_t firstId = first->json.value("ID", int64_t{0});
    pClient->Send(tarn::CHANNEL_VIDEO_OUT, SessionCommands::InitAck(tarn::VIDEO_OP_CODE_INIT_ACK, firstId, true));

    // The driver's provider starts the built-in controller; this one takes
    // client resolutions.
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
    ASSERT_EQ(pQoS->Start(), VEMO_OK);
    pQoS->SetProperty(L"QoSStrategy", vemo::VemoScopedVariant(int64_t{515 | 4}));
    tarn::client::UpdateFields smaller;
    smaller.resolution[0] = kEye / 2;
    smaller.resolution[1] = kEye / 2;
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Update(smaller)));
    const auto resized = nextInit(firstId);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->json.value("CodecID", ""), "avc");
    EXPECT_EQ(resized->json.value("Width", 0), kEye);  // both eyes side by side
    EXPECT_EQ(resized->json.value("Height", 0), kEye / 2);
    const int64_t resizedId = resized->json.value("ID", int64_t{0});

    tarn::client::UpdateFields hevc;
    hevc.codec = "hevc";
    hevc.resolution[0] = kEye;
    hevc.resolution[1] = kEye;
    ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, SessionCommands::Update(hevc)));
    const auto recoded = nextInit(resizedId);
    ASSERT_TRUE(recoded);
    EXPECT_EQ(recoded->json.value("CodecID", ""), "hevc");
    EXPECT_EQ(recoded->json.value("Width", 0), 2 * kEye);
    EXPECT_FALSE(recoded->tail.empty());  // the new codec's header
    const int64_t recodedId = recoded->json.value("ID", int64_t{0});
    EXPECT_NE(recodedId, resizedId);

    // The stream runs on with the new header, and the user takes it.
    EXPECT_EQ(Video()->GetStatus(), 0);
    auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(Video());
    ASSERT_TRUE(pBase);
    EXPECT_TRUE(pBase->IsStreamingEnabled());
    pClient->Send(tarn::CHANNEL_VIDEO_OUT, SessionCommands::InitAck(tarn::VIDEO_OP_CODE_INIT_ACK, recodedId, true));
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    ASSERT_EQ(m_pServer->GetUser(0, &pUser), VEMO_OK);
    EXPECT_TRUE(WaitUntil(
        [&] { return static_cast<NerinUserImpl*>(pUser.GetPtr())->GetAckedExtraDataId() == recodedId; }, kBound));
    pQoS->Stop();
    pClient->Close();
}

}  // namespace
