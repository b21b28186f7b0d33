#include "ProbeChecksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ChecksumCase {
    const char* name;
    std::vector<uint8_t> covered;
    uint16_t expected;
};

TEST(ProbeChecksumTest, ComputesTheFoldedComplementOfBigEndianWords) {
    const std::vector<ChecksumCase> cases = {
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        {"odd length pads the last byte low", {0x01, 0x02, 0x03}, 0xFBFD},
        {"a carry is folded back", {0xFF, 0xFF, 0x00, 0x02}, 0xFFFD},
        {"a zero result is stored as FF FF", {0xFF, 0xFF, 0x00}, 0xFFFF},
        {"all zero bytes", {0x00, 0x00, 0x00, 0x00}, 0xFFFF},
        {"two bytes or fewer give FF FF", {0x12, 0x34}, 0xFFFF},
        {"one byte", {0x12}, 0xFFFF},
        {"nothing", {}, 0xFFFF},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarn::ComputeProbeChecksum(c.covered.data(), c.covered.size()), c.expected);
    }
}

TEST(ProbeChecksumTest, SetThenVerifyRoundTripsAndCatchesChanges) {
    std::vector<uint8_t> probe(493, 'A');
    probe[0] = 11;
    tarn::SetProbeChecksum(probe.data(), probe.size());
    const uint16_t stored = static_cast<uint16_t>((probe[491] << 8) | probe[492]);
    EXPECT_EQ(stored, tarn::ComputeProbeChecksum(probe.data(), 491));
    EXPECT_TRUE(tarn::VerifyProbeChecksum(probe.data(), probe.size()));

    probe[100] = 'B';
    EXPECT_FALSE(tarn::VerifyProbeChecksum(probe.data(), probe.size()));
}

TEST(ProbeChecksumTest, StoredZeroIsAcceptedAndShortMessagesFail) {
    std::vector<uint8_t> probe = {0x0A, 'x', 'y', 0x00, 0x00};
    EXPECT_TRUE(tarn::VerifyProbeChecksum(probe.data(), probe.size()));
    const uint8_t twoBytes[] = {0xFF, 0xFF};
    EXPECT_TRUE(tarn::VerifyProbeChecksum(twoBytes, 2));
    const uint8_t one[] = {0x00};
    EXPECT_FALSE(tarn::VerifyProbeChecksum(one, 1));
    EXPECT_FALSE(tarn::VerifyProbeChecksum(nullptr, 4));
    uint8_t tooShort[] = {0x42};
    tarn::SetProbeChecksum(tooShort, 1);
    EXPECT_EQ(tooShort[0], 0x42);
}

}  // namespace
