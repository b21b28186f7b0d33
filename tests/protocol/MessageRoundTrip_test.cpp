/*
 * Runs a write and read cycle over a table of message classes. Each row pairs a builder, which
 * returns the bytes as a sender would emit them, with a checker that parses those bytes into a new
 * object and compares the fields. The two halves share nothing but the byte string, so a value can
 * only arrive by way of the wire format. The test loop first checks what the rows have in common,
 * namely opcode, opening brace and compact text, and then runs the row's checker.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DeviceEvent.h"
#include "MediaMessages.h"
#include "MessageBytes.h"
#include "SessionMessages.h"
#include "ServerCodecsHolder.h"

namespace {

// One row per message class: build a message with every field away from
// its default, then check what a fresh reader takes from its bytes.
struct RoundTrip {
    // Shown by SCOPED_TRACE with each failure, since the checks of all rows run inside one test.
    const char* name;
    // Opcode expected in the first byte. Values repeat across channels, for example 0 and 1 for
    // both video and audio, so it does not identify the class by itself.
    uint8_t code;
    // Returns complete bytes, including the NUL and payload for rows that use WithBinary.
    std::function<std::string()> build;
    // Returns void so that checkers may use ASSERT; a failed one leaves only that checker, and the
    // loop goes on to the next row.
    std::function<void(const std::string& bytes)> check;
};

// Parses into a default-built T, so a field that was never written shows up as its default. A
// parse failure is recorded with EXPECT, because ASSERT cannot be used in a function returning T,
// and the comparisons that follow still run.
template <class T>
T Read(const std::string& bytes) {
    T message;
    EXPECT_TRUE(ParseText(message, bytes)) << bytes;
    return message;
}

std::vector<RoundTrip> Table() {
    return {
        {"StartRequest", tarn::SERVICE_OP_CODE_START,
         [] {
             tarn::StartRequest start;
             start.DisplayModel = "Quest";
             start.DisplayWidth = 3664;
             start.DisplayHeight = 1920;
             // Above 4294967295, so a bitrate squeezed into 32 bits on either side would not
             // survive.
             start.Bitrate = 150000000000;
             // 72.5, 0.0625 and 0.75 are exact in binary, which lets the checker compare floats
             // with EXPECT_EQ instead of a tolerance.
             start.FrameRate = 72.5f;
             start.InterpupillaryDistance = 0.0625f;
             start.AspectRatio = 0.75f;
             start.SeparateEyeProcessing = false;
             start.VideoCodec = "hevc";
             start.NonLinearScalingSupported = true;
             start.AudioChannels = 6;
             start.AudioChannelLayout = 63;
             start.VideoInitAck = true;
             start.AudioInitAck = true;
             start.ClientDisplayWidth = 1832;
             start.ClientDisplayHeight = 960;
             // Fields set one by one reach the bytes only through Serialize, so it comes after the
             // last assignment. Messages built through a constructor with arguments, such as
             // Message below, need no such call.
             start.Serialize();
             return Bytes(start);
         },
         [](const std::string& bytes) {
             const auto start = Read<tarn::StartRequest>(bytes);
             EXPECT_EQ(start.DisplayModel, "Quest");
             EXPECT_EQ(start.DisplayWidth, 3664);
             EXPECT_EQ(start.DisplayHeight, 1920);
             EXPECT_EQ(start.Bitrate, 150000000000);
             EXPECT_EQ(start.FrameRate, 72.5f);
             EXPECT_EQ(start.InterpupillaryDistance, 0.0625f);
             EXPECT_EQ(start.AspectRatio, 0.75f);
             EXPECT_FALSE(start.SeparateEyeProcessing);
             EXPECT_EQ(start.VideoCodec, "hevc");
             EXPECT_TRUE(start.NonLinearScalingSupported);
             EXPECT_EQ(start.AudioChannels, 6);
             EXPECT_EQ(start.AudioChannelLayout, 63);
             EXPECT_TRUE(start.VideoInitAck && start.AudioInitAck);
             EXPECT_EQ(start.ClientDisplayWidth, 1832);
             EXPECT_EQ(start.ClientDisplayHeight, 960);
         }},
        {"Message", tarn::SERVICE_OP_CODE_MESSAGE, [] { return Bytes(tarn::Message(tarn::TARN_STOP_SENSOR)); },
         [](const std::string& bytes) { EXPECT_EQ(Read<tarn::Message>(bytes).m_message, "StopSensor"); }},
        {"UpdateRequest", tarn::SERVICE_OP_CODE_UPDATE,
         [] {
             tarn::UpdateRequest update;
             update.FrameRate = 90;
             update.Resolution[0] = 2000;
             update.Resolution[1] = 1000;
             // Negative numbers in ClientResolution and Bitrate must keep their sign; the reader
             // neither clamps nor rejects them.
             update.ClientResolution[0] = -1;
             update.ClientResolution[1] = 500;
             update.Bitrate = -5;
             update.Codec = "av1";
             update.Serialize();
             return Bytes(update);
         },
         [](const std::string& bytes) {
             const auto update = Read<tarn::UpdateRequest>(bytes);
             EXPECT_EQ(update.FrameRate, 90.0f);
             EXPECT_EQ(update.Resolution[0], 2000);
             EXPECT_EQ(update.Resolution[1], 1000);
             EXPECT_EQ(update.ClientResolution[0], -1);
             EXPECT_EQ(update.ClientResolution[1], 500);
             EXPECT_EQ(update.Bitrate, -5);
             EXPECT_EQ(update.Codec, "av1");
         }},
        {"StatLatency", tarn::SERVICE_OP_CODE_STAT_LATENCY,
         [] {
             tarn::StatLatency latency;
             // Each field gets a number of its own, so two keys swapped between writer and reader
             // would show.
             latency.Full = 1;
             latency.Client = 2;
             latency.Server = 3;
             latency.Encoder = 4;
             latency.Network = 5;
             latency.Decoder = 6;
             latency.DecQueue = 7;
             latency.Encr = 8;
             latency.Decr = 9;
             latency.AVDesync = -10.5f;
             latency.FpsR = 11;
             latency.Serialize();
             return Bytes(latency);
         },
         [](const std::string& bytes) {
             const auto latency = Read<tarn::StatLatency>(bytes);
             // Both arrays must list the fields in the same order, and the loop count of 10 must
             // match their length. DecQueue is left out and checked by itself, which is why the
             // expected values jump from 6 to 8.
             const float read[] = {latency.Full,     latency.Client, latency.Server, latency.Encoder,
                                   latency.Network,  latency.Decoder, latency.Encr,  latency.Decr,
                                   latency.AVDesync, latency.FpsR};
             const float expected[] = {1, 2, 3, 4, 5, 6, 8, 9, -10.5f, 11};
             for (int i = 0; i < 10; ++i) {
                 EXPECT_EQ(read[i], expected[i]) << i;
             }
             EXPECT_EQ(latency.DecQueue, 7);
         }},
        {"ServerStat", tarn::SERVICE_OP_CODE_SERVER_STAT, [] { return Bytes(tarn::ServerStat(1, 2, 3, 4, -1)); },
         [](const std::string& bytes) {
             const auto stat = Read<tarn::ServerStat>(bytes);
             EXPECT_EQ(stat.GpuClk, 1);
             EXPECT_EQ(stat.GpuUsage, 2);
             EXPECT_EQ(stat.GpuTemp, 3);
             EXPECT_EQ(stat.CpuClk, 4);
             EXPECT_EQ(stat.CpuTemp, -1);
         }},
        {"CodecsUpdate", tarn::SERVICE_OP_CODE_CODECS_UPDATE,
         [] {
             // The message is built from a holder, not from plain fields. Only the current audio
             // codec is set, and the other parts stay as CreateServerCodecsHolder made them.
             vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
             tarn::CreateServerCodecsHolder(&holder);
             holder->m_audioCodecs.m_currentCodec = new tarn::AudioCodecConfig(86018, 44100);
             return Bytes(tarn::CodecsUpdate(holder));
         },
         [](const std::string& bytes) {
             const auto update = Read<tarn::CodecsUpdate>(bytes);
             vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> holder;
             tarn::CreateServerCodecsHolder(&holder);
             // CodecsUpdate just carries the parsed tree; a second, new holder has to interpret
             // it. Codec number 86018 is then recognised by its name, "aac".
             ASSERT_EQ(holder->FromJson(update.GetRoot()), VEMO_OK);
             ASSERT_TRUE(holder->m_audioCodecs.m_currentCodec);
             EXPECT_STREQ(holder->m_audioCodecs.m_currentCodec->GetName(), "aac");
         }},
        {"TrackableDeviceCaps", tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS,
         [] {
             tarn::TrackableDeviceCaps caps;
             caps.id = "/user/hand/right";
             caps.deviceClass = tarn::TRACKABLE_DEVICE_CLASS_TOUCHSCREEN;
             caps.desc = "Oculus6DoF";
             // The empty string in the middle must keep its place: dropping it would leave two
             // inputs and shift the last one.
             caps.inputs = {"/input/a/click", "", "/input/b/click"};
             caps.outputs = {"/output/haptic"};
             caps.virtWall = true;
             caps.DoF = true;
             caps.Serialize();
             return Bytes(caps);
         },
         [](const std::string& bytes) {
             const auto caps = Read<tarn::TrackableDeviceCaps>(bytes);
             EXPECT_EQ(caps.id, "/user/hand/right");
             EXPECT_EQ(caps.deviceClass, tarn::TRACKABLE_DEVICE_CLASS_TOUCHSCREEN);
             EXPECT_EQ(caps.desc, "Oculus6DoF");
             EXPECT_EQ(caps.inputs, (std::vector<std::string>{"/input/a/click", "", "/input/b/click"}));
             EXPECT_EQ(caps.outputs, (std::vector<std::string>{"/output/haptic"}));
             EXPECT_TRUE(caps.virtWall);
             EXPECT_TRUE(caps.DoF);
         }},
        {"TrackableDeviceDisconnected", tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED,
         [] { return Bytes(tarn::TrackableDeviceDisconnected("/user/hand/left")); },
         [](const std::string& bytes) {
             EXPECT_EQ(Read<tarn::TrackableDeviceDisconnected>(bytes).id, "/user/hand/left");
         }},
        {"VideoInit", tarn::VIDEO_OP_CODE_INIT,
         [] {
             const int32_t viewport[4] = {1, 2, 3, 4};
             // This is 18446744073709551614, beyond both the signed 64-bit range and the 2^53 up
             // to which a double holds every integer, so the ID has to travel as an unsigned
             // 64-bit number.
             return Bytes(tarn::VideoInit(~uint64_t{0} - 1, "av1", 1920, 1080, viewport, true, 10));
         },
         [](const std::string& bytes) {
             const auto init = Read<tarn::VideoInit>(bytes);
             EXPECT_EQ(init.ID, ~uint64_t{0} - 1);
             EXPECT_EQ(init.CodecID, "av1");
             EXPECT_EQ(init.Width, 1920);
             EXPECT_EQ(init.Height, 1080);
             EXPECT_EQ(init.Viewport[0], 1);
             EXPECT_EQ(init.Viewport[3], 4);
             EXPECT_TRUE(init.NonLinearScaling);
             EXPECT_EQ(init.BitDepth, 10);
         }},
        {"VideoData", tarn::VIDEO_OP_CODE_DATA,
         [] {
             // The 4000000000 does not fit a signed 32-bit integer, and pts and frameNum are
             // negative to test the sign. The announced size has no bearing on the five payload
             // bytes, which come back in full.
             return tarn::VideoData(-1, 2, 3, 4, 4000000000u, 6, 7, 8, -9, true, "msg").WithBinary("frame", 5);
         },
         [](const std::string& bytes) {
             const auto data = Read<tarn::VideoData>(bytes);
             EXPECT_EQ(data.pts, -1);
             EXPECT_EQ(data.ptsSensor, 2);
             EXPECT_EQ(data.ptsServerLat, 3);
             EXPECT_EQ(data.ptsEncoderLat, 4);
             EXPECT_EQ(data.cmpFrmSize, 4000000000u);
             EXPECT_EQ(data.frmType, 6u);
             EXPECT_EQ(data.encType, 7u);
             EXPECT_EQ(data.ptsSend, 8);
             // The cast compares frameNum as a signed number, so the -9 given to the constructor
             // is matched whatever the signedness of the field.
             EXPECT_EQ(static_cast<int64_t>(data.frameNum), -9);
             EXPECT_TRUE(data.discontinuity);
             EXPECT_EQ(data.userMsg, "msg");
             EXPECT_EQ(data.GetBinaryPart().size, 5u);
         }},
        {"CursorData", tarn::VIDEO_OP_CODE_CURSOR,
         [] {
             // Two rows at a pitch of 8 bytes make 16, the size the checker expects of the binary
             // part.
             const std::string image(2 * 8, '\xaa');
             return tarn::CursorData(2, 2, 8, 1, -1, 3840, 2160, true, true).WithBinary(image.data(), image.size());
         },
         [](const std::string& bytes) {
             const auto cursor = Read<tarn::CursorData>(bytes);
             EXPECT_EQ(cursor.Width, 2);
             EXPECT_EQ(cursor.Height, 2);
             EXPECT_EQ(cursor.Pitch, 8);
             EXPECT_EQ(cursor.HotspotX, 1);
             EXPECT_EQ(cursor.HotspotY, -1);
             EXPECT_EQ(cursor.CaptureResolutionX, 3840);
             EXPECT_EQ(cursor.CaptureResolutionY, 2160);
             EXPECT_TRUE(cursor.Visible && cursor.Monochrome);
             EXPECT_EQ(cursor.GetBinaryPart().size, 16u);
         }},
        {"VideoInitAck", tarn::VIDEO_OP_CODE_INIT_ACK, [] { return Bytes(tarn::VideoInitAck(-3, true)); },
         [](const std::string& bytes) {
             const auto ack = Read<tarn::VideoInitAck>(bytes);
             EXPECT_EQ(ack.ID, -3);
             EXPECT_TRUE(ack.Ack);
         }},
        {"AudioInit", tarn::AUDIO_OP_CODE_INIT,
         [] { return tarn::AudioInit(2, 1, 48000, 1, 4).WithBinary("OpusHead", 8); },
         [](const std::string& bytes) {
             const auto init = Read<tarn::AudioInit>(bytes);
             EXPECT_EQ(init.CodecID, 2);
             EXPECT_EQ(init.Format, 1);
             EXPECT_EQ(init.SampleRate, 48000);
             EXPECT_EQ(init.Channels, 1);
             EXPECT_EQ(init.ChannelLayout, 4);
             EXPECT_EQ(init.GetBinaryPart().size, 8u);
         }},
        {"AudioData", tarn::AUDIO_OP_CODE_DATA, [] { return tarn::AudioData(5, 3, 6, false, "").WithBinary("pkt!", 4); },
         [](const std::string& bytes) {
             const auto data = Read<tarn::AudioData>(bytes);
             EXPECT_EQ(data.PTS, 5);
             EXPECT_EQ(data.idx, 6);
             EXPECT_TRUE(data.sizePresent);
             EXPECT_FALSE(data.discontinuity);
             EXPECT_EQ(data.GetPacket().size, 3u);
         }},
        {"AudioInitAck", tarn::AUDIO_OP_CODE_INIT_ACK, [] { return Bytes(tarn::AudioInitAck(12, false)); },
         [](const std::string& bytes) {
             const auto ack = Read<tarn::AudioInitAck>(bytes);
             EXPECT_EQ(ack.ID, 12);
             EXPECT_FALSE(ack.Ack);
         }},
        {"DeviceEvent", tarn::SENSOR_OP_CODE_DEVICE_EVENT,
         [] {
             tarn::DeviceEvent event;
             tarn::DeviceEvent::Pose pose;
             pose.pos[2] = -1.5f;
             // Only the position is marked valid, so no orientation is written. FromJson accepts
             // the pose all the same because it finds a frame index; without frmIdx the checker's
             // ASSERT would fail.
             pose.valid = vemo::Pose::POSE_VALID_POS;
             pose.frmIdx = 100;
             vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> node;
             // The node is made by the event's own parser, as it becomes part of that event's
             // tree.
             pose.ToJson(event.GetParser(), &node);
             event.AddEvent("/user/head/pose", node, 2);
             event.Serialize();
             return Bytes(event);
         },
         [](const std::string& bytes) {
             const auto event = Read<tarn::DeviceEvent>(bytes);
             ASSERT_EQ(event.GetEntries().size(), 1u);
             EXPECT_EQ(event.GetEntries()[0].id, "/user/head/pose");
             vemo::JSONParser::Element* pValue = nullptr;
             uint64_t flags = 0;
             int64_t time = 0;
             event.GetEntries()[0].data[0].Get(&pValue, flags, time);
             EXPECT_EQ(flags, 2u);
             tarn::DeviceEvent::Pose pose;
             ASSERT_TRUE(pose.FromJson(pValue));
             EXPECT_EQ(pose.valid, vemo::Pose::POSE_VALID_POS);
             EXPECT_EQ(pose.pos[2], -1.5f);
             EXPECT_EQ(pose.frmIdx, 100u);
             // The index was never set, so its key is absent and the reader reports kNoFrameIndex
             // instead of 0, which would be a usable frame number.
             EXPECT_EQ(pose.baseFrmIdx, vemo::Pose::kNoFrameIndex);
         }},
    };
}

TEST(MessageRoundTrip, EveryClassReadsBackWhatItWrote) {
    for (const RoundTrip& row : Table()) {
        SCOPED_TRACE(row.name);
        const std::string bytes = row.build();
        // The shortest message with JSON is an opcode and "{}", three bytes. A shorter one ends
        // the whole test here, before bytes[1] is read.
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), row.code);
        EXPECT_EQ(bytes[1], '{');
        // The search covers the whole message, payload included, so a new row must avoid the byte
        // 0x20 in its binary data as well as in its text.
        EXPECT_EQ(bytes.find(' '), std::string::npos);  // compact, and no text here holds a space
        row.check(bytes);
    }
}

}  // namespace
