/*
 * Tests one user object built over a fake session and a clock that the tests move by hand, which
 * makes time-based statistics exact. Input enters as parsed or serialized client messages, and
 * results are read from the session's list of sent messages, from recording callbacks and from the
 * statistics storage. StopSensor is the turning point in several tests: it sends a last notice,
 * terminates the session and disconnects controllers, after which sends still return VEMO_OK but
 * go nowhere.
 */
#include "NerinUserImpl.h"

#include <gtest/gtest.h>

#include <atomic>

#include "DeviceEvent.h"
#include "MediaMessages.h"
#include "ServerTestFixture.h"
#include "SessionMessages.h"
#include "TraceCapture.h"

using servertest::FakeTarnSession;
using servertest::ServerTest;

namespace {

// Time in ticks, 10'000 to the millisecond. It is global because the clock is passed as a plain
// function that can carry no state, and atomic so that other threads may read it while a test
// moves it.
std::atomic<int64_t> g_Now{0};
int64_t TestClock() { return g_Now.load(); }

// Bytes("\x01{}") gives three bytes: 0x01, '{' and '}'. The text passes through a std::string, so
// a literal with a zero byte inside would be cut off there.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Builds the message a client would send to announce a device. Input names carry the device id in
// front, so "/ctrlLeft" yields "/ctrlLeft/trigger", the form that later events use to find their
// controller.
std::vector<uint8_t> CapsMessage(const std::string& id, int32_t deviceClass) {
    tarn::TrackableDeviceCaps caps;
    caps.id = id;
    caps.deviceClass = deviceClass;
    caps.desc = "Oculus6DoF";
    caps.inputs = {id + "/trigger", id + "/a", id + "/stick"};
    caps.DoF = true;
    // Has to come after the fields are filled and before GetData and GetSize, which give out its
    // result.
    caps.Serialize();
    // Copied because the bytes belong to the local object and vanish with it.
    return std::vector<uint8_t>(caps.GetData(), caps.GetData() + caps.GetSize());
}

// Keeps the calls in order with duplicates, so repeated notifications for one device can be told
// from a single one.
class RecordingUserCallback : public nerin::NerinUserCallback {
public:
    void OnControllerConnected(const char* id) override { connected.push_back(id); }
    void OnControllerDisconnected(const char* id) override { disconnected.push_back(id); }
    std::vector<std::string> connected;
    std::vector<std::string> disconnected;
};

class UserTest : public ServerTest {
protected:
    void SetUp() override {
        // Must run first: it creates the server and the context that the user below is built from.
        ServerTest::SetUp();
        // The clock outlives each test, so it is put back to a fixed start that tests can also
        // compute from.
        g_Now = 1'000'000'000;
        m_pSession = new FakeTarnSession();
        // The null is where the microphone tests pass a function that supplies the audio input.
        m_pUser.Attach(new NerinUserImpl(m_pServer.GetPtr(), m_pSession.GetPtr(), m_pContext.GetPtr(), nullptr,
                                         TestClock));
        // Attach takes over the raw pointer without adding a reference, so the one that the smart
        // pointer later releases is added by hand.
        m_pUser->Acquire();
    }
    float Stat(const wchar_t* name) {
        vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pStats;
        EXPECT_EQ(m_pUser->GetStatistics(&pStats), VEMO_OK);
        // Starts at -1, a value no statistic takes, so one that was never written can be told from
        // one that is really 0.
        float value = -1;
        vemo::GetProperty(pStats.GetPtr(), name, &value);
        return value;
    }
    vemo::VemoInterfacePtr_T<FakeTarnSession> m_pSession;
    vemo::VemoInterfacePtr_T<NerinUserImpl> m_pUser;
};

}  // namespace

