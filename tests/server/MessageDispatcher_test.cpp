#include <gtest/gtest.h>

#include "MessageDispatcher.h"
#include "SessionFakes.h"
#include "TarnProtocol.h"

namespace servertest {
namespace {

TEST(MessageDispatcherGate, PassesTheOpcodeAloneOrJsonRightAfterIt) {
    const struct {
        std::vector<uint8_t> message;
        bool passes;
    } cases[] = {
        {{4}, true},
        {{3, '{', '}'}, true},
        {{3, ' ', '{'}, false},
        {{3, 0x80, 0x11}, false},
        {{}, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(MessageDispatcher::PassesGate(row.message.data(), static_cast<uint32_t>(row.message.size())),
                  row.passes)
            << row.message.size();
    }
}

class MessageDispatcherTest : public SessionServerTest {
protected:
    void SetUp() override {
        SessionServerTest::SetUp();
        ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
        m_pSession = NewSession("10.0.0.2");
        ASSERT_TRUE(Admit(m_pSession.GetPtr()));
        const nerin::NerinVideoStreamInfo info{64, 32, {0, 0, 64, 32}, false, 8};
        const uint8_t header[] = {0, 0, 1, 0x40};
        m_pImpl->OnVideoExtraData(2, header, sizeof(header), nullptr, info);
    }
    NerinServerImpl::UserPtr User() { return m_pImpl->FindUserBySession(m_pSession.GetPtr()); }
    size_t VideoInitsSent() {
        size_t count = 0;
        for (const auto& message : SentOn(m_pSession.GetPtr(), tarn::CHANNEL_VIDEO_OUT)) {
            count += message[0] == tarn::VIDEO_OP_CODE_INIT ? 1 : 0;
        }
        return count;
    }
    vemo::VemoInterfacePtr_T<FakeTarnSession> m_pSession;
};

TEST_F(MessageDispatcherTest, VideoInitRequestOfAnAcknowledgingUserSendsTheStoredInit) {
    User()->SetVideoInitAck(true);
    const size_t before = VideoInitsSent();
    const int keyFrames = m_pVideo->keyFrames.load();
    m_pSession->Deliver(tarn::CHANNEL_VIDEO_OUT, Bytes(tarn::VIDEO_OP_CODE_INIT_REQUEST));
    EXPECT_EQ(VideoInitsSent(), before + 1);
    EXPECT_TRUE(User()->IsWaitingForKeyFrame());
    EXPECT_EQ(m_pVideo->keyFrames.load(), keyFrames + 1);
}

TEST_F(MessageDispatcherTest, VideoInitRequestOfALegacyUserEnablesStreamingThenForcesKeyFrames) {
    User()->SetVideoInitAck(false);
    m_pVideo->streaming = false;
    const size_t before = VideoInitsSent();
    const int keyFrames = m_pVideo->keyFrames.load();
    m_pSession->Deliver(tarn::CHANNEL_VIDEO_OUT, Bytes(tarn::VIDEO_OP_CODE_INIT_REQUEST));
    EXPECT_TRUE(m_pVideo->streaming.load());
    EXPECT_EQ(m_pVideo->keyFrames.load(), keyFrames);
    m_pSession->Deliver(tarn::CHANNEL_VIDEO_OUT, Bytes(tarn::VIDEO_OP_CODE_INIT_REQUEST));
    EXPECT_EQ(m_pVideo->keyFrames.load(), keyFrames + 1);
    EXPECT_EQ(VideoInitsSent(), before);
}

TEST_F(MessageDispatcherTest, VideoInitAckStoresTheIdAndANackOnlyTraces) {
    m_pSession->Deliver(tarn::CHANNEL_VIDEO_OUT, Bytes(tarn::VIDEO_OP_CODE_INIT_ACK, R"({"ID":77,"Ack":false})"));
    EXPECT_EQ(User()->GetAckedExtraDataId(), 0);
    m_pSession->Deliver(tarn::CHANNEL_VIDEO_OUT, Bytes(tarn::VIDEO_OP_CODE_INIT_ACK, R"({"ID":78,"Ack":true})"));
    EXPECT_EQ(User()->GetAckedExtraDataId(), 78);
}

TEST_F(MessageDispatcherTest, MessagesFailingTheGateOrOnUnknownChannelsAreDropped) {
    // Not in clear: the START does nothing.
    m_pSession->Deliver(tarn::CHANNEL_SERVICE, {tarn::SERVICE_OP_CODE_START, 0x13, '{', '}'});
    EXPECT_FALSE(SawText(m_pSession.GetPtr(), tarn::CHANNEL_SERVICE, "VideoCodecs"));
    // A channel without a handler, straight to the dispatcher.
    const auto message = Bytes(1, "{}");
    m_pImpl->GetDispatcher().Deliver(m_pSession.GetPtr(), 6, 1, message.data(),
                                     static_cast<uint32_t>(message.size()), User());
    // Channel 3 of a user without the microphone.
    m_pImpl->GetDispatcher().Deliver(m_pSession.GetPtr(), tarn::CHANNEL_AUDIO_IN, 2, message.data(),
                                     static_cast<uint32_t>(message.size()), User());
    EXPECT_EQ(m_pImpl->UserCount(), 1u);
}

TEST_F(MessageDispatcherTest, ArrivalsAreKeptPerChannelAndRemovedOnDeliveryOrDrop) {
    MessageDispatcher& dispatcher = m_pImpl->GetDispatcher();
    // Every delivered message leaves no arrival behind, the dropped ones neither.
    m_pSession->Deliver(tarn::CHANNEL_SERVICE, Bytes(tarn::VIDEO_OP_CODE_FORCE_IDR), 5);
    m_pSession->Deliver(tarn::CHANNEL_SENSORS_IN, {tarn::SENSOR_OP_CODE_DEVICE_EVENT, 1, 2}, 5);
    EXPECT_EQ(dispatcher.PendingArrivals(), 0u);
    EXPECT_EQ(m_pVideo->keyFrames.load(), 1);
}

TEST_F(MessageDispatcherTest, FirstActiveUsersHeadsetPosesReachThePoseManagerAndEnableAudio) {
    const std::string pose =
        R"({"events":[{"id":"/hmd/pose","data":[{"val":{"frmIdx":1,"orient":[0,0,0,1],"pos":[0,1,0]},"time":100}]}]})";
    m_pSession->Deliver(tarn::CHANNEL_SENSORS_IN, Bytes(tarn::SENSOR_OP_CODE_DEVICE_EVENT, pose));
    EXPECT_EQ(m_pVideo->poseEvents.load(), 1);
    EXPECT_EQ(m_pAudio->outputEnabled.load(), 1);
    const std::string controller =
        R"({"events":[{"id":"/ctrlLeft/pose","data":[{"val":{"orient":[0,0,0,1]},"time":100}]}]})";
    m_pSession->Deliver(tarn::CHANNEL_SENSORS_IN, Bytes(tarn::SENSOR_OP_CODE_DEVICE_EVENT, controller));
    EXPECT_EQ(m_pVideo->poseEvents.load(), 1);
}

}  // namespace
}  // namespace servertest
