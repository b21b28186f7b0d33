/*
 * Pins the exact bytes of the video and audio messages and the values a reader falls back to when
 * JSON fields are missing or of the wrong type. Messages built with arguments can be read as bytes
 * at once, and the test then parses those bytes or hand-written JSON into a default-built message.
 * Binary payloads follow the JSON after one NUL and are fetched through GetBinaryPart, or through
 * GetPacket where the size field also limits the length.
 */
#include "MediaMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "MessageBytes.h"

namespace {

using namespace std::string_literals;

TEST(MediaMessages, GoldenVideoData) {
    const tarn::VideoData plain(10, 9, 1, 2, 3, 1, 0, 11, 7, false, "");
    // A false discontinuity and an empty userMsg are left out altogether; the flagged message
    // below shows both keys in their alphabetical places.
    EXPECT_EQ(Bytes(plain),
              "\x01{\"cmpFrmSize\":3,\"encType\":0,\"frameNum\":7,\"frmType\":1,\"pts\":10,\"ptsEncoderLat\":2,"
              "\"ptsSend\":11,\"ptsSensor\":9,\"ptsServerLat\":1}");
    const tarn::VideoData flagged(10, 9, 1, 2, 3, 1, 0, 11, 7, true, "hi");
    EXPECT_EQ(Bytes(flagged),
              "\x01{\"cmpFrmSize\":3,\"discontinuity\":true,\"encType\":0,\"frameNum\":7,\"frmType\":1,\"pts\":10,"
              "\"ptsEncoderLat\":2,\"ptsSend\":11,\"ptsSensor\":9,\"ptsServerLat\":1,\"userMsg\":\"hi\"}");

    // The frame follows one NUL; the reader finds it whatever bytes it holds.
    const std::string frame = "\0\0\x01{\"}"s;
    tarn::VideoData read;
    // cmpFrmSize says 3 while the frame has 6 bytes, and all 6 come back: GetBinaryPart goes by
    // what arrived, not by that field.
    ASSERT_TRUE(ParseText(read, flagged.WithBinary(frame.data(), frame.size())));
    EXPECT_TRUE(read.discontinuity);
    EXPECT_EQ(read.userMsg, "hi");
    const tarn::BinaryPart part = read.GetBinaryPart();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.data), part.size), frame);
}

TEST(MediaMessages, VideoInitViewport) {
    const int32_t viewport[4] = {0, 0, 3840, 1920};
    const tarn::VideoInit init(77, "", 3840, 1920, viewport, true, 10);
    // An empty codec is written as null, not as "". The s suffix is needed because opcode 0 is
    // itself a NUL, at which a plain C string would end.
    EXPECT_EQ(Bytes(init),
              "\x00{\"BitDepth\":10,\"CodecID\":null,\"Height\":1920,\"ID\":77,\"NonLinearScaling\":true,"
              "\"Viewport\":[0,0,3840,1920],\"Width\":3840}"s);

    // A missing or non-array Viewport becomes the full frame, 0, 0, Width, Height. Once an array
    // is present that fallback is off: [1,2] leaves the last two at 0, not 640 and 480, and a
    // fifth number is ignored.
    const struct {
        const char* json;
        int32_t expected[4];
    } cases[] = {
        {"{\"Width\":640,\"Height\":480}", {0, 0, 640, 480}},
        {"{\"Width\":640,\"Height\":480,\"Viewport\":7}", {0, 0, 640, 480}},
        {"{\"Width\":640,\"Height\":480,\"Viewport\":[1,2]}", {1, 2, 0, 0}},
        {"{\"Width\":640,\"Height\":480,\"Viewport\":[1,2,3,4,5]}", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        tarn::VideoInit read;
        ASSERT_TRUE(ParseText(read, WithCode(0, c.json)));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(read.Viewport[i], c.expected[i]) << c.json << " " << i;
        }
    }
}

TEST(MediaMessages, ReaderDefaults) {
    tarn::AudioInit audio;
    // An empty object gives the same stereo 44100 Hz setup a reader would assume without being
    // told.
    ASSERT_TRUE(ParseText(audio, "\x00{}"s));
    EXPECT_EQ(audio.SampleRate, 44100);
    EXPECT_EQ(audio.Channels, 2);
    EXPECT_EQ(audio.ChannelLayout, 3);
    EXPECT_EQ(audio.CodecID, 0);
    EXPECT_EQ(audio.Format, 0);

    tarn::CursorData cursor;
    ASSERT_TRUE(ParseText(cursor, "\x03{\"Width\":32,\"Height\":32,\"Visible\":true}"));
    EXPECT_EQ(cursor.Pitch, 0);
    EXPECT_TRUE(cursor.Visible);
    EXPECT_FALSE(cursor.Monochrome);

    tarn::VideoInitAck ack;
    ASSERT_TRUE(ParseText(ack, "\x06{\"ID\":5,\"Ack\":\"yes\"}"));
    EXPECT_EQ(ack.ID, 5);
    EXPECT_FALSE(ack.Ack);  // anything but true (or a nonzero number) refuses
}

TEST(MediaMessages, AudioPacketLength) {
    const std::string packet = "0123456789";
    // The packet is 10 bytes long. A size of 4 cuts it to "0123", while a missing or null size
    // means all of it. Size 0 is a real length, which is why sizePresent is kept apart from the
    // number.
    const struct {
        std::string json;
        bool sizePresent;
        size_t length;
    } cases[] = {
        {"{\"PTS\":1,\"idx\":2,\"size\":4}", true, 4},
        {"{\"PTS\":1,\"idx\":2}", false, 10},
        {"{\"PTS\":1,\"idx\":2,\"size\":4000000000}", true, 10},  // more than arrived: clamped
        {"{\"PTS\":1,\"idx\":2,\"size\":null}", false, 10},
        {"{\"PTS\":1,\"idx\":2,\"size\":0}", true, 0},
    };
    for (const auto& c : cases) {
        tarn::AudioData data;
        // The NUL is added as a char; a "\0" literal would append nothing.
        ASSERT_TRUE(ParseText(data, WithCode(1, c.json) + '\0' + packet)) << c.json;
        EXPECT_EQ(data.sizePresent, c.sizePresent) << c.json;
        const tarn::BinaryPart part = data.GetPacket();
        EXPECT_EQ(part.size, c.length) << c.json;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.data), part.size), packet.substr(0, c.length));
    }

    tarn::AudioData noTail;
    // A size of 64 with no binary part gives an empty packet, not 64 bytes.
    ASSERT_TRUE(ParseText(noTail, "\x01{\"size\":64}"));
    EXPECT_EQ(noTail.GetPacket().size, 0u);

    // The arguments run PTS, size, idx, so 10 is the size and 4 the index.
    const tarn::AudioData sent(123, 10, 4, true, "note");
    EXPECT_EQ(Bytes(sent), "\x01{\"PTS\":123,\"discontinuity\":true,\"idx\":4,\"size\":10,\"userMsg\":\"note\"}");
    std::string message;
    sent.GetUserMessage(message);
    EXPECT_EQ(message, "note");
}

}  // namespace
