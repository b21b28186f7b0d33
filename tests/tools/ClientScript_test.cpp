// The scripted session's steps as written on the command line, the haptic
// events it counts, and the microphone's messages and tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ClientMicrophone.h"
#include "ClientScript.h"
#include "TarnProtocol.h"

namespace {

using tarn::client::ClientScript;
using tarn::client::MicrophoneCommands;
using tarn::client::MicrophoneFormat;
using tarn::client::ParseScript;
using tarn::client::ScriptStep;
using Kind = ScriptStep::Kind;

// The list covers the accepted step forms, and the loop further down the refused ones.
// ParseScript's result tests false for a malformed script, so the ASSERT must pass before steps is
// dereferenced.
TEST(ClientScriptTest, StepsParseAndMalformedScriptsAreRefused) {
    const auto steps = ParseScript("discover,connect:2.5,start,stream:1,codec:hevc,fps:72,bitrate:3000000,"
                                   "size:1024x512,stop,close,reconnect,wait:0.5");
    ASSERT_TRUE(steps);
    // Kinds stand in script order, one for each comma-separated step, so index 4 here is
    // codec:hevc. The codec, fps, bitrate and size steps all give Update, and wait:0.5 gives a
    // Stream step like stream:1, told apart here by its seconds.
    const Kind kinds[] = {Kind::Discover, Kind::Connect, Kind::Start,  Kind::Stream, Kind::Update, Kind::Update,
                          Kind::Update,   Kind::Update,  Kind::Stop,   Kind::Close,  Kind::Reconnect, Kind::Stream};
    // A size mismatch has to end the test here, because the loop indexes kinds with the step's
    // position.
    ASSERT_EQ(steps->size(), std::size(kinds));
    for (size_t i = 0; i < steps->size(); ++i) {
        EXPECT_EQ((*steps)[i].kind, kinds[i]) << i;
    }
    EXPECT_DOUBLE_EQ((*steps)[1].seconds, 2.5);
    EXPECT_EQ((*steps)[4].update.codec, "hevc");
    EXPECT_FLOAT_EQ((*steps)[5].update.frameRate, 72.0f);
    EXPECT_EQ((*steps)[6].update.bitrate, 3000000);
    EXPECT_EQ((*steps)[7].update.resolution[0], 1024);
    EXPECT_EQ((*steps)[7].update.resolution[1], 512);
    EXPECT_DOUBLE_EQ((*steps)[11].seconds, 0.5);

    // One fault spoils the whole script. An empty step is refused at the end ("connect,") and in
    // the middle ("connect,,start"), as are a missing argument ("stream"), trailing characters
    // ("stream:1x") and an argument on a step that takes none ("start:3"). The size cases cover a
    // zero width, a missing height and a width that is too large.
    for (const char* bad : {"", "connect,", "jump", "stream", "stream:", "stream:-1", "stream:1x", "start:3",
                            "size:0x10", "size:10x", "size:99999x10", "fps:0", "codec:", "connect,,start"}) {
        EXPECT_FALSE(ParseScript(bad)) << bad;
    }
}

// Puts the opcode in byte 0 and the JSON text after it, without a terminating NUL. An empty string
// leaves a message of just the opcode byte.
std::vector<uint8_t> Message(uint8_t opcode, const std::string& json) {
    std::vector<uint8_t> message(1 + json.size());
    message[0] = opcode;
    std::memcpy(message.data() + 1, json.data(), json.size());
    return message;
}

TEST(ClientScriptTest, OnlyHapticOutputEventsAreCounted) {
    struct Case {
        std::vector<uint8_t> message;
        size_t haptics;
    };
    // The first case counts 2: both controllers' haptic ids match, the right one even with empty
    // data, while the trigger's value does not. The rest must give 0 and not throw, among them
    // events given as an object, an entry that is a number and an id that is not a string.
    const Case cases[] = {
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT,
                 R"({"events":[{"id":"/ctrlLeft/haptic","data":[{"val":[0.1,160,1]}]},)"
                 R"({"id":"/ctrlRight/haptic","data":[]},{"id":"/ctrlLeft/trigger/value","data":[]}]})"),
         2},
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT, R"({"events":[{"id":"/haptic"}]})"), 0},  // no device
        {Message(tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS, R"({"events":[{"id":"/ctrlLeft/haptic"}]})"), 0},
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT, R"({"events":{"id":"/ctrlLeft/haptic"}})"), 0},
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT, R"({"events":[{"id":"/ctrlLeft/haptic")"), 0},  // cut short
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT, R"({"events":[7, {"id":5}]})"), 0},
        {Message(tarn::SENSOR_OP_CODE_DEVICE_EVENT, ""), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientScript::CountHaptics(c.message.data(), c.message.size()), c.haptics)
            << std::string(c.message.begin(), c.message.end());
    }
    EXPECT_EQ(ClientScript::CountHaptics(nullptr, 0), 0u);
}