TEST_F(UserTest, AfterTheSessionEndedASendSendsAndCountsNothing) {
    const std::vector<uint8_t> message = Bytes("\x01{}");
    EXPECT_EQ(m_pUser->StopSensor(), VEMO_OK);
    EXPECT_EQ(m_pSession->TerminateCount(), 1);
    // Counted after StopSensor, so its own notice is not mistaken for a message that slipped
    // through.
    const size_t sent = m_pSession->SentMessages().size();  // the StopSensor notice
    EXPECT_EQ(m_pUser->SendMessage(tarn::CHANNEL_VIDEO_OUT, message.data(), 3), VEMO_OK);
    EXPECT_EQ(m_pSession->SentMessages().size(), sent);
    // Moves past a whole statistics window, so that the next send would compute the figures if
    // ended sessions were still counted.
    g_Now += NerinUserImpl::kStatisticsWindowTicks;
    EXPECT_EQ(m_pUser->SendMessage(tarn::CHANNEL_VIDEO_OUT, message.data(), 3), VEMO_OK);
    EXPECT_EQ(Stat(L"BandwidthTotalOut"), -1.0f);  // never computed
}

TEST_F(UserTest, StatisticsCarryTheirNamesEveryThreeSecondsAndASlowSendIsCounted) {
    const std::vector<uint8_t> frame = Bytes("\x01{}");
    // Runs inside the session's send, so the user sees the clock jump between its two readings,
    // just as with a send that blocks.
    m_pSession->onSend = [] { g_Now += 1'200'000; };  // 120 ms
    TraceCapture trace;
    m_pUser->SendMessage(tarn::CHANNEL_VIDEO_OUT, frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(trace.Count("calling SendMessage() took"), 1u);
    // The remaining sends take no time at all, which leaves exactly one slow send in the window.
    m_pSession->onSend = nullptr;
    // Together with the slow one this makes 180 video messages.
    for (int i = 0; i < 179; ++i) {
        m_pUser->SendMessage(tarn::CHANNEL_VIDEO_OUT, frame.data(), static_cast<uint32_t>(frame.size()));
    }
    // In stereo a frame takes two messages, so 180 messages are 90 frames, or 30 per second over
    // three seconds. Without this flag the figure would be 60.
    m_pVideo->SetProperty(L"EncoderStereo", vemo::VemoScopedVariant(true));
    // Set from the fixed start, not added to the current time, because the slow send has already
    // moved the clock by 120 ms.
    g_Now = 1'000'000'000 + NerinUserImpl::kStatisticsWindowTicks;
    const std::vector<uint8_t> audio = Bytes("\x01{}");
    // This send finds the window full and triggers the computation, and it is itself included, so
    // the totals below count 181 messages.
    m_pUser->SendMessage(tarn::CHANNEL_AUDIO_OUT, audio.data(), static_cast<uint32_t>(audio.size()));
    EXPECT_FLOAT_EQ(Stat(L"VideoFpsTx"), 30.0f);
    EXPECT_FLOAT_EQ(Stat(L"WorstSendTime"), 120.0f);
    // 181 messages of 3 bytes at 8 bits over 3 seconds give 1448 bits per second.
    EXPECT_FLOAT_EQ(Stat(L"BandwidthTotalOut"), 181.0f * 3 * 8 / 3);
    EXPECT_FLOAT_EQ(Stat(L"DecryptionLatency"), 0.0f);  // no samples: 0, never NaN
    // Units: the total in milliseconds, the channel groups in seconds.
    EXPECT_FLOAT_EQ(Stat(L"TotalSendTime"), 120.0f / 181);
    // The one slow send, 0.12 s, averaged over 180 video messages is about 0.00067 s; the total
    // above averages 120 ms over 181 messages, about 0.66 ms.
    EXPECT_FLOAT_EQ(Stat(L"VideoSendTime"), 0.12f / 180);
    EXPECT_FLOAT_EQ(Stat(L"AudioSendTime"), 0.0f);
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pStats;
    ASSERT_EQ(m_pUser->GetStatistics(&pStats), VEMO_OK);
    int64_t slow = 0;
    ASSERT_EQ(vemo::GetProperty(pStats.GetPtr(), L"SlowSendCnt", &slow), VEMO_OK);
    EXPECT_EQ(slow, 1);
    // Checks only that these names exist. Readers look them up by string, so a renamed statistic
    // would otherwise go missing unnoticed.
    for (const wchar_t* name :
         {L"BandwidthTotalIn", L"BandwidthEstimate", L"TotalSendTime", L"BandwidthVideoOut", L"VideoSendTime",
          L"BandwidthAudioIn", L"BandwidthAudioOut", L"AudioSendTime", L"BandwidthCtrlIn", L"BandwidthCtrlOut",
          L"CtrlSendTime", L"BandwidthUserIn", L"BandwidthUserOut", L"UserSendTime", L"EncryptionLatency",
          L"StatsLocalUpdateTime"}) {
        vemo::VemoScopedVariant value;
        EXPECT_EQ(pStats->GetProperty(name, &value), VEMO_OK) << vemo::ConvertUtf16ToUtf8(name);
    }
}

TEST_F(UserTest, DeviceCapsCreateOneControllerPerIdentifierAndNotifyEachTime) {
    RecordingUserCallback callback;
    m_pUser->AddCallback(&callback);
    tarn::TrackableDeviceCaps caps;
    // The message is built twice, once for its address and once for its size. Both temporaries
    // live to the end of the statement, so the address stays valid while Parse runs.
    caps.Parse(CapsMessage("/ctrlLeft", tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER).data(),
               CapsMessage("/ctrlLeft", tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER).size());
    m_pUser->OnDeviceCaps(caps);
    // Announcing a known identifier again notifies the callback but reuses the controller, so
    // index 1 stays out of range below.
    m_pUser->OnDeviceCaps(caps);
    EXPECT_EQ(callback.connected, (std::vector<std::string>{"/ctrlLeft", "/ctrlLeft"}));
    vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
    ASSERT_EQ(m_pUser->GetController(0, &pController), VEMO_OK);
    EXPECT_EQ(std::wstring(pController->GetName()), L"/ctrlLeft");
    EXPECT_EQ(pController->GetStatus(), 0);
    EXPECT_EQ(vemo::GetPropertyString(pController.GetPtr(), L"Description"), "Oculus6DoF");
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pController));
    vemo::VemoInterfacePtr_T<nerin::NerinController> pNone;
    EXPECT_EQ(m_pUser->GetController(1, &pNone), VEMO_OUT_OF_RANGE);

    // An identifier without a controller is still reported to the callbacks, while the controller
    // list stays as it is.
    m_pUser->OnDeviceDisconnected("/nobody");
    m_pUser->OnDeviceDisconnected("/ctrlLeft");
    EXPECT_EQ(callback.disconnected, (std::vector<std::string>{"/nobody", "/ctrlLeft"}));
    // The user has dropped the controller by now; the test's own reference keeps it alive, and its
    // status went from 0 to 1 on the way out.
    EXPECT_EQ(pController->GetStatus(), 1);
    EXPECT_EQ(m_pUser->GetController(0, &pNone), VEMO_OUT_OF_RANGE);
    // The callback is a local object, so the user must forget it before the test returns.
    m_pUser->RemoveCallback(&callback);
}

