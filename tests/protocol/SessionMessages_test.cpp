#include "SessionMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageBytes.h"
#include "ServerCodecsHolder.h"

namespace {

using namespace std::string_literals;

TEST(SessionMessages, GoldenServerMessages) {
    EXPECT_EQ(Bytes(tarn::Message(tarn::TARN_START_SENSOR)), "\x05{\"Message\":\"StartSensor\"}");
    EXPECT_EQ(Bytes(tarn::Message("")), "\x05{\"Message\":null}");
    EXPECT_EQ(Bytes(tarn::ServerStat(1500, 42, -1, -1, -1)),
              "\x0f{\"CpuClk\":-1,\"CpuTemp\":-1,\"GpuClk\":1500,\"GpuTemp\":-1,\"GpuUsage\":42}");

    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&holder), VEMO_OK);
    holder->m_videoCodecs.m_serverCodecs = {tarn::CodecConfigPtr(new tarn::VideoCodecConfig(5))};
    holder->m_videoCodecs.m_availableCodecs = holder->m_videoCodecs.m_serverCodecs;
    holder->m_videoCodecs.m_currentCodec = holder->m_videoCodecs.m_serverCodecs[0];
    holder->m_audioCodecs.m_serverCodecs = {tarn::CodecConfigPtr(new tarn::AudioCodecConfig(86076, 48000))};
    const tarn::CodecsUpdate update(holder);
    EXPECT_EQ(Bytes(update),
              "\x10{\"AudioCodecs\":{\"AvailableCodecs\":[],\"Codec\":[],\"ServerCodecs\":[{\"Codec\":\"opus\","
              "\"SampleRate\":48000}]},\"VideoCodecs\":{\"AvailableCodecs\":[{\"Codec\":\"avc\"}],\"Codec\":[{"
              "\"Codec\":\"avc\"}],\"ServerCodecs\":[{\"Codec\":\"avc\"}]}}");

    tarn::CodecsUpdate read;
    ASSERT_TRUE(ParseText(read, Bytes(update)));
    ASSERT_NE(read.GetRoot(), nullptr);
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> copy;
    ASSERT_EQ(tarn::CreateServerCodecsHolder(&copy), VEMO_OK);
    ASSERT_EQ(copy->FromJson(read.GetRoot()), VEMO_OK);
    EXPECT_STREQ(copy->m_videoCodecs.m_currentCodec->GetName(), "avc");
    EXPECT_FALSE(copy->m_audioCodecs.m_currentCodec);
}

TEST(SessionMessages, StartRequestDefaults) {
    for (const std::string& bytes : {"\x03"s, "\x03{}"s}) {
        tarn::StartRequest start;
        ASSERT_TRUE(ParseText(start, bytes));
        EXPECT_EQ(start.DisplayModel, "");
        EXPECT_EQ(start.DisplayWidth, 0);
        EXPECT_EQ(start.Bitrate, 0);
        EXPECT_FLOAT_EQ(start.InterpupillaryDistance, 0.063f);
        EXPECT_FLOAT_EQ(start.AspectRatio, 1.0f);
        EXPECT_TRUE(start.SeparateEyeProcessing);
        EXPECT_FALSE(start.NonLinearScalingSupported);
        EXPECT_EQ(start.AudioChannels, 2);
        EXPECT_EQ(start.AudioChannelLayout, 3);
        EXPECT_FALSE(start.VideoInitAck);
        EXPECT_EQ(start.ClientDisplayWidth, 0);
    }

    tarn::StartRequest start;
    ASSERT_TRUE(ParseText(start, "\x03{\"DisplayWidth\":\"2880\",\"DisplayHeight\":1600,\"ClientDisplayHeight\":800,"
                                 "\"FrameRate\":\"inf\",\"InterpupillaryDistance\":null,\"AspectRatio\":1e39,"
                                 "\"SeparateEyeProcessing\":0,\"VideoCodec\":\"hevc\",\"Bitrate\":50000000000}"));
    EXPECT_EQ(start.DisplayWidth, 2880);
    EXPECT_EQ(start.ClientDisplayWidth, 2880);  // falls back to the display width
    EXPECT_EQ(start.ClientDisplayHeight, 800);
    EXPECT_FLOAT_EQ(start.FrameRate, 0.0f);  // not finite: the default stays
    EXPECT_FLOAT_EQ(start.InterpupillaryDistance, 0.063f);
    EXPECT_FLOAT_EQ(start.AspectRatio, 1.0f);
    EXPECT_FALSE(start.SeparateEyeProcessing);
    EXPECT_EQ(start.VideoCodec, "hevc");
    EXPECT_EQ(start.Bitrate, 50000000000);
}

