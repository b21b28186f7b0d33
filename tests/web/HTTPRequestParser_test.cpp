/*
 * Pins down how HTTPRequestParser reads a request head, when it refuses one, and what body framing
 * it derives. Bytes go in through Feed, which returns a status and the number of bytes taken; the
 * failure, the resource, the headers and the framing are then read from the parser. Syntax errors
 * and exceeded bounds end in Status::Failed, while a head that is well formed but announces an
 * unusable body completes and is refused through GetFraming. Tables cover the single rules, and
 * separate tests cover bounds, partial input and reuse.
 */
#include "HTTPRequestParser.h"

#include <gtest/gtest.h>

#include <string>

#include "HTTPMethod.h"

namespace {

using tarn::HTTPRequestParser;
typedef HTTPRequestParser::Status Status;
typedef HTTPRequestParser::Failure Failure;

// Offers the whole text in one call. The count is handed back whatever the status, because a
// failed or completed head may leave bytes untaken.
Status FeedAll(HTTPRequestParser& parser, const std::string& text, size_t* pConsumed = nullptr) {
    size_t consumed = 0;
    const Status status = parser.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &consumed);
    if (pConsumed != nullptr) {
        *pConsumed = consumed;
    }
    return status;
}

struct HeadCase {
    const char* name;
    std::string head;
    Status status;
    Failure failure;
    // Null also suits a complete head whose resource is not worth comparing, such as the one at
    // the 8 KiB bound.
    const char* resource;  // checked when complete
};

TEST(HTTPRequestParserTest, RequestHeadsAreReadOrRefusedAsTheTableSays) {
    // The bound on the request line leaves out its line end: "GET /" has 5 bytes and " HTTP/1.1"
    // has 9, so 8192 - 14 letters make exactly 8192. The oversized header line fails as
    // HeadTooLong, not LineTooLong, which shows that the 8 KiB bound is not applied to header
    // lines.
    const HeadCase cases[] = {
        {"plain GET", "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", Status::Complete, Failure::None, "/status"},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", Status::Failed, Failure::InvalidType, nullptr},
        {"unknown method", "FETCH / HTTP/1.1\r\n\r\n", Status::Failed, Failure::InvalidType, nullptr},
        {"double space", "GET  / HTTP/1.1\r\n\r\n", Status::Failed, Failure::InvalidHeading, nullptr},
        {"two parts", "GET /\r\n\r\n", Status::Failed, Failure::InvalidHeading, nullptr},
        {"four parts", "GET / HTTP/1.1 x\r\n\r\n", Status::Failed, Failure::InvalidHeading, nullptr},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", Status::Failed, Failure::InvalidHeader, nullptr},
        {"header with empty value", "GET / HTTP/1.1\r\nHost: \t \r\n\r\n", Status::Failed, Failure::InvalidHeader,
         nullptr},
        {"%20 decoded, + kept", "GET /a%20b+c HTTP/1.1\r\n\r\n", Status::Complete, Failure::None, "/a b+c"},
        {"trailing %4 kept", "GET /a%4 HTTP/1.1\r\n\r\n", Status::Complete, Failure::None, "/a%4"},
        {"trailing % kept", "GET /a% HTTP/1.1\r\n\r\n", Status::Complete, Failure::None, "/a%"},
        {"bad hex kept", "GET /%zz%4g HTTP/1.1\r\n\r\n", Status::Complete, Failure::None, "/%zz%4g"},
        {"empty lines before the request line", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", Status::Complete, Failure::None,
         "/x"},
        {"CR inside a line kept", "GET /a\rb HTTP/1.1\r\n\r\n", Status::Complete, Failure::None, "/a\rb"},
        {"head not ended", "GET / HTTP/1.1\r\nHost: x\r\n", Status::NeedMore, Failure::None, nullptr},
        {"request line over 8 KiB", "GET /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\n\r\n", Status::Failed,
         Failure::LineTooLong, nullptr},
        {"request line at 8 KiB", "GET /" + std::string(8 * 1024 - 14, 'a') + " HTTP/1.1\r\n\r\n", Status::Complete,
         Failure::None, nullptr},
        {"head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a') + "\r\n\r\n", Status::Failed,
         Failure::HeadTooLong, nullptr},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, so no state or failure carries over from the row before.
        HTTPRequestParser parser;
        EXPECT_EQ(FeedAll(parser, c.head), c.status);
        EXPECT_EQ(parser.GetFailure(), c.failure);
        if (c.status == Status::Complete && c.resource != nullptr) {
            EXPECT_EQ(parser.GetResource(), c.resource);
        }
    }
}

TEST(HTTPRequestParserTest, HeadersAreLowerCasedTrimmedInFrontAndTheLastRepeatWins) {
    HTTPRequestParser parser;
    ASSERT_EQ(FeedAll(parser, "POST /p HTTP/1.0\r\nX-Name:\t value \r\nx-name: second\r\nHOST: h\r\n\r\n"),
              Status::Complete);
    EXPECT_EQ(parser.GetMethod(), tarn::HTTP_METHOD_POST);
    EXPECT_EQ(parser.GetVersion(), "HTTP/1.0");
    // X-Name and x-name fold to one key, so three header lines leave two entries.
    ASSERT_EQ(parser.GetHeaders().size(), 2u);
    EXPECT_EQ(parser.GetHeaders().at("x-name"), "second");
    EXPECT_EQ(parser.GetHeaders().at("host"), "h");
}

