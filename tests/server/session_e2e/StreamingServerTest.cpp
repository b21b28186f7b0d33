/*
 * Builds a streaming server around real video and audio pipelines for each test, and takes it
 * apart again. The server creates its pipelines through two factories set up here, which give them
 * the test's runtime and a synthetic audio endpoint. A test then calls StartNetwork to initialise
 * the server on a loopback port and Connect to bring a client through the hello. The remaining
 * helpers look into the video pipeline the server holds.
 */
#include "StreamingServerTest.h"

#include "AudioPipeline.h"
#include "ClientSession.h"
#include "LoopbackUdpSocket.h"
#include "StringUtils.h"
#include "VemoFactoryHelper.h"

void StreamingServerTest::SetUp() {
    if (g_VemoFactoryHelper.Init() != VEMO_OK) {
        GTEST_SKIP() << "the runtime stand-in does not load here";
    }
    // Remembered because TearDown also runs after a skipped SetUp and must terminate the helper
    // only if it was initialised.
    m_bHelper = true;
    m_pRuntime = std::make_unique<TestVideoRuntime>();
    m_pBackend->AddRenderEndpoint(L"speakers", L"Speakers", vemo::AudioMixFormat::Float32(48000, 2, 0x3));
    m_pBackend->SetTone(L"speakers", 1000, 0.5, 441);
    NerinServerImpl::Options options;
    // The factories capture the fixture and use its runtime and backend, so both must exist
    // whenever the server creates a pipeline.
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

void StreamingServerTest::TearDown() {
    if (m_pServer) {
        m_pServer->Stop();
        m_pServer->RemoveCallback(&m_Callback);
    }
    // The server goes before the runtime, since its video pipeline was built with the runtime as
    // component factory; the helper is terminated last.
    m_pServer = nullptr;
    m_pRuntime.reset();
    if (m_bHelper) {
        g_VemoFactoryHelper.Terminate();
    }
}

uint16_t StreamingServerTest::StartNetwork() {
    tarn::test::LoopbackUdpSocket probe;
    EXPECT_TRUE(probe.Open(4));
    const uint16_t port = probe.Port();
    // The probe only finds a free port. It has to be closed before Initialize, where the server
    // takes that port itself.
    probe.Close();
    m_pServer->SetProperty(L"BindInterface", vemo::VemoScopedVariant(L"127.0.0.1"));
    m_pServer->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{port}));
    EXPECT_EQ(m_pServer->Initialize(m_pRuntime->Context()), VEMO_OK);
    return port;
}

std::unique_ptr<tarn::client::HeadsetClient> StreamingServerTest::Connect(
    uint16_t port, tarn::client::HelloOutcome::Kind expected, const std::vector<std::string>& videoCodecs) {
    tarn::client::ClientConfig config;
    config.port = port;
    config.hello.deviceId = "headset-e2e";
    // An empty video list also leaves out the audio list, so such a hello names no codecs at all.
    config.hello.options = tarn::client::SessionCommands::HelloOptions(
        "Headset", "TestHeadset", "EDID-1", "", videoCodecs,
        videoCodecs.empty() ? std::vector<std::pair<std::string, int64_t>>{}
                            : std::vector<std::pair<std::string, int64_t>>{{"aac", 44100}});
    auto pClient = std::make_unique<tarn::client::HeadsetClient>(config);
    EXPECT_TRUE(pClient->Connect(tarn::client::ClientTransport::Udp));
    const tarn::client::HelloOutcome hello = pClient->Hello(kBound);
    EXPECT_EQ(hello.kind, expected);
    if (hello.response && expected == tarn::client::HelloOutcome::Kind::Accepted) {
        EXPECT_TRUE(hello.response->options.contains("VideoCodecs")) << hello.response->json.dump();
        // The default is true, so a response that lacks the option fails this check just as an
        // enabled microphone does.
        EXPECT_EQ(hello.response->options.value("Microphone", true), false);
    }
    return pClient;
}

nerin::NerinVideoCompositor* StreamingServerTest::Video() {
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    m_pServer->GetVideoPipeline(&pVideo);
    return pVideo.GetPtr();  // the server keeps it
}

bool StreamingServerTest::PipelineOffers(int32_t codec) {
    auto* pPipeline = static_cast<VideoPipeline*>(Video());
    tarn::VideoCodecRecord record;
    // Codecs are listed by index until GetCodecAt fails; a null pipeline offers none.
    for (uint32_t i = 0; pPipeline != nullptr && pPipeline->GetCodecAt(i, &record) == VEMO_OK; ++i) {
        if (record.codec == codec) {
            return true;
        }
    }
    return false;
}