TEST(SessionMessages, UpdateRequestArrays) {
    const struct {
        const char* json;
        int32_t width, height, clientWidth, clientHeight;
    } cases[] = {
        {"{\"Resolution\":[1280]}", 1280, 0, 0, 0},
        {"{\"Resolution\":[1280,720,5],\"ClientResolution\":[\"640\",null]}", 1280, 720, 640, 0},
        {"{\"Resolution\":1280,\"ClientResolution\":[[1],{\"a\":2}]}", 0, 0, 0, 0},
        {"{\"Resolution\":[]}", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        tarn::UpdateRequest update;
        ASSERT_TRUE(ParseText(update, WithCode(6, c.json))) << c.json;
        EXPECT_EQ(update.Resolution[0], c.width) << c.json;
        EXPECT_EQ(update.Resolution[1], c.height) << c.json;
        EXPECT_EQ(update.ClientResolution[0], c.clientWidth) << c.json;
        EXPECT_EQ(update.ClientResolution[1], c.clientHeight) << c.json;
    }
}

TEST(SessionMessages, TrackableDeviceCapsRequiredKeys) {
    const struct {
        const char* json;
        bool parsed;
        int32_t deviceClass;
        size_t inputs;
    } cases[] = {
        {"{\"id\":\"/user/hand/left\",\"class\":\"ctrl\",\"DoF\":true,\"inputs\":[\"/a\",\"/b\"]}", true, 2, 2},
        {"{\"id\":\"/user/hand/left\",\"class\":\"CTRL\",\"DoF\":true}", true, 0, 0},
        {"{\"id\":\"/k\",\"class\":\"kbd\",\"DoF\":false}", true, 5, 0},
        {"{\"id\":\"/m\",\"class\":\"mouse\",\"DoF\":0,\"inputs\":[\"/x\",[1],\"/y\"]}", true, 3, 1},
        {"{\"id\":\"/h\",\"class\":\"hmd\"}", false, 1, 0},
        {"{\"id\":\"/h\",\"DoF\":true,\"inputs\":[\"/x\"]}", false, 0, 0},  // no class: nothing more is read
        {"{\"class\":\"hmd\",\"DoF\":true}", false, 0, 0},
        {"{\"id\":null,\"class\":\"hmd\",\"DoF\":true}", false, 0, 0},
        {"{\"id\":\"/g\",\"class\":\"gctrl\",\"DoF\":true,\"inputs\":\"/x\"}", true, 6, 0},
    };
    for (const auto& c : cases) {
        tarn::TrackableDeviceCaps caps;
        EXPECT_EQ(ParseText(caps, WithCode(5, c.json)), c.parsed) << c.json;
        EXPECT_EQ(caps.deviceClass, c.deviceClass) << c.json;
        EXPECT_EQ(caps.inputs.size(), c.inputs) << c.json;
    }
}

TEST(SessionMessages, TrackableDeviceDisconnectedNeedsItsId) {
    tarn::TrackableDeviceDisconnected gone;
    EXPECT_TRUE(ParseText(gone, "\x06{\"id\":\"/user/hand/right\"}"));
    EXPECT_EQ(gone.id, "/user/hand/right");
    for (const char* bytes : {"\x06{}", "\x06{\"id\":null}", "\x06{\"id\":[\"/a\"]}"}) {
        tarn::TrackableDeviceDisconnected missing;
        EXPECT_FALSE(ParseText(missing, bytes)) << bytes;
    }
}

TEST(SessionMessages, TextThatCannotTravelIsSentAsNull) {
    // A quote would let a text add keys of its own.
    tarn::TrackableDeviceDisconnected injected("/a\",\"class\":\"hmd");
    EXPECT_EQ(Bytes(injected), "\x06{\"id\":null}");
    EXPECT_EQ(Bytes(tarn::Message("ends\\")), "\x05{\"Message\":null}");
}

}  // namespace
