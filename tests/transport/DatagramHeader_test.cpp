#include "DatagramHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarn::DatagramHeader;

std::vector<uint8_t> Datagram(const DatagramHeader& header, size_t fragmentBytes) {
    std::vector<uint8_t> d(DatagramHeader::kSize);
    header.Write(d.data());
    d.resize(d.size() + fragmentBytes, 0xAB);
    return d;
}

TEST(DatagramHeaderTest, WritesBigEndianFieldsAndReadsThemBack) {
    const DatagramHeader written{0x0102, 0x03040506, 0x0708090A, 3, 0x0B};
    const std::vector<uint8_t> d = Datagram(written, 3);
    const std::vector<uint8_t> head(d.begin(), d.begin() + DatagramHeader::kSize);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0, 0, 0, 3, 0x0B}));

    const auto read = DatagramHeader::Read(d.data(), d.size());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->messageId, 0x0102);
    EXPECT_EQ(read->messageSize, 0x03040506u);
    EXPECT_EQ(read->fragmentOffset, 0x0708090Au);
    EXPECT_EQ(read->fragmentLength, 3u);
    EXPECT_EQ(read->channel, 0x0B);
    EXPECT_FALSE(read->FragmentInsideMessage());
}

TEST(DatagramHeaderTest, ADatagramWithoutFragmentBytesOrWithAnotherLengthIsNoHeader) {
    struct Case {
        const char* name;
        uint32_t fragmentLength;
        size_t fragmentBytes;
        bool read;
    };
    const Case cases[] = {
        {"one byte", 1, 1, true},
        {"no fragment byte", 0, 0, false},
        {"length one longer than the datagram", 5, 4, false},
        {"length one shorter than the datagram", 3, 4, false},
        {"a length that overflows 32 bits with the header", 0xFFFFFFFFu, 1, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> d = Datagram(DatagramHeader{1, 100, 0, c.fragmentLength, 2}, c.fragmentBytes);
        EXPECT_EQ(DatagramHeader::Read(d.data(), d.size()).has_value(), c.read) << c.name;
    }
    const std::vector<uint8_t> d = Datagram(DatagramHeader{1, 1, 0, 1, 2}, 1);
    EXPECT_FALSE(DatagramHeader::Read(d.data(), DatagramHeader::kSize).has_value());
    EXPECT_FALSE(DatagramHeader::Read(nullptr, d.size()).has_value());
}

TEST(DatagramHeaderTest, OnlyADatagramWhoseIdIsBelow256MayOpenASession) {
    const std::vector<uint8_t> low = Datagram(DatagramHeader{0x00FF, 1, 0, 1, 0}, 1);
    const std::vector<uint8_t> high = Datagram(DatagramHeader{0x0100, 1, 0, 1, 0}, 1);
    EXPECT_TRUE(DatagramHeader::MayOpenSession(low.data(), low.size()));
    EXPECT_TRUE(DatagramHeader::MayOpenSession(low.data(), 1));
    EXPECT_FALSE(DatagramHeader::MayOpenSession(high.data(), high.size()));
    EXPECT_FALSE(DatagramHeader::MayOpenSession(low.data(), 0));
}

}  // namespace