TEST_F(UserTest, AnUnknownDeviceClassIsTracedAndIgnored) {
    TraceCapture trace;
    tarn::TrackableDeviceCaps caps;
    caps.id = "/thing";
    // A value outside the known classes; it must turn up in the trace, so that the odd client can
    // be diagnosed.
    caps.deviceClass = 9;
    m_pUser->OnDeviceCaps(caps);
    EXPECT_TRUE(trace.Contains("Unknown controller type was encounted (9)"));
    vemo::VemoInterfacePtr_T<nerin::NerinController> pNone;
    EXPECT_EQ(m_pUser->GetController(0, &pNone), VEMO_OUT_OF_RANGE);
}

namespace {

// Records what the user hands the microphone input.
class RecordingAudioInput final : public vemo::VemoInterfaceBase,
                                  public vemo::VemoPropertyStorageExImpl<nerin::NerinAudioInput> {
public:
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** pp) override { return QueryOwnInterface(iid, pp); }
    VEMO_RESULT QueryOutput(vemo::VemoAudioBuffer**) override { return 24; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT GetCodecConfig(nerin::NerinAudioCodecEntry*, uint32_t) override { return VEMO_OUT_OF_RANGE; }
    void OnPropertyChanged(const wchar_t*) override {}
    uint32_t QueryRefCount() override { return VemoInterfaceBase::QueryRefCount(); }
    VEMO_RESULT SetCodecs(const tarn::CodecsDescription*) override { return VEMO_OK; }
    VEMO_RESULT SetContext(vemo::VemoContext* pContext) override {
        // Kept as a bare pointer just for comparison; no reference is taken.
        context = pContext;
        return VEMO_OK;
    }
    VEMO_RESULT Terminate() override {
        ++terminations;
        return VEMO_OK;
    }
    VEMO_RESULT OnAudioExtraData(int32_t codecId, int32_t, int32_t sampleRate, int32_t, int32_t,
                                 vemo::VemoBuffer* pExtra) override {
        codec = codecId;
        rate = sampleRate;
        inits += 1;
        // The codec header is optional, so null is a normal case here and leaves the recorded
        // header as it was.
        if (pExtra != nullptr) {
            header.assign(static_cast<uint8_t*>(pExtra->GetNative()),
                          static_cast<uint8_t*>(pExtra->GetNative()) + pExtra->GetSize());
        }
        return VEMO_OK;
    }
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) override {
        // Copies exactly as many bytes as the buffer claims to hold, which is how the test sees a
        // wrong size.
        packets.emplace_back(static_cast<uint8_t*>(pBuffer->GetNative()),
                             static_cast<uint8_t*>(pBuffer->GetNative()) + pBuffer->GetSize());
        pts.push_back(pBuffer->GetPts());
        return VEMO_OK;
    }
    vemo::VemoContext* context = nullptr;
    int terminations = 0;
    int inits = 0;
    int32_t codec = 0;
    int32_t rate = 0;
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> pts;
};

}  // namespace

