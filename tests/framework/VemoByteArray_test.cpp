#include "VemoByteArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

bool AllZero(const VemoByteArray& array, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) {
        if (array.GetData()[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(VemoByteArrayTest, GrowsToTheNextMultipleOf1024AboveTheSize) {
    struct Case {
        uint64_t size;
        uint64_t capacity;
    };
    const Case cases[] = {{1, 1024}, {1023, 1024}, {1024, 2048}, {2048, 3072}, {5000, 5120}};
    for (const Case& c : cases) {
        VemoByteArray array;
        ASSERT_TRUE(array.SetSize(c.size));
        EXPECT_EQ(array.GetSize(), c.size);
        EXPECT_EQ(array.GetCapacity(), c.capacity) << c.size;
        EXPECT_TRUE(AllZero(array, 0, c.capacity));
    }
}

TEST(VemoByteArrayTest, ShrinkingZeroesTheTailSoGrowingAgainShowsZeros) {
    VemoByteArray array;
    ASSERT_TRUE(array.SetSize(100));
    for (uint64_t i = 0; i < 100; ++i) {
        array.GetData()[i] = 0xAB;
    }
    ASSERT_TRUE(array.SetSize(10));
    EXPECT_EQ(array.GetCapacity(), 1024u);
    ASSERT_TRUE(array.SetSize(100));
    EXPECT_EQ(array.GetData()[9], 0xAB);
    EXPECT_TRUE(AllZero(array, 10, 1024));
}

TEST(VemoByteArrayTest, GrowingPastTheCapacityKeepsTheBytes) {
    VemoByteArray array;
    ASSERT_TRUE(array.SetSize(1000));
    for (uint64_t i = 0; i < 1000; ++i) {
        array.GetData()[i] = static_cast<uint8_t>(i);
    }
    ASSERT_TRUE(array.SetSize(4000));
    EXPECT_EQ(array.GetCapacity(), 4096u);
    for (uint64_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(array.GetData()[i], static_cast<uint8_t>(i));
    }
    EXPECT_TRUE(AllZero(array, 1000, 4096));
}

TEST(VemoByteArrayTest, HugeSizesLeaveTheArrayUnchanged) {
    // Rounding these up would wrap or pass the limit.
    for (const uint64_t size : {uint64_t{0x1000000000000000}, UINT64_MAX, UINT64_MAX - 1000}) {
        VemoByteArray array;
        ASSERT_TRUE(array.SetSize(10));
        uint8_t* const pData = array.GetData();
        EXPECT_FALSE(array.SetSize(size));
        EXPECT_EQ(array.GetSize(), 10u);
        EXPECT_EQ(array.GetCapacity(), 1024u);
        EXPECT_EQ(array.GetData(), pData);
    }
}

TEST(VemoByteArrayTest, MoveHandsTheBufferOver) {
    VemoByteArray source;
    ASSERT_TRUE(source.SetSize(3));
    source.GetData()[2] = 7;
    VemoByteArray target(std::move(source));
    EXPECT_EQ(target.GetSize(), 3u);
    EXPECT_EQ(target.GetData()[2], 7);
    EXPECT_EQ(source.GetData(), nullptr);  // NOLINT: checking the moved-from state
    VemoByteArray other;
    other = std::move(target);
    EXPECT_EQ(other.GetSize(), 3u);
    EXPECT_EQ(target.GetSize(), 0u);  // NOLINT
}

}  // namespace