TEST(ClientScriptTest, TheMicrophoneSendsAPcmInitAndPacketsOfAContinuousTone) {
    MicrophoneFormat format;
    format.sampleRate = 48000;
    format.channels = 2;
    format.toneHz = 1000.0;
    const std::vector<uint8_t> init = MicrophoneCommands::Init(format);
    // Reading init[0], back() and the range between them needs at least the opcode, some JSON and
    // the NUL.
    ASSERT_GE(init.size(), 3u);
    EXPECT_EQ(init[0], tarn::AUDIO_OP_CODE_INIT);
    EXPECT_EQ(init.back(), 0) << "JSON, then the NUL before the (empty) codec header";
    // Dropping the first and last byte leaves the bare JSON. It is compared as text, so key order
    // and spacing matter too.
    EXPECT_EQ(std::string(init.begin() + 1, init.end() - 1),
              R"({"ChannelLayout":3,"Channels":2,"CodecID":3,"Format":1,"SampleRate":48000})");

    tarn::client::ToneSource tone(format);
    std::vector<int16_t> left;
    for (int packet = 0; packet < 3; ++packet) {
        const std::vector<uint8_t> samples = tone.NextPacket();
        // 48000 samples a second for 10 ms are 480 per channel; times 2 channels and 2 bytes that
        // makes 1920 bytes.
        ASSERT_EQ(samples.size(), 480u * 2 * 2) << "10 ms of 16-bit stereo";
        for (size_t i = 0; i < samples.size(); i += 4) {
            // Samples are little-endian, low byte first. The cast brings the sign back: bytes FF
            // FF join to 65535 and become -1.
            const auto l = static_cast<int16_t>(samples[i] | (samples[i + 1] << 8));
            const auto r = static_cast<int16_t>(samples[i + 2] | (samples[i + 3] << 8));
            // Both channels carry the same tone, so keeping the left one is enough for the check
            // of the sine.
            ASSERT_EQ(l, r);
            left.push_back(l);
        }
    }
    // Continuous across packets: each sample is the sine at its own index.
    for (size_t i = 0; i < left.size(); i += 97) {
        // The tone peaks at a quarter of full scale, about 8192. One period is 48000 / 1000 = 48
        // samples, and the stride of 97 is two periods and one sample, so successive checks move
        // through the phase. The tolerance of 1.0 leaves room for rounding to an integer.
        const double expected = 32767.0 * 0.25 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
        EXPECT_NEAR(left[i], expected, 1.0) << i;
    }

    const std::vector<uint8_t> data = MicrophoneCommands::Data(12345, 7, {1, 2, 3});
    EXPECT_EQ(data[0], tarn::AUDIO_OP_CODE_DATA);
    const std::string text(data.begin() + 1, data.end());
    // The payload follows the JSON and its NUL, and "size" counts the three payload bytes alone.
    // The explicit length 4 is needed because the literal begins with a NUL, which would otherwise
    // end the string at once.
    EXPECT_EQ(text, std::string(R"({"PTS":12345,"idx":7,"size":3})") + std::string("\0\1\2\3", 4));
}

}  // namespace
