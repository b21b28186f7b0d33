#include "MissingDataRequest.h"

#include <gtest/gtest.h>

using tarn::MissingDataRequest;
using Bytes = std::vector<uint8_t>;

namespace {

MissingDataRequest Sample() {
    MissingDataRequest request;
    request.channels = {
        {1, {{7, {{0, 0}}}}},
        {4, {{300, {{1000, 1000}, {3000, 24}}}, {301, {}}}},
    };
    return request;
}

TEST(MissingDataRequestTest, SerializesLittleEndian) {
    MissingDataRequest request;
    request.channels = {{2, {{0x0102, {{0x1000, 0x20}}}}}};
    const Bytes expected = {
        0x26, 0, 0, 0, 0, 0, 0, 0,                       // total size 38
        3, 0,                                            // type
        1,                                               // channels
        2, 1, 0, 0, 0,                                   // channel 2, one message
        0x02, 0x01, 1, 0, 0, 0,                          // id 0x0102, one range
        0x00, 0x10, 0, 0, 0, 0, 0, 0,                    // offset
        0x20, 0, 0, 0, 0, 0, 0, 0,                       // length
    };
    EXPECT_EQ(request.Serialize(), expected);
    EXPECT_EQ(request.SerializedSize(), 38u);
}

TEST(MissingDataRequestTest, RoundTrips) {
    const MissingDataRequest request = Sample();
    const Bytes body = request.Serialize();
    EXPECT_EQ(body.size(), 11u + 2 * 5 + 3 * 6 + 3 * 16);
    MissingDataRequest parsed;
    ASSERT_TRUE(MissingDataRequest::Parse(body.data(), body.size(), parsed));
    EXPECT_EQ(parsed, request);
}

TEST(MissingDataRequestTest, EmptyRequestParses) {
    const Bytes body = MissingDataRequest().Serialize();
    MissingDataRequest parsed = Sample();
    ASSERT_TRUE(MissingDataRequest::Parse(body.data(), body.size(), parsed));
    EXPECT_TRUE(parsed.channels.empty());
}

TEST(MissingDataRequestTest, EveryCutShortBodyIsRefused) {
    const Bytes body = Sample().Serialize();
    for (size_t length = 0; length < body.size(); ++length) {
        Bytes cut(body.begin(), body.begin() + length);
        MissingDataRequest parsed;
        EXPECT_FALSE(MissingDataRequest::Parse(cut.data(), cut.size(), parsed)) << length;
        // Even with its size field mended to what is there.
        if (length >= 8) {
            for (int i = 0; i < 8; ++i) {
                cut[i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
            }
            EXPECT_FALSE(MissingDataRequest::Parse(cut.data(), cut.size(), parsed)) << length;
        }
    }
}

TEST(MissingDataRequestTest, FieldsAreReadOnlyWithinTheStatedSize) {
    Bytes body = Sample().Serialize();
    body.resize(body.size() + 100, 0xEE);  // bytes beyond the body are ignored
    MissingDataRequest parsed;
    ASSERT_TRUE(MissingDataRequest::Parse(body.data(), body.size(), parsed));
    EXPECT_EQ(parsed, Sample());
    // A stated size beyond the bytes present is refused.
    Bytes tooLong = Sample().Serialize();
    tooLong[0] += 1;
    EXPECT_FALSE(MissingDataRequest::Parse(tooLong.data(), tooLong.size(), parsed));
    EXPECT_FALSE(MissingDataRequest::Parse(nullptr, 0, parsed));
}

TEST(MissingDataRequestTest, HugeCountsAreRefusedBeforeAnythingIsReserved) {
    // One channel claiming 2^32 - 1 messages, one message claiming 2^32 - 1 ranges.
    const Bytes manyMessages = {16, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes manyRanges = {22, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 1, 0, 0, 0, 5, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes manyChannels = {11, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0xFF};
    for (const Bytes& body : {manyMessages, manyRanges, manyChannels}) {
        MissingDataRequest parsed;
        EXPECT_FALSE(MissingDataRequest::Parse(body.data(), body.size(), parsed));
    }
}

}  // namespace
