/*
 * Feeds raw bytes to Parse and checks whether the message is accepted, which fields it ends up
 * with and what binary part it exposes. The layout under test is one opcode byte, optional JSON
 * text, then optionally a NUL followed by free binary bytes. CursorData is the reader in these
 * tests, with Width as the probe that shows whether the JSON was taken. The last test checks the
 * same layout from the sending side.
 */
#include "Command.h"

#include <gtest/gtest.h>

#include <string>

#include "MediaMessages.h"
#include "MessageBytes.h"
#include "SessionMessages.h"
#include "TraceCapture.h"

namespace {

using namespace std::string_literals;

TEST(Command, ParseFraming) {
    const struct {
        std::string bytes;
        bool parsed;
        std::string width;
    } cases[] = {
        {"\x05"s, true, "0"},                              // a bare command keeps the defaults
        {"\x05{"s, false, "0"},                            // no closing brace
        {"\x05}{"s, false, "0"},
        {"\x05 not json"s, false, "0"},
        {"\x05[1,2]"s, false, "0"},
        {"\x05{}"s, true, "0"},
        {"\x05{\"Width\":\"640\"}"s, true, "640"},         // a number sent as a string
        {"\x05{\"Width\":null}"s, true, "0"},
        {"\x05{\"Width\":{\"a\":1}}"s, true, "0"},
        {"\x05{\"Width\":12}\0{\"Width\":99}\"}"s, true, "12"},  // binary bytes are not JSON
        {"\x05junk{\"Width\":7}junk"s, true, "7"},
        {"\x05{\"Height\":2,\0\"Width\":5}"s, false, "0"},  // binary bytes never complete an object
    };
    for (const auto& c : cases) {
        tarn::CursorData message;
        EXPECT_EQ(ParseText(message, c.bytes), c.parsed) << c.bytes;
        // The opcode is kept even when the JSON is rejected, and Parse does not hold it against
        // the class: a CursorData takes 5 here and 3 in the tests below.
        EXPECT_EQ(message.code, 5) << c.bytes;
        EXPECT_EQ(std::to_string(message.Width), c.width) << c.bytes;
    }

    tarn::CursorData empty;
    // With a zero size or a null pointer there is no opcode to take, so code keeps the value the
    // constructor gave it.
    EXPECT_FALSE(empty.Parse(reinterpret_cast<const uint8_t*>("\x01"), 0));
    EXPECT_FALSE(empty.Parse(nullptr, 4));
    EXPECT_EQ(empty.code, tarn::VIDEO_OP_CODE_CURSOR);
}

TEST(Command, BinaryPartIsReachedThroughOneBoundedAccessor) {
    const std::string json = "{\"Width\":1}";
    // Holds braces, a quote, a second NUL and a byte that is not valid UTF-8, so only a split at
    // the first NUL gives back all nine bytes.
    const std::string tail = "{\"x\":}\0\"\xff"s;
    tarn::CursorData message;
    ASSERT_TRUE(ParseText(message, WithCode(3, json) + '\0' + tail));
    EXPECT_EQ(message.Width, 1);

    const tarn::BinaryPart whole = message.GetBinaryPart();
    ASSERT_TRUE(whole.present);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.data), whole.size), tail);
    EXPECT_EQ(message.GetBinaryPart(3).size, 3u);
    EXPECT_EQ(message.GetBinaryPart(1u << 31).size, tail.size());  // clamped to what arrived
    // The largest possible limit must clamp as well; added to an offset it would wrap round.
    EXPECT_EQ(message.GetBinaryPart(~uint64_t{0}).size, tail.size());

    tarn::CursorData plain;
    ASSERT_TRUE(ParseText(plain, WithCode(3, json)));
    EXPECT_FALSE(plain.GetBinaryPart().present);
    EXPECT_EQ(plain.GetBinaryPart(100).size, 0u);

    tarn::CursorData bare;
    ASSERT_TRUE(ParseText(bare, "\x03"));
    EXPECT_FALSE(bare.GetBinaryPart(5).present);

    // A NUL right after the opcode leaves no JSON to read.
    tarn::CursorData nulFirst;
    // The s suffix matters: a plain C string would end at the NUL and shrink to the bare opcode,
    // which parses.
    EXPECT_FALSE(ParseText(nulFirst, "\x03\0abc"s));
}

// A well-formed object of exactly `length` bytes that sets Width to 7.
std::string JsonOfLength(size_t length) {
    // Head and tail take 6 + 12 bytes, so length must be at least 18 or the subtraction wraps; 20
    // gives two filler letters. Width comes last, so reading 7 shows the text was read to its end.
    const std::string head = "{\"P\":\"";
    const std::string tail = "\",\"Width\":7}";
    return head + std::string(length - head.size() - tail.size(), 'A') + tail;
}

TEST(Command, JsonTextLongerThanTheBoundIsRefusedUnread) {
    constexpr size_t kBound = tarn::Command::kMaxJsonTextBytes;
    // Binary bytes after the NUL do not count, however many there are.
    const std::string binary = "\0"s + std::string(kBound + 16, '{');
    const struct {
        size_t length;
        bool terminated;
        bool parsed;
    } cases[] = {
        {kBound - 1, false, true}, {kBound, false, true}, {kBound + 1, false, false},
        {kBound - 1, true, true},  {kBound, true, true},  {kBound + 1, true, false},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        const std::string json = JsonOfLength(c.length);
        ASSERT_EQ(json.size(), c.length);
        tarn::CursorData message;
        // The bound covers the JSON text alone: with the opcode in front, an accepted message may
        // be kBound + 1 bytes long before its NUL.
        EXPECT_EQ(ParseText(message, WithCode(3, json) + (c.terminated ? binary : "")), c.parsed)
            << c.length << " " << c.terminated;
        EXPECT_EQ(message.Width, c.parsed ? 7 : 0) << c.length << " " << c.terminated;
        // The binary part is still found when the JSON in front of it was refused.
        EXPECT_EQ(message.GetBinaryPart().present, c.terminated);
        const std::string refusal = "Error [Command] Message with opcode 3 refused: JSON text of " +
                                    std::to_string(c.length) + " bytes is larger than " + std::to_string(kBound) +
                                    " bytes";
        EXPECT_EQ(trace.Count(refusal), c.parsed ? 0u : 1u) << trace.Log();
    }
}

TEST(Command, SenderAppendsNulAndBinary) {
    tarn::Message message("StopSensor");
    EXPECT_EQ(message.WithBinary("ab", 2), "\x05{\"Message\":\"StopSensor\"}\0ab"s);
    // An empty binary part still gets its NUL, and the "ab" of the call above is gone: WithBinary
    // returns new bytes and leaves the message as it was.
    EXPECT_EQ(message.WithBinary(nullptr, 0), "\x05{\"Message\":\"StopSensor\"}\0"s);
}

}  // namespace
