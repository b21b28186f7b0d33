#include "HeadsetStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarn::client::ClientMedia;
using tarn::client::HeadsetStream;

ClientMedia::FrameRecord Record(int64_t pose, int64_t received, int64_t decoded, int64_t server, int64_t encoder) {
    ClientMedia::FrameRecord record;
    record.ptsSensor = pose;
    record.receiveTime = received;
    record.decodedTime = decoded;
    record.serverLatency = server;
    record.encoderLatency = encoder;
    return record;
}

TEST(HeadsetStreamTest, TheReportIsTheMeanOfThePeriodsFramesInMilliseconds) {
    // Times in 100 ns ticks: 10,000 a millisecond.
    const std::vector<ClientMedia::FrameRecord> records = {
        Record(1'000'000, 1'300'000, 1'320'000, 150'000, 50'000),  // 32 ms pose to decoded, 2 ms decoding
        Record(2'000'000, 2'360'000, 2'400'000, 250'000, 70'000),  // 40 ms, 4 ms
        Record(0, 3'000'000, 3'030'000, 200'000, 60'000),          // no pose time: not in "Full"
    };
    ClientMedia::Stats stats;
    stats.decoderQueue = 2;
    const HeadsetStream::Report report = HeadsetStream::Summarize(records, stats, std::chrono::milliseconds(500));
    EXPECT_EQ(report.framesDecoded, 3u);
    EXPECT_EQ(report.framesTimed, 2u);
    EXPECT_FLOAT_EQ(report.latency.full, 36.0f);
    EXPECT_FLOAT_EQ(report.latency.server, 20.0f);
    EXPECT_FLOAT_EQ(report.latency.encoder, 6.0f);
    EXPECT_FLOAT_EQ(report.latency.decoder, 3.0f);
    EXPECT_FLOAT_EQ(report.latency.client, 3.0f);
    EXPECT_FLOAT_EQ(report.latency.network, 13.0f) << "what the server and the client do not account for";
    EXPECT_EQ(report.latency.decoderQueue, 2);
    EXPECT_FLOAT_EQ(report.latency.framesPerSecond, 6.0f);
}

TEST(HeadsetStreamTest, APeriodWithoutFramesReportsNoRateAndNoLatency) {
    const HeadsetStream::Report report = HeadsetStream::Summarize({}, ClientMedia::Stats{}, std::chrono::seconds(1));
    EXPECT_EQ(report.framesTimed, 0u);
    EXPECT_EQ(report.latency.full, 0.0f);
    EXPECT_EQ(report.latency.network, 0.0f);
    EXPECT_EQ(report.latency.framesPerSecond, 0.0f);
}

}  // namespace
