#include "AudioCaptureClock.h"

#include <gtest/gtest.h>

using vemo::AudioCaptureClock;

namespace {

constexpr int64_t kMs = 10'000;
constexpr int64_t kStart = 3'600'000 * kMs;  // an hour into the process

TEST(AudioCaptureClockTest, QuietSpellsBecomeSilenceSizedByTheClockUntilTheyPass500Ms) {
    struct Case {
        int64_t gapMs;
        int64_t silenceFrames;  // 0: nothing made
    };
    const Case cases[] = {
        {0, 0}, {1, 48}, {40, 1920}, {500, 24000}, {501, 0}, {60'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        AudioCaptureClock clock;
        clock.Reset(kStart, 48000);
        AudioCaptureClock::Buffer buffer;
        const bool made = clock.OnPacket(0, false, 0, false, kStart + c.gapMs * kMs, &buffer);
        EXPECT_EQ(made, c.silenceFrames > 0);
        if (made) {
            EXPECT_EQ(buffer.silenceFrames, c.silenceFrames);
            EXPECT_EQ(buffer.dataFrames, 0);
            EXPECT_EQ(buffer.pts, kStart + c.gapMs * kMs);
            EXPECT_EQ(buffer.duration, c.gapMs * kMs);
        } else if (c.gapMs > 500) {
            // Resynchronized: the next packet continues from now.
            EXPECT_EQ(clock.NextTimeStamp(), kStart + c.gapMs * kMs);
        }
    }
}

TEST(AudioCaptureClockTest, DurationsCountFramesAndSilenceAndAddUpExactly) {
    AudioCaptureClock clock;
    clock.Reset(kStart, 44100);
    AudioCaptureClock::Buffer buffer;
    int64_t total = 0;
    for (int i = 0; i < 441; ++i) {
        // 100 frames of data or of flagged silence: not a whole number of ticks each.
        ASSERT_TRUE(clock.OnPacket(100, i % 3 != 0, i * 100, false, kStart, &buffer));
        EXPECT_EQ(buffer.silenceFrames + buffer.dataFrames, 100);
        total += buffer.duration;
    }
    EXPECT_EQ(total, 1'0000'000);  // 44100 frames are one second
    EXPECT_EQ(buffer.pts, kStart + 10'000'000);
}

TEST(AudioCaptureClockTest, StreamPositionTakesTheDevicePositionWhenUnsetOrDiscontinuous) {
    AudioCaptureClock clock;
    clock.Reset(kStart, 48000);
    AudioCaptureClock::Buffer buffer;
    clock.OnPacket(480, true, 9600, false, kStart, &buffer);
    EXPECT_EQ(clock.StreamPosition(), 9600 + 480);
    clock.OnPacket(480, true, 123456, false, kStart, &buffer);
    EXPECT_EQ(clock.StreamPosition(), 9600 + 960);
    clock.OnPacket(480, true, 50000, true, kStart, &buffer);
    EXPECT_EQ(clock.StreamPosition(), 50480);
    clock.Reset(kStart, 48000);
    EXPECT_EQ(clock.StreamPosition(), -1);
}

TEST(AudioCaptureClockTest, TimeStampsRunningAheadOfNowArePulledBackEvery50Buffers) {
    AudioCaptureClock clock;
    clock.Reset(kStart, 48000);
    AudioCaptureClock::Buffer buffer;
    double aheadMs = 0;
    // 50 packets of 10 ms at once: the time line runs 255 ms ahead on average.
    for (int i = 0; i < 49; ++i) {
        clock.OnPacket(480, true, 0, false, kStart, &buffer);
        EXPECT_FALSE(clock.CheckDrift(buffer.pts, kStart, &aheadMs));
    }
    clock.OnPacket(480, true, 0, false, kStart, &buffer);
    EXPECT_TRUE(clock.CheckDrift(buffer.pts, kStart, &aheadMs));
    EXPECT_NEAR(aheadMs, 255, 0.01);
    EXPECT_EQ(clock.NextTimeStamp(), kStart);

    // Close behind now is left alone.
    for (int i = 0; i < 50; ++i) {
        clock.OnPacket(480, true, 0, false, kStart + (i + 1) * 10 * kMs, &buffer);
        EXPECT_FALSE(clock.CheckDrift(buffer.pts, kStart + (i + 1) * 10 * kMs, &aheadMs));
    }
}

}  // namespace