TEST_F(UserTest, MicrophoneInitAndPacketsReachTheAudioInputWithinWhatArrived) {
    vemo::VemoInterfacePtr_T<RecordingAudioInput> pInput(new RecordingAudioInput());
    vemo::VemoInterfacePtr_T<NerinUserImpl> pUser;
    // Built anew because the user from SetUp has no audio input function. The function refers to
    // the local pInput, which is declared first and so outlives this user.
    pUser.Attach(new NerinUserImpl(
        m_pServer.GetPtr(), m_pSession.GetPtr(), m_pContext.GetPtr(),
        [&](nerin::NerinAudioInput** pp) {
            *pp = pInput.GetPtr();
            (*pp)->Acquire();
            // The input goes out with a reference already added, which belongs to the user;
            // without it the user's release would take away the test's own.
            return VEMO_OK;
        },
        TestClock));
    pUser->Acquire();
    tarn::AudioInit init(2, 0, 48000, 1, 4);
    init.Serialize();
    // Puts the two codec header bytes behind the serialized text, so the user has to find where
    // the text ends to split them off.
    const std::string initMessage = init.WithBinary("\x11\x22", 2);
    pUser->OnAudioInMessage(tarn::AUDIO_OP_CODE_INIT, reinterpret_cast<const uint8_t*>(initMessage.data()),
                            static_cast<uint32_t>(initMessage.size()));
    EXPECT_EQ(pInput->context, m_pContext.GetPtr());
    EXPECT_EQ(pInput->codec, 2);
    EXPECT_EQ(pInput->rate, 48000);
    EXPECT_EQ(pInput->header, (std::vector<uint8_t>{0x11, 0x22}));
    // "size" says 100 bytes, 3 arrived: only those go on.
    tarn::AudioData data(777, 100, 1, false, "");
    data.Serialize();
    const std::string dataMessage = data.WithBinary("abc", 3);
    pUser->OnAudioInMessage(tarn::AUDIO_OP_CODE_DATA, reinterpret_cast<const uint8_t*>(dataMessage.data()),
                            static_cast<uint32_t>(dataMessage.size()));
    ASSERT_EQ(pInput->packets.size(), 1u);
    // Trusting the announced size would pass on 97 bytes from beyond the end of the message.
    EXPECT_EQ(pInput->packets[0], Bytes("abc"));
    EXPECT_EQ(pInput->pts[0], 777);
    pUser->StopSensor();
    // The user ends its audio input together with the session, and just once.
    EXPECT_EQ(pInput->terminations, 1);
}

