#include "ReceivedRanges.h"

#include <gtest/gtest.h>

using tarn::ReceivedRanges;
using Range = ReceivedRanges::Range;

namespace {

TEST(ReceivedRangesTest, MergesAndCountsEachByteOnce) {
    struct Case {
        const char* name;
        std::vector<Range> adds;
        std::vector<uint64_t> added;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {"disjoint, out of order", {{2000, 1000}, {0, 1000}}, {1000, 1000}, {{0, 1000}, {2000, 1000}}},
        {"repeat", {{0, 100}, {0, 100}}, {100, 0}, {{0, 100}}},
        {"touching joins", {{0, 100}, {100, 50}}, {100, 50}, {{0, 150}}},
        {"overlap at the front", {{100, 100}, {50, 100}}, {100, 50}, {{50, 150}}},
        {"bridges two", {{0, 10}, {20, 10}, {5, 20}}, {10, 10, 10}, {{0, 30}}},
        {"covers several", {{10, 5}, {20, 5}, {30, 5}, {0, 100}}, {5, 5, 5, 85}, {{0, 100}}},
        {"inside one", {{0, 100}, {10, 10}}, {100, 0}, {{0, 100}}},
        {"empty adds nothing", {{5, 0}}, {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceivedRanges ranges;
        uint64_t total = 0;
        for (size_t i = 0; i < c.adds.size(); ++i) {
            EXPECT_EQ(ranges.Add(c.adds[i].offset, c.adds[i].length), c.added[i]);
            total += c.added[i];
        }
        EXPECT_EQ(ranges.Ranges(), c.ranges);
        EXPECT_EQ(ranges.Covered(), total);
    }
}

TEST(ReceivedRangesTest, HolesIncludeTheTail) {
    ReceivedRanges ranges;
    ranges.Add(0, 1000);
    ranges.Add(2000, 1000);
    EXPECT_EQ(ranges.Holes(3000), (std::vector<Range>{{1000, 1000}}));
    EXPECT_EQ(ranges.Holes(5000), (std::vector<Range>{{1000, 1000}, {3000, 2000}}));
    ReceivedRanges late;
    late.Add(500, 10);
    EXPECT_EQ(late.Holes(600), (std::vector<Range>{{0, 500}, {510, 90}}));
    EXPECT_EQ(ReceivedRanges().Holes(10), (std::vector<Range>{{0, 10}}));
}

TEST(ReceivedRangesTest, RefusesANewPieceBeyondTheLimit) {
    ReceivedRanges ranges;
    EXPECT_EQ(ranges.Add(0, 10, 2), 10u);
    EXPECT_EQ(ranges.Add(20, 10, 2), 10u);
    EXPECT_EQ(ranges.Add(40, 10, 2), 0u);
    // Growing or joining held pieces is still allowed.
    EXPECT_EQ(ranges.Add(10, 10, 2), 10u);
    EXPECT_EQ(ranges.Add(40, 10, 2), 10u);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{{0, 30}, {40, 10}}));
}

}  // namespace