TEST(HTTPRequestParserTest, MoreThanAHundredHeadersAreRefused) {
    std::string head = "GET / HTTP/1.1\r\n";
    // The names h0 to h99 all differ, so the count is 100 whether lines or distinct names are
    // counted. Exactly 100 pass and one more fails.
    for (int i = 0; i < 100; ++i) {
        head += "h" + std::to_string(i) + ": v\r\n";
    }
    HTTPRequestParser atBound;
    EXPECT_EQ(FeedAll(atBound, head + "\r\n"), Status::Complete);
    HTTPRequestParser over;
    EXPECT_EQ(FeedAll(over, head + "one: more\r\n\r\n"), Status::Failed);
    EXPECT_EQ(over.GetFailure(), Failure::TooManyHeaders);
}

TEST(HTTPRequestParserTest, ALongLineFailsBeforeItsEndArrives) {
    HTTPRequestParser parser;
    // A megabyte line with no end: the parser stops taking bytes at its bound.
    const std::string line = "GET /" + std::string(1 << 20, 'a');
    size_t consumed = 0;
    EXPECT_EQ(FeedAll(parser, line, &consumed), Status::Failed);
    // The parser may take one byte past the bound to notice the excess, but must not swallow the
    // rest of the megabyte.
    EXPECT_LE(consumed, HTTPRequestParser::kMaxRequestLineBytes + 1);
}

TEST(HTTPRequestParserTest, HeadEndsAtItsEmptyLineAndLeavesTheRestForTheBody) {
    HTTPRequestParser parser;
    const std::string head = "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    size_t consumed = 0;
    EXPECT_EQ(FeedAll(parser, head + "abcGET", &consumed), Status::Complete);
    // The six bytes "abcGET" stay with the caller: three of body and the start of the next
    // request. Taking any of them here would lose them for whoever reads the body.
    EXPECT_EQ(consumed, head.size());
    // Reset makes the parser ready for another head, which the loop below then feeds to the same
    // object.
    parser.Reset();
    EXPECT_FALSE(parser.InProgress());
    // Fed one byte at a time, the same head completes at the same byte.
    for (size_t i = 0; i < head.size(); ++i) {
        size_t one = 0;
        const Status status = parser.Feed(reinterpret_cast<const uint8_t*>(head.data()) + i, 1, &one);
        // Only the last byte, the line feed of the empty line, may complete the head. Every
        // earlier one must ask for more.
        EXPECT_EQ(status, i + 1 == head.size() ? Status::Complete : Status::NeedMore) << i;
        EXPECT_EQ(one, 1u);
    }
}

// The heads stop before their empty line, which the loop appends. A refusedStatus of 0 means that
// the request is not refused.
struct FramingCase {
    const char* name;
    std::string head;
    uint64_t bodyBytes;
    bool closeAfterAnswer;
    int32_t refusedStatus;
};

TEST(HTTPRequestParserTest, BodyFramingFollowsTheDeclaredLengthAndRefusesWhatCannotStayInStep) {
    // In these rows a refusal always comes with no body to read and a close, since the end of the
    // request is then unknown or its body stays unread. A GET announcing 5 bytes is still
    // answered, but the connection closes, because those bytes would otherwise be read as the next
    // request. The body bound is inclusive: 65536 passes and 65537 gives 413.
    const FramingCase cases[] = {
        {"POST with length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n", 12, false, 0},
        {"POST with length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\n", 0, false, 0},
        {"PUT at the bound", "PUT / HTTP/1.1\r\nContent-Length: 65536\r\n", 65536, false, 0},
        {"POST over the bound", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n", 0, true, 413},
        {"POST without length", "POST / HTTP/1.1\r\n", 0, false, 0},
        {"GET announcing a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n", 0, true, 0},
        {"GET with length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\n", 0, false, 0},
        {"transfer-encoding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 0, true, 400},
        {"transfer-encoding with length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n",
         0, true, 400},
        {"non-numeric length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n", 0, true, 400},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +4\r\n", 0, true, 400},
        {"list of lengths", "POST / HTTP/1.1\r\nContent-Length: 4, 4\r\n", 0, true, 400},
        {"overflowing length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n", 0, true, 400},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 5\r\n", 0, true, 400},
        {"repeated equal lengths", "POST / HTTP/1.1\r\nContent-Length: 4\r\ncontent-length: 4\r\n", 4, false, 0},
        {"non-numeric length on GET", "GET / HTTP/1.1\r\nContent-Length: x\r\n", 0, true, 400},
        {"NUL in the resource", "GET /index.html%00.png HTTP/1.1\r\n", 0, true, 400},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPRequestParser parser;
        // Even the refused rows must complete here, as the refusal comes from GetFraming. The
        // header map keeps only the last repeat, so lengths 4 and 5 in conflict cannot be
        // recognized from the map alone.
        ASSERT_EQ(FeedAll(parser, c.head + "\r\n"), Status::Complete);
        const HTTPRequestParser::Framing framing = parser.GetFraming();
        EXPECT_EQ(framing.bodyBytes, c.bodyBytes);
        EXPECT_EQ(framing.closeAfterAnswer, c.closeAfterAnswer);
        EXPECT_EQ(framing.refusedStatus, c.refusedStatus);
    }
}

TEST(HTTPRequestParserTest, MethodCodesMatchTheirTextsExactly) {
    // The position in this array is the expected code, so POST must give 3. Reordering the entries
    // would break the comparison.
    const char* texts[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};
    for (int32_t code = 0; code < 8; ++code) {
        EXPECT_EQ(HTTPRequestParser::MethodCode(texts[code]), code) << texts[code];
    }
    // The match is case-sensitive, and a text that is no known method, the empty one included,
    // gives -1.
    EXPECT_EQ(HTTPRequestParser::MethodCode("Get"), -1);
    EXPECT_EQ(HTTPRequestParser::MethodCode(""), -1);
}

}  // namespace