TEST_F(UserTest, APcmMicrophoneInitWithoutCodecHeaderStillReachesTheAudioInput) {
    vemo::VemoInterfacePtr_T<RecordingAudioInput> pInput(new RecordingAudioInput());
    vemo::VemoInterfacePtr_T<NerinUserImpl> pUser;
    pUser.Attach(new NerinUserImpl(
        m_pServer.GetPtr(), m_pSession.GetPtr(), m_pContext.GetPtr(),
        [&](nerin::NerinAudioInput** pp) {
            *pp = pInput.GetPtr();
            (*pp)->Acquire();
            return VEMO_OK;
        },
        TestClock));
    pUser->Acquire();
    // PCM needs no codec header, and the message may come as bare text or with an empty binary
    // part behind it. Both forms have to be accepted.
    for (const bool withNul : {false, true}) {
        tarn::AudioInit init(3, 1, 48000, 2, 3);
        init.Serialize();
        const std::string message = withNul ? init.WithBinary("", 0)
                                            : std::string(reinterpret_cast<const char*>(init.GetData()), init.GetSize());
        pUser->OnAudioInMessage(tarn::AUDIO_OP_CODE_INIT, reinterpret_cast<const uint8_t*>(message.data()),
                                static_cast<uint32_t>(message.size()));
    }
    // One call for each form, so neither was dropped for lacking a header.
    EXPECT_EQ(pInput->inits, 2);
    EXPECT_EQ(pInput->codec, 3);
    EXPECT_TRUE(pInput->header.empty());
    pUser->StopSensor();
}

