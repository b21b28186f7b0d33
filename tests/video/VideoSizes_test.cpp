/*
 * Checks how eye, encoder and requested sizes, three flags and a codec number become render and
 * encoder sizes, and how a frame rate is clamped. Each test walks a table in one loop, with the
 * row's name or values in the failure output. The rows fill VideoSizeInputs by position, so
 * reordering its members would silently change what they mean.
 */
#include "VideoSizes.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(VideoSizes, TableOfEyeAndEncoderSizes) {
    struct Case {
        const char* name;
        VideoSizeInputs in;
        int64_t renderWidth, renderHeight, encoderWidth, encoderHeight;
    };
    // The last row fixes the order of steps: a stereo request of 1001x701 is doubled first, giving
    // 2002x702, where rounding to even first would give 2004. With the aspect ratio kept, 1000x720
    // against 1440x1440 has ratios 0.69 and 0.5, and the smaller one gives 720x720.
    const Case cases[] = {
        {"stereo, one encoder, encoder size from the eye", {{1440, 1440}, {0, 0}, {0, 0}, true, true, false, 1},
         2880, 1440, 2880, 1440},
        {"mono encoder, request rounded up to even", {{1440, 1440}, {0, 0}, {1001, 701}, false, false, false, 1},
         1440, 1440, 1002, 702},
        {"request not smaller in both components is ignored",
         {{1440, 1440}, {0, 0}, {1440, 1000}, false, false, false, 1}, 1440, 1440, 1440, 1440},
        {"keep aspect ratio scales by the smaller ratio",
         {{1440, 1440}, {0, 0}, {1000, 720}, true, false, false, 1}, 1440, 1440, 720, 720},
        {"separate eyes: one eye per encoder", {{1440, 1440}, {0, 0}, {0, 0}, true, true, true, 1}, 1440, 1440,
         1440, 1440},
        {"encoder resolution in force", {{1440, 1440}, {1200, 1000}, {0, 0}, true, true, false, 2}, 2880, 1440,
         2400, 1000},
        {"encoder resolution with a zero component falls back to the eye",
         {{1000, 900}, {1200, 0}, {0, 0}, true, true, false, 1}, 2000, 900, 2000, 900},
        {"stereo doubles a request too", {{1440, 1440}, {0, 0}, {1001, 701}, false, true, false, 1}, 2880, 1440,
         2002, 702},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSizes sizes;
        ASSERT_EQ(ComputeVideoSizes(c.in, &sizes), VEMO_OK);
        EXPECT_EQ(sizes.renderWidth, c.renderWidth);
        EXPECT_EQ(sizes.renderHeight, c.renderHeight);
        EXPECT_EQ(sizes.encoderWidth, c.encoderWidth);
        EXPECT_EQ(sizes.encoderHeight, c.encoderHeight);
    }
}

TEST(VideoSizes, SizesBeyondTheEncoderLimitsAreRefusedWithoutOverflow) {
    const int32_t huge = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        VideoSizeInputs in;
        VEMO_RESULT result;
    };
    // Twice 2147483647, and 2147483647 rounded up to even, no longer fit int32_t and must be
    // refused, not wrapped. The AVC rows sit on both sides of the width limit: 2 * 4096 = 8192
    // passes, 2 * 4097 = 8194 does not.
    const Case cases[] = {
        {"largest eye doubled for stereo", {{huge, huge}, {0, 0}, {0, 0}, true, true, false, 1}, VEMO_OUT_OF_RANGE},
        {"odd largest size rounded up", {{64, 64}, {huge, 64}, {0, 0}, true, false, false, 3}, VEMO_OUT_OF_RANGE},
        {"AVC at its limit", {{4096, 4096}, {0, 0}, {0, 0}, true, true, false, 1}, VEMO_OK},
        {"AVC beyond", {{4097, 2000}, {0, 0}, {0, 0}, true, true, false, 1}, VEMO_OUT_OF_RANGE},
        {"AV1 takes what AVC does not", {{4097, 2000}, {0, 0}, {0, 0}, true, true, false, 3}, VEMO_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoSizes sizes;
        EXPECT_EQ(ComputeVideoSizes(c.in, &sizes), c.result);
    }
    // This row is also out of range, so the expected result shows that the null output is reported
    // ahead of the size.
    EXPECT_EQ(ComputeVideoSizes(cases[0].in, nullptr), VEMO_INVALID_POINTER);
}

TEST(VideoSizes, FrameRateClampIsDefinedWhenTheMinimumExceedsTheMaximum) {
    struct Case {
        float value, minimum, maximum, expected;
    };
    // Where the bounds cross, the maximum wins: 90 and 30 in [120, 60] both give 60. std::clamp is
    // undefined for such bounds.
    const Case cases[] = {
        {5, 30, 10000, 30}, {20000, 30, 10000, 10000}, {90, 30, 10000, 90}, {90, 120, 60, 60}, {30, 120, 60, 60},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ClampFrameRate(c.value, c.minimum, c.maximum), c.expected)
            << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
    }
}

}  // namespace
