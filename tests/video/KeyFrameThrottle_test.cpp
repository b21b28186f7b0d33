#include "KeyFrameThrottle.h"

#include <gtest/gtest.h>

namespace {

int64_t g_Now = 0;
int64_t FakeClock() { return g_Now; }
constexpr int64_t kSecond = 10000000;

TEST(KeyFrameThrottle, ARequestTwoSecondsAfterTheLastKeyFrameWaitsUntilFiveSeconds) {
    g_Now = 0;
    KeyFrameThrottle throttle(FakeClock);
    g_Now = 6 * kSecond;
    throttle.Request();
    ASSERT_TRUE(throttle.TakeKeyFrame()) << "the first request after start-up";
    EXPECT_FALSE(throttle.TakeKeyFrame()) << "a request is honoured once";

    g_Now += 2 * kSecond;
    throttle.Request();
    EXPECT_FALSE(throttle.TakeKeyFrame());
    g_Now += 3 * kSecond;  // exactly 5 s: not yet older
    EXPECT_FALSE(throttle.TakeKeyFrame());
    EXPECT_TRUE(throttle.IsPending());
    g_Now += 1;
    EXPECT_TRUE(throttle.TakeKeyFrame());
    EXPECT_FALSE(throttle.IsPending());
}

TEST(KeyFrameThrottle, AForceIsHonouredByTheNextFrameAndRestartsTheInterval) {
    g_Now = 100 * kSecond;
    KeyFrameThrottle throttle(FakeClock);
    throttle.Request();
    ASSERT_TRUE(throttle.TakeKeyFrame());
    g_Now += kSecond / 10;
    throttle.Force();
    EXPECT_TRUE(throttle.TakeKeyFrame());
    EXPECT_FALSE(throttle.TakeKeyFrame());
    // A request right after the forced key frame waits for its full interval.
    throttle.Request();
    g_Now += 4 * kSecond;
    EXPECT_FALSE(throttle.TakeKeyFrame());
    g_Now += kSecond + 1;
    EXPECT_TRUE(throttle.TakeKeyFrame());
}

}  // namespace