TEST_F(UserTest, TheSettersRefuseNullWithFour) {
    EXPECT_EQ(m_pUser->SetSessionID(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pUser->SetIPAddress(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pUser->SetPlatformInfo(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pUser->GetCipher(nullptr), VEMO_INVALID_ARG);
    // Before SetID there is no name at all, so callers get null, not an empty string.
    EXPECT_EQ(m_pUser->GetID(), nullptr);
    m_pUser->SetID("headset");
    EXPECT_STREQ(m_pUser->GetID(), "headset");
}

TEST_F(UserTest, AnEncryptedSendCarriesTheCipherTextSizeAndNoStaleBytes) {
    vemo::VemoInterfacePtr_T<servertest::ToyCipher> pCipher(new servertest::ToyCipher());
    m_pUser->SetCipher(pCipher.GetPtr());
    // The escape ends at 'h', which is no hex digit, so this is three bytes: 0x05, 'h' and 'i'.
    const std::vector<uint8_t> message = Bytes("\x05hi");
    ASSERT_EQ(m_pUser->SendMessage(tarn::CHANNEL_SERVICE, message.data(), 3), VEMO_OK);
    const auto sent = m_pSession->SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    // The toy cipher puts four bytes in front and adds one to each message byte, so 3 bytes become
    // 7. Sending with the plain length would cut the message short, and a reused larger buffer
    // would show up as extra bytes at the end.
    EXPECT_EQ(sent[0].data, (std::vector<uint8_t>{0xC1, 0, 0, 0, 0x06, 'i', 'j'}));
}

TEST_F(UserTest, OnlyTheLatestPoseArrivalsAreKept) {
    const std::string text =
        "\x04{\"events\":[{\"id\":\"/hmd/pose\",\"data\":[{\"val\":{\"orient\":[0,0,0,1]},\"time\":5}]}]}";
    tarn::DeviceEvent event;
    ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // Goes 100 past the limit with one event parsed beforehand, so the list has to give up old
    // arrivals to stay within its bound.
    for (size_t i = 0; i < NerinUserImpl::kMaxPoseArrivals + 100; ++i) {
        m_pUser->OnDeviceEvent(event, static_cast<uint32_t>(text.size()));
    }
    EXPECT_EQ(m_pUser->GetPoseArrivalCount(), NerinUserImpl::kMaxPoseArrivals);
}

namespace {

// The three lists grow together, so the same index in each describes one input.
class RecordingControllerCallback : public nerin::NerinControllerCallback {
public:
    void OnControllerInput(const char* path, const vemo::VemoVariant& value) override {
        paths.push_back(path);
        types.push_back(value.type);
        // The float member is read only when the type says it is in use; other types record 0 to
        // keep the lists in step.
        values.push_back(value.type == vemo::VEMO_VARIANT_FLOAT ? value.floatValue : 0.0f);
    }
    std::vector<std::string> paths;
    std::vector<vemo::VEMO_VARIANT_TYPE> types;
    std::vector<float> values;
};

}  // namespace

TEST_F(UserTest, AControllerPassesItsInputsToItsCallbacksAndSendsItsOutputsToTheClient) {
    const std::vector<uint8_t> capsMessage = CapsMessage("/ctrlRight", tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER);
    tarn::TrackableDeviceCaps caps;
    ASSERT_TRUE(caps.Parse(capsMessage.data(), capsMessage.size()));
    m_pUser->OnDeviceCaps(caps);
    vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
    ASSERT_EQ(m_pUser->GetController(0, &pController), VEMO_OK);
    RecordingControllerCallback callback;
    ASSERT_EQ(pController->AddCallback(&callback), VEMO_OK);

    const std::string text =
        "\x04{\"events\":[{\"id\":\"/ctrlRight/trigger\",\"data\":[{\"val\":0.5,\"time\":7}]},"
        "{\"id\":\"/ctrlLeft/trigger\",\"data\":[{\"val\":1.0,\"time\":7}]},"
        "{\"id\":\"/ctrlRight/a\",\"data\":[{\"val\":true,\"time\":7}]},"
        "{\"id\":\"/ctrlRight/stick\",\"data\":[{\"val\":[0.5,-0.25],\"time\":7}]}]}";
    tarn::DeviceEvent event;
    ASSERT_TRUE(event.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    m_pUser->OnDeviceEvent(event, static_cast<uint32_t>(text.size()));
    // The input of "/ctrlLeft" is missing because only "/ctrlRight" was announced; the others
    // arrive in the order of the message.
    ASSERT_EQ(callback.paths, (std::vector<std::string>{"/ctrlRight/trigger", "/ctrlRight/a", "/ctrlRight/stick"}));
    // The kind of variant follows from the JSON value: 0.5 becomes a float, true a bool, and the
    // pair [0.5,-0.25] a 2D point.
    EXPECT_EQ(callback.types, (std::vector<vemo::VEMO_VARIANT_TYPE>{
                                  vemo::VEMO_VARIANT_FLOAT, vemo::VEMO_VARIANT_BOOL, vemo::VEMO_VARIANT_FLOAT_POINT2D}));
    EXPECT_EQ(callback.values[0], 0.5f);

    ASSERT_EQ(pController->SendDeviceEvent("/ctrlRight/haptic", vemo::VemoScopedVariant(0.25f), 3), VEMO_OK);
    const auto sent = m_pSession->SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, tarn::CHANNEL_SENSORS_OUT);
    tarn::DeviceEvent out;
    // Parsing the sent bytes again checks the message as the client would receive it, without
    // tying the test to its exact text.
    ASSERT_TRUE(out.Parse(sent[0].data.data(), sent[0].data.size()));
    ASSERT_EQ(out.GetEntries().size(), 1u);
    EXPECT_EQ(out.GetEntries()[0].id, "/ctrlRight/haptic");
    pController->RemoveCallback(&callback);

    // After the user's shutdown the controller is disconnected and sends nothing.
    m_pUser->StopSensor();
    // Taken after StopSensor, which sends a notice of its own, so only a message from the
    // controller could raise the count.
    const size_t before = m_pSession->SentMessages().size();
    EXPECT_EQ(pController->GetStatus(), 1);
    // The test still holds the controller after the user has shut down. A late call must be
    // harmless, so it reports success and sends nothing.
    EXPECT_EQ(pController->SendDeviceEvent("/ctrlRight/haptic", vemo::VemoScopedVariant(0.25f), 0), VEMO_OK);
    EXPECT_EQ(m_pSession->SentMessages().size(), before);
}
