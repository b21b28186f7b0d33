// A headset session from hello to stop against the streaming server with
// its real pipelines: the video pipeline on the runtime with the FFmpeg
// encoders, the audio output over a synthetic endpoint, and the headset
// test client over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "AudioPipeline.h"
#include "ClientSession.h"
#include "HeadsetClient.h"
#include "LoopbackUdpSocket.h"
#include "LossyRelay.h"
#include "NerinServerCallback.h"
#include "NerinController.h"
#include "NerinServerImpl.h"
#include "StringUtils.h"
#include "SyntheticAudioEndpointBackend.h"
#include "TarnProtocol.h"
#include "TempFolder.h"
#include "VemoFactoryHelper.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"

namespace {

using tarn::client::ClientConfig;
using tarn::client::ClientTransport;
using tarn::client::HeadsetClient;
using tarn::client::HelloOutcome;
using tarn::client::SessionCommands;

constexpr auto kBound = std::chrono::seconds(10);
// The transport's UDP session time-out (5 s) and a margin.
constexpr auto kTimeoutBound = std::chrono::seconds(15);
constexpr int32_t kEye = 64;

class AcceptingCallback : public nerin::NerinServerCallback {
public:
    void OnDisplayConnected(const char*) override {}
    void OnDisplayDisconnected(const wchar_t*) override {}
    bool OnUserConnecting(const char*, tarn::TarnSession*, bool) override { return accept.load(); }
    uint32_t OnUserConnected(const char*) override {
        ++connected;
        return 0;
    }
    void OnUserDisconnected(const char*) override { ++disconnected; }
    std::atomic<bool> accept{true};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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

class SessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_VemoFactoryHelper.Init() != VEMO_OK) {
            GTEST_SKIP() << "the runtime stand-in does not load here";
        }
        m_bHelper = true;
        m_pRuntime = std::make_unique<TestVideoRuntime>();
        m_pBackend->AddRenderEndpoint(L"speakers", L"Speakers", vemo::AudioMixFormat::Float32(48000, 2, 0x3));
        m_pBackend->SetTone(L"speakers", 1000, 0.5, 441);
        NerinServerImpl::Options options;
        options.createVideoPipeline = [this](nerin::NerinVideoCompositor** pp) {
            VideoPipeline::Options video;
            video.pComponentFactory = m_pRuntime.get();
            const VEMO_RESULT result = VideoPipeline::Create(pp, video);
            if (result == VEMO_OK) {
                (*pp)->SetProperty(L"EyeResolution", vemo::VemoScopedVariant(vemo::VemoSize{kEye, kEye}));
            }
            return result;
        };
        options.createAudioPipeline = [this](nerin::NerinAudioOutput** pp) -> VEMO_RESULT {
            tarn::AudioPipeline* pRaw = nullptr;
            const VEMO_RESULT result = tarn::AudioPipeline::Create(&pRaw);
            if (result != VEMO_OK) {
                return result;
            }
            pRaw->SetAudioEndpointBackend(m_pBackend);
            *pp = static_cast<nerin::NerinAudioOutput*>(pRaw);
            return VEMO_OK;
        };
        ASSERT_EQ(NerinServerImpl::Create(&m_pServer, options), VEMO_OK);
        m_pImpl = static_cast<NerinServerImpl*>(m_pServer.GetPtr());
        m_pServer->SetProperty(
            L"CfgPath", vemo::VemoScopedVariant(vemo::ConvertUtf8ToUtf16(m_Folder.File("settings.json")).c_str()));
        m_pServer->AddCallback(&m_Callback);
    }
    void TearDown() override {
        if (m_pServer) {
            m_pServer->Stop();
            m_pServer->RemoveCallback(&m_Callback);
        }
        m_pServer = nullptr;
        m_pRuntime.reset();
        if (m_bHelper) {
            g_VemoFactoryHelper.Terminate();
        }
    }
    uint16_t StartNetwork() {
        tarn::test::LoopbackUdpSocket probe;
        EXPECT_TRUE(probe.Open(4));
        const uint16_t port = probe.Port();
        probe.Close();
        m_pServer->SetProperty(L"BindInterface", vemo::VemoScopedVariant(L"127.0.0.1"));
        m_pServer->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{port}));
        EXPECT_EQ(m_pServer->Initialize(m_pRuntime->Context()), VEMO_OK);
        return port;
    }
    std::unique_ptr<HeadsetClient> Connect(uint16_t port,
                                           HelloOutcome::Kind expected = HelloOutcome::Kind::Accepted) {
        ClientConfig config;
        config.port = port;
        config.hello.deviceId = "headset-e2e";
        config.hello.options =
            SessionCommands::HelloOptions("Headset", "TestHeadset", "EDID-1", "", {"avc"}, {{"aac", 44100}});
        auto pClient = std::make_unique<HeadsetClient>(config);
        EXPECT_TRUE(pClient->Connect(ClientTransport::Udp));
        const HelloOutcome hello = pClient->Hello(kBound);
        EXPECT_EQ(hello.kind, expected);
        if (hello.response && expected == HelloOutcome::Kind::Accepted) {
            EXPECT_TRUE(hello.response->options.contains("VideoCodecs")) << hello.response->json.dump();
            EXPECT_EQ(hello.response->options.value("Microphone", true), false);
        }
        return pClient;
    }
    nerin::NerinVideoCompositor* Video() {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
        m_pServer->GetVideoPipeline(&pVideo);
        return pVideo.GetPtr();  // the server keeps it
    }

    bool m_bHelper = false;
    TempFolder m_Folder;
    std::unique_ptr<TestVideoRuntime> m_pRuntime;
    vemo::ManualAudioClock m_Clock{10'000'000};
    std::shared_ptr<vemo::SyntheticAudioEndpointBackend> m_pBackend =
        std::make_shared<vemo::SyntheticAudioEndpointBackend>(m_Clock);
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    NerinServerImpl* m_pImpl = nullptr;
    AcceptingCallback m_Callback;
};

TEST_F(SessionEndToEndTest, StartGetsTheInitsAndStartSensorAndUpdateAndStopReachTheServer) {
    const uint16_t port = StartNetwork();
    auto pClient = Connect(port);
    ASSERT_TRUE(WaitFor([&] { return m_Callback.connected.load() == 1; }, kBound));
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
        ASSERT_TRUE(WaitFor([&] { return poses.Sent() > 10; }, kBound));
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
        EXPECT_TRUE(WaitFor(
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
        EXPECT_TRUE(WaitFor(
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
    EXPECT_TRUE(WaitFor([&] { return m_pImpl->UserCount() == 0; }, kBound));
    // The user leaves the list before the callbacks hear of it.
    EXPECT_TRUE(WaitFor([&] { return m_Callback.disconnected.load() == 1; }, kBound));
    EXPECT_NE(Video()->GetStatus(), 0);  // the last user took the stream with it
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
    EXPECT_TRUE(WaitFor([&] { return m_pImpl->UserCount() == 0; }, kTimeoutBound));
    // The user leaves the list before the callbacks hear of it.
    EXPECT_TRUE(WaitFor([&] { return m_Callback.disconnected.load() == 1; }, kBound));
    EXPECT_TRUE(WaitFor([&] { return Video()->GetStatus() != 0; }, kBound));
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
    EXPECT_TRUE(WaitFor([&] { return !session.GetVideoInit().empty(); }, kBound));
    EXPECT_FALSE(session.GetAudioInit().empty());
}

}  // namespace
