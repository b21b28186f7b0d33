/*
 * Tests a pair of mappings, ToRender and ToEncoded, on coordinates normalised to 0..1. The fixed
 * points and the centre slope are checked first, then the identity when there is nothing to
 * reduce, then a round trip in both directions that must lose less than half a pixel.
 */
#include "NonLinearScale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NonLinearScale, FixesTheEdgesAndTheCentreWithTheRatioAsCentreSlope) {
    const NonLinearScale scale(1000, 1440);
    EXPECT_DOUBLE_EQ(scale.ToRender(0.0), 0.0);
    EXPECT_DOUBLE_EQ(scale.ToRender(1.0), 1.0);
    EXPECT_DOUBLE_EQ(scale.ToRender(0.5), 0.5);
    // A central difference over 0.5 ± 1e-6 estimates the slope, expected to be 1000/1440, about
    // 0.694.
    const double h = 1e-6;
    EXPECT_NEAR((scale.ToRender(0.5 + h) - scale.ToRender(0.5 - h)) / (2 * h), 1000.0 / 1440.0, 1e-6);
    // Starts below the range so that the first mapped value, 0, passes the strict comparison.
    double previous = -1;
    for (int i = 0; i <= 1000; ++i) {
        const double mapped = scale.ToRender(i / 1000.0);
        EXPECT_GT(mapped, previous) << "monotonic at " << i;
        previous = mapped;
    }
}

TEST(NonLinearScale, IsTheIdentityWithoutReduction) {
    // Equal sizes, an encoded size above the render size and an encoded size of 0 must each give
    // the identity.
    for (const auto& [encoded, render] : {std::pair{1440, 1440}, std::pair{2000, 1440}, std::pair{0, 1440}}) {
        const NonLinearScale scale(encoded, render);
        EXPECT_TRUE(scale.IsIdentity());
        EXPECT_DOUBLE_EQ(scale.ToRender(0.3), 0.3);
        EXPECT_DOUBLE_EQ(scale.ToEncoded(0.3), 0.3);
    }
}

TEST(NonLinearScale, RoundTripOfEveryPixelStaysWithinHalfAPixel) {
    for (const auto& [encoded, render] :
         {std::pair{1000, 1440}, std::pair{720, 1440}, std::pair{64, 4096}, std::pair{1439, 1440}}) {
        SCOPED_TRACE(std::to_string(encoded) + " of " + std::to_string(render));
        const NonLinearScale scale(encoded, render);
        double worstEncoded = 0;
        for (int x = 0; x < encoded; ++x) {
            // Pixel centres are used: pixel 0 of 64 lies at 0.5/64 = 0.0078125. Multiplying the
            // error by the size turns it back into pixels.
            const double centre = (x + 0.5) / encoded;
            const double back = scale.ToEncoded(scale.ToRender(centre));
            worstEncoded = std::max(worstEncoded, std::abs(back - centre) * encoded);
        }
        double worstRender = 0;
        for (int x = 0; x < render; ++x) {
            const double centre = (x + 0.5) / render;
            const double back = scale.ToRender(scale.ToEncoded(centre));
            worstRender = std::max(worstRender, std::abs(back - centre) * render);
        }
        EXPECT_LT(worstEncoded, 0.5);
        EXPECT_LT(worstRender, 0.5);
    }
}

}  // namespace
