// The pose index a picture carries: through the pose's position to the host,
// and through the drawn bars back to the headset.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FrameBars.h"

using namespace tarn::client;

TEST(FrameBarsTest, ThePoseIndexSurvivesThePositionAndTheBars) {
    constexpr uint32_t kWidth = 64;
    constexpr uint32_t kHeight = 32;
    for (const int64_t frame : {int64_t{1}, int64_t{2}, int64_t{511}, int64_t{999}, int64_t{1000}, int64_t{123457}}) {
        const int64_t index = FrameBars::FrameOfPoseX(FrameBars::PoseX(frame));
        EXPECT_EQ(index, frame % FrameBars::kModulo) << frame;

        std::vector<uint8_t> pixels(kWidth * kHeight * 4, 128);
        FrameBars::Draw(pixels.data(), kWidth * 4, kWidth, kHeight, index);
        // Grey pixels stand in for the luma of the picture.
        std::vector<uint8_t> luma(kWidth * kHeight);
        for (size_t i = 0; i < luma.size(); ++i) {
            luma[i] = pixels[4 * i];
        }
        EXPECT_EQ(FrameBars::Read(luma.data(), kWidth, kWidth, kHeight), index) << frame;
    }
}

TEST(FrameBarsTest, PositionsAndPicturesWithoutAnIndexGiveNone) {
    EXPECT_EQ(FrameBars::FrameOfPoseX(-0.5), -1);
    EXPECT_EQ(FrameBars::FrameOfPoseX(0.0105), -1);  // between two indices
    EXPECT_EQ(FrameBars::FrameOfPoseX(1.5), -1);
    std::vector<uint8_t> grey(64 * 32, 128);
    EXPECT_EQ(FrameBars::Read(grey.data(), 64, 64, 32), -1);
    EXPECT_EQ(FrameBars::Read(nullptr, 64, 64, 32), -1);
}
