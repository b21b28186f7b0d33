/*
 * Checks how the service messages start, update and stop, along with the hello options, turn into
 * calls on the pipelines and replies to the users. Each test admits fake sessions, delivers JSON
 * on the service channel and then compares the pipelines' counters, last parameters and
 * properties, or the messages recorded by the session. Delivery runs on the test's thread, so
 * results are read straight after it without waiting. Counters already stand above zero when a
 * test begins, because the server's own start has used the pipelines, so tests compare against a
 * value taken beforehand.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FakeMediaRuntime.h"
#include "SessionFakes.h"
#include "TarnProtocol.h"

namespace servertest {
namespace {

// Room for two users, as several tests need a second one while the first is still there.
class SessionControlTest : public SessionServerTest {
protected:
    void SetUp() override {
        SessionServerTest::SetUp();
        m_pServer->SetProperty(L"MaxUserCount", vemo::VemoScopedVariant(int64_t{2}));
        // Test mode: no sockets, the codec holder is there and the pipelines
        // went through the start without a client once.
        ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
        // Taken after Initialize, so a test that expects one more start compares with this plus 1.
        m_BaseInits = m_pVideo->initializations.load();
    }
    // Sends the JSON as a client's start request. By the time it returns the server has handled
    // the request or refused it.
    void Start(FakeTarnSession* pSession, const std::string& json) {
        pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_START, json));
    }
    int m_BaseInits = 0;
};

// A user waiting for a key frame gets one forced, not requested: a request
// waits out the pipeline's 5 s between key frames, with no frame for the user.
TEST_F(SessionControlTest, AUserWaitingForAKeyFrameMakesTheServerForceOne) {
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr(), "one"));
    Start(pSession.GetPtr(), R"({"VideoCodec":"avc"})");
    const nerin::NerinVideoStreamInfo info{64, 32, {0, 0, 64, 32}, false, 8};
    const uint8_t header[] = {0, 0, 0, 1, 0x67};
    m_pImpl->OnVideoExtraData(1, header, sizeof(header), nullptr, info);  // the user now waits
    // The pose carries time 2000, the same value the frame below has as "SensorPTS", so the frame
    // can be matched to a pose this user sent.
    const std::string pose =
        R"({"events":[{"id":"/hmd/pose","data":[{"val":{"frmIdx":1,"orient":[0,0,0,1],"pos":[0,1,0]},"time":2000}]}]})";
    pSession->Deliver(tarn::CHANNEL_SENSORS_IN, Bytes(tarn::SENSOR_OP_CODE_DEVICE_EVENT, pose));
    // Taken this late because the start and the stream header may have asked for key frames
    // themselves; just the requests caused by the frame matter.
    const int requested = m_pVideo->keyFrames.load();

    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pFrame;
    pFrame.Attach(fakes::FakeBuffer::Make(64));
    pFrame->SetProperty(L"SensorPTS", vemo::VemoScopedVariant(int64_t{2000}));
    // A predicted frame is of no use to a user who still waits for a key frame, and that makes the
    // server act.
    pFrame->SetProperty(L"OutputDataType", vemo::VemoScopedVariant(int64_t{1}));  // predicted
    ASSERT_EQ(m_pImpl->OnVideoFrame(1, pFrame.GetPtr()), VEMO_OK);
    EXPECT_EQ(m_pVideo->forcedKeyFrames.load(), 1);
    // Unchanged, so the forced key frame took the place of a request and did not come on top of
    // one.
    EXPECT_EQ(m_pVideo->keyFrames.load(), requested);
}

TEST_F(SessionControlTest, TestModeStartInitializesThePipelinesOnce) {
    // Pins the baseline the other tests build on: one initialization by the server itself, before
    // any client.
    EXPECT_EQ(m_BaseInits, 1);
    EXPECT_EQ(m_pAudio->initializations.load(), 1);
}

TEST_F(SessionControlTest, StartWithoutCodecListsTakesTheRequestedVideoCodecAndAac44100) {
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    // The codec name is upper case here and comes back as "hevc" in the reply, so its case does
    // not matter. It reaches the pipeline as codec 2.
    Start(pSession.GetPtr(), R"({"DisplayWidth":640,"DisplayHeight":320,"VideoCodec":"HEVC","VideoInitAck":true})");
    EXPECT_EQ(m_pVideo->initializations.load(), m_BaseInits + 1);
    EXPECT_EQ(m_pVideo->lastParams.codec, 2);
    EXPECT_EQ(m_pVideo->lastParams.width, 640);
    EXPECT_EQ(m_pVideo->lastParams.height, 320);
    // The request names no audio codec, so the values here are the server's fallback.
    EXPECT_EQ(m_pAudio->lastRequest.codec, 1);
    EXPECT_EQ(m_pAudio->lastRequest.sampleRate, 44100);
    EXPECT_TRUE(m_pVideo->streaming.load());
    // The agreed codecs go to the users after the start.
    EXPECT_TRUE(SawText(pSession.GetPtr(), tarn::CHANNEL_SERVICE, "\"hevc\""));
}

TEST_F(SessionControlTest, FrameRateAndBitrateOfStartReachThePipeline) {
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    // The size is small and valid on purpose, so only the frame rate and bit rate are under test.
    Start(pSession.GetPtr(), R"({"DisplayWidth":64,"DisplayHeight":64,"FrameRate":90,"Bitrate":80000000})");
    EXPECT_FLOAT_EQ(m_pVideo->Float(L"FrameRate"), 90.0f);
    // The current rate follows the configured one at the start, with no step in between.
    EXPECT_FLOAT_EQ(m_pVideo->Float(L"CurFrameRate"), 90.0f);
    // Above the pipeline's bit rate: that one stays, the maximum rises.
    EXPECT_EQ(m_pVideo->Int(L"VideoBitrate"), 50000000);
    EXPECT_EQ(m_pVideo->Int(L"MaxVideoBitrate"), 80000000);
}

TEST_F(SessionControlTest, OutOfRangeStartIsRefusedAndNeverReachesAPipeline) {
    // One offending value per request, with the other members valid or absent, so each refusal can
    // be put down to a single cause. The last one lacks its closing brace.
    const char* requests[] = {
        R"({"DisplayWidth":100000,"DisplayHeight":64})",
        R"({"DisplayWidth":64,"DisplayHeight":-5})",
        R"({"FrameRate":-30})",
        R"({"FrameRate":1e30})",
        R"({"Bitrate":-1})",
        R"({"DisplayWidth":64)",  // not JSON
    };
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    // All requests go through the same session: a refusal neither ends it nor leaves anything
    // behind that the next row would see.
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        Start(pSession.GetPtr(), request);
        EXPECT_EQ(m_pVideo->initializations.load(), m_BaseInits);
        // 75 is the rate the pipeline had before, so a bad request has not been applied in part.
        EXPECT_FLOAT_EQ(m_pVideo->Float(L"FrameRate"), 75.0f);
        // The codec reply follows a successful start, so its absence shows that the refusal came
        // first.
        EXPECT_FALSE(SawText(pSession.GetPtr(), tarn::CHANNEL_SERVICE, "VideoCodecs"));
    }
}

TEST_F(SessionControlTest, SecondUserWithTheSameCodecsOnlyGetsTheStoredInitsAndStartSensor) {
    auto pFirst = NewSession("10.0.0.2");
    auto pSecond = NewSession("10.0.0.3");
    ASSERT_TRUE(Admit(pFirst.GetPtr(), "one"));
    ASSERT_TRUE(Admit(pSecond.GetPtr(), "two"));
    Start(pFirst.GetPtr(), R"({"VideoCodec":"avc","VideoInitAck":true})");
    const nerin::NerinVideoStreamInfo info{64, 32, {0, 0, 64, 32}, false, 8};
    const uint8_t header[] = {0, 0, 0, 1, 0x67};
    // The headers arrive after the first user's start and before the second's, so the second can
    // get them just from what the server has stored.
    m_pImpl->OnVideoExtraData(1, header, sizeof(header), nullptr, info);
    m_pImpl->OnAudioExtraData(86018, 8, 44100, 2, 3, nullptr);
    // Counts after the first start, so that any difference below comes from the second user.
    const int videoInits = m_pVideo->initializations.load();
    const int audioInits = m_pAudio->initializations.load();
    const int terminations = m_pVideo->terminations.load();

    Start(pSecond.GetPtr(), R"({"VideoCodec":"avc","VideoInitAck":true})");
    // The codecs are the same, so a restart would only interrupt the first user's stream.
    EXPECT_EQ(m_pVideo->initializations.load(), videoInits);
    EXPECT_EQ(m_pAudio->initializations.load(), audioInits);
    EXPECT_EQ(m_pVideo->terminations.load(), terminations);
    const auto video = SentOn(pSecond.GetPtr(), tarn::CHANNEL_VIDEO_OUT);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.back()[0], tarn::VIDEO_OP_CODE_INIT);
    // Compares the last 5 bytes, the header passed in above. What lies between the opcode and the
    // header is left unchecked.
    EXPECT_EQ(std::vector<uint8_t>(video.back().end() - sizeof(header), video.back().end()),
              std::vector<uint8_t>(header, header + sizeof(header)));
    EXPECT_TRUE(SawText(pSecond.GetPtr(), tarn::CHANNEL_SERVICE, "StartSensor"));
    // The stored audio header reached the second user too, though audio was not initialized again.
    EXPECT_FALSE(SentOn(pSecond.GetPtr(), tarn::CHANNEL_AUDIO_OUT).empty());
}

TEST_F(SessionControlTest, UpdateOutsideTheFrameRateRangeIsRefused) {
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    Start(pSession.GetPtr(), R"({"VideoCodec":"avc"})");
    // The driver's provider starts the built-in controller when a user connects.
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
    ASSERT_EQ(pQoS->Start(), VEMO_OK);
    // The controller's own ceiling is below the client's rates, and it may
    // refuse client rates at all: a rate within the pipeline's range stands.
    pQoS->SetProperty(L"QoSMaxFPS", vemo::VemoScopedVariant(60.0f));
    // 515 is 512 + 2 + 1 and 514 is 512 + 2, so the two strategies differ in the lowest bit alone.
    constexpr int64_t kDefaultStrategy = 515;
    constexpr int64_t kNoClientFrameRates = 514;
    // The order matters. The refused rows come first and expect 75, the rate the start left; each
    // accepted row then changes it, so a refused row placed last would have to expect 100.
    const struct {
        const char* json;
        int64_t strategy;
        float frameRate;
    } cases[] = {
        {R"({"FrameRate":500})", kDefaultStrategy, 75.0f},  // above "MaxFramerate" 120
        {R"({"FrameRate":5})", kDefaultStrategy, 75.0f},    // below "MinFramerate" 30
        {R"({"FrameRate":90})", kDefaultStrategy, 90.0f},
        {R"({"FrameRate":100})", kNoClientFrameRates, 100.0f},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.json);
        pQoS->SetProperty(L"QoSStrategy", vemo::VemoScopedVariant(row.strategy));
        pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_UPDATE, row.json));
        // The last row shows that the rate stands even under a strategy without the lowest bit.
        EXPECT_FLOAT_EQ(m_pVideo->Float(L"FrameRate"), row.frameRate);
    }
    // The last row left the other strategy set; the bit rate checks below want the default.
    pQoS->SetProperty(L"QoSStrategy", vemo::VemoScopedVariant(kDefaultStrategy));
    pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_UPDATE, R"({"Bitrate":20000000})"));
    EXPECT_EQ(m_pVideo->Int(L"VideoBitrate"), 20000000);
    // Below the pipeline's minimum: the minimum.
    pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_UPDATE, R"({"Bitrate":10})"));
    // A bit rate that is too low is raised to the limit, unlike a frame rate out of range, which
    // is dropped.
    EXPECT_EQ(m_pVideo->Int(L"VideoBitrate"), 1000000);
}

TEST_F(SessionControlTest, UpdateReinitializesTheVideoPipelineOnlyForANewCodecOrResolution) {
    auto pSession = NewSession("10.0.0.2");
    ASSERT_TRUE(Admit(pSession.GetPtr()));
    Start(pSession.GetPtr(), R"({"DisplayWidth":640,"DisplayHeight":320,"VideoCodec":"avc","VideoInitAck":true})");
    // Makes sure of the starting point, avc at 640 x 320 and streaming, since the first row
    // expects no change from it.
    ASSERT_EQ(m_pVideo->lastParams.codec, 1);
    ASSERT_TRUE(m_pVideo->streaming.load());
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
    ASSERT_EQ(pQoS->Start(), VEMO_OK);
    // 515 has the bit for 4 clear, so this gives 519.
    constexpr int64_t kClientResolutions = 515 | 4;  // the default with the resolution bit
    constexpr int64_t kDefaultStrategy = 515;
    // In order: each row starts from the state the rows above left.
    const struct {
        const char* json;
        int64_t strategy;
        // Whether this row should cost one terminate and one initialize.
        bool reinitialized;
        // What the pipeline was last initialized with once the row is done. Without a new
        // initialization these repeat the row before.
        int32_t codec, width, height;
    } cases[] = {
        {R"({"Codec":"avc","Resolution":[640,320]})", kClientResolutions, false, 1, 640, 320},
        {R"({"FrameRate":90,"Bitrate":20000000})", kClientResolutions, false, 1, 640, 320},
        {R"({"Codec":"hevc"})", kDefaultStrategy, true, 2, 640, 320},
        {R"({"Resolution":[320,160]})", kClientResolutions, true, 2, 320, 160},
        // The controller's strategy does not take client resolutions.
        {R"({"Resolution":[256,128]})", kDefaultStrategy, false, 2, 320, 160},
        // The server has no AV1 encoder; an unknown name is no codec.
        {R"({"Codec":"av1"})", kClientResolutions, false, 2, 320, 160},
        {R"({"Codec":"vp9"})", kClientResolutions, false, 2, 320, 160},
        {R"({"Codec":"h264","Resolution":[128,64]})", kClientResolutions, true, 1, 128, 64},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.json);
        pQoS->SetProperty(L"QoSStrategy", vemo::VemoScopedVariant(row.strategy));
        // Read again in each row, so the expected step is 0 or 1 however many rows ran before.
        const int initializations = m_pVideo->initializations.load();
        const int terminations = m_pVideo->terminations.load();
        const int audioInits = m_pAudio->initializations.load();
        pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_UPDATE, row.json));
        // The last row changes codec and resolution together and still adds just 1: both go into a
        // single restart.
        EXPECT_EQ(m_pVideo->initializations.load(), initializations + (row.reinitialized ? 1 : 0));
        // Terminate and initialize go in pairs. One without the other would leave the pipeline
        // down or start it twice.
        EXPECT_EQ(m_pVideo->terminations.load(), terminations + (row.reinitialized ? 1 : 0));
        // A video change must not interrupt the sound.
        EXPECT_EQ(m_pAudio->initializations.load(), audioInits);
        EXPECT_EQ(m_pVideo->lastParams.codec, row.codec);
        EXPECT_EQ(m_pVideo->lastParams.width, row.width);
        EXPECT_EQ(m_pVideo->lastParams.height, row.height);
        // The terminate stopped the pose manager; the stream stays on.
        EXPECT_TRUE(m_pVideo->lastParams.resume);
        EXPECT_TRUE(m_pVideo->initialized.load());
        EXPECT_TRUE(m_pVideo->streaming.load());
    }
    // Counts add up over the test, so one look after the loop covers all rows.
    EXPECT_EQ(m_pVideo->terminationsUnderLock.load(), 0);
    EXPECT_EQ(m_pVideo->initializationsUnderLock.load(), 0);
}

TEST_F(SessionControlTest, StopOfOneOfTwoUsersKeepsStreamingAndOfTheLastStopsIt) {
    auto pFirst = NewSession("10.0.0.2");
    auto pSecond = NewSession("10.0.0.3");
    ASSERT_TRUE(Admit(pFirst.GetPtr(), "one"));
    ASSERT_TRUE(Admit(pSecond.GetPtr(), "two"));
    Start(pFirst.GetPtr(), R"({"VideoCodec":"avc"})");
    // The pipeline is terminated ahead of its first initialization too.
    EXPECT_TRUE(m_pVideo->lastParams.resume);
    // Taken after the start, because that start itself terminates the pipeline once.
    const int terminations = m_pVideo->terminations.load();
    pFirst->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_STOP));
    EXPECT_EQ(m_pImpl->UserCount(), 1u);
    // The second user is still there, so the pipeline has to run on, although this user never sent
    // a start.
    EXPECT_EQ(m_pVideo->terminations.load(), terminations);
    EXPECT_EQ(m_Callback.disconnected.load(), 1);
    pSecond->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::SERVICE_OP_CODE_STOP));
    EXPECT_EQ(m_pImpl->UserCount(), 0u);
    // No user is left now, and exactly one terminate follows.
    EXPECT_EQ(m_pVideo->terminations.load(), terminations + 1);
    EXPECT_EQ(m_pVideo->terminationsUnderLock.load(), 0);
    EXPECT_EQ(m_pAudio->terminationsUnderLock.load(), 0);
    // The next start comes after a stop.
    auto pThird = NewSession("10.0.0.4");
    ASSERT_TRUE(Admit(pThird.GetPtr(), "three"));
    // A session admitted after a full stop can start the pipelines again, and gets the resume flag
    // as the first start did.
    Start(pThird.GetPtr(), R"({"VideoCodec":"avc"})");
    EXPECT_TRUE(m_pVideo->lastParams.resume);
}

TEST_F(SessionControlTest, HelloOptionsGiveTheMicrophoneOnlyToItsActiveOwner) {
    // Set before anyone is admitted, since the receiver for microphone audio is looked for right
    // after admission.
    m_pServer->SetProperty(L"Microphone", vemo::VemoScopedVariant(true));
    auto pOwner = NewSession("10.0.0.2");
    auto pOther = NewSession("10.0.0.3");
    ASSERT_TRUE(Admit(pOwner.GetPtr(), "one"));
    ASSERT_TRUE(Admit(pOther.GetPtr(), "two"));
    // The first user admitted becomes the owner. The second gets no receiver, so its microphone
    // audio would have nowhere to go.
    EXPECT_TRUE(pOwner->HasReceiver(tarn::CHANNEL_AUDIO_IN));
    EXPECT_FALSE(pOther->HasReceiver(tarn::CHANNEL_AUDIO_IN));
    // Builds a new node for each call, so members from one answer cannot show up in the next.
    const auto fill = [&](bool discovery, tarn::TarnSession* pSession) {
        vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pOptions;
        EXPECT_EQ(vemo::CreateJSONParser(&pParser), VEMO_OK);
        EXPECT_EQ(pParser->CreateNode(&pOptions), VEMO_OK);
        // The function wants the address of the smart pointer itself. Its own address operator
        // hands out the raw pointer's slot for output, as in the calls above, so std::addressof
        // goes round it.
        m_pImpl->OnFillOptions(discovery, pSession, std::addressof(pOptions));
        return pOptions->Stringify();
    };
    EXPECT_NE(fill(false, pOwner.GetPtr()).find("\"Microphone\":true"), std::string::npos);
    EXPECT_NE(fill(false, pOther.GetPtr()).find("\"Microphone\":false"), std::string::npos);
    // In a discovery answer even the owner reads false.
    EXPECT_NE(fill(true, pOwner.GetPtr()).find("\"Microphone\":false"), std::string::npos);
    const std::string options = fill(false, pOther.GetPtr());
    // The keys are looked up as text with their values, so the number format counts as well: 1.5
    // must not turn into 1.50.
    for (const char* key : {"\"KeyboardPresent\":true", "\"TouchScreenPresent\":false", "\"HorizontalFOV\":1.5",
                            "\"VerticalFOV\":1.25", "\"EncoderSize\":[1440,1440]"}) {
        // Prints the whole answer on a miss, since the key alone would not show what was sent
        // instead.
        EXPECT_NE(options.find(key), std::string::npos) << key << " in " << options;
    }
    // A fake session has no codec lists: the codec members are left out.
    EXPECT_EQ(options.find("VideoCodecs"), std::string::npos);
    EXPECT_EQ(options.find("Cipher"), std::string::npos);
}

}  // namespace
}  // namespace servertest
