/*
 * Checks how a HeadsetStream turns decoded frames into latency reports, first through Summarize
 * with hand-made records, then in a full session over loopback. In the session the stream
 * announces its start and sends poses; the test answers as the server with a video init and frames
 * stamped with those poses' times. The stream must then acknowledge the init, decode the frames,
 * report a rate and announce its stop. The helpers search the server's recorded messages again on
 * each call, which lets WaitUntil use them as conditions.
 */
#include "HeadsetStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "LoopbackNetworkServer.h"
#include "ServerVideoMessages.h"
#include "TarnProtocol.h"

namespace {

using tarn::client::ClientMedia;
using tarn::client::HeadsetStream;

// Times and latencies are in ticks of 100 ns. A pose time of 0 means that the frame has none.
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
    // The period sets the frame rate: 3 frames in 500 ms are 6 a second.
    const HeadsetStream::Report report = HeadsetStream::Summarize(records, stats, std::chrono::milliseconds(500));
    EXPECT_EQ(report.framesDecoded, 3u);
    // The third frame has no pose time, so it counts as decoded but not as timed.
    EXPECT_EQ(report.framesTimed, 2u);
    // The full latency is the mean of the two timed frames, (32 + 40) / 2 = 36 ms. The other means
    // take in all three: server (15 + 25 + 20) / 3 = 20, encoder (5 + 7 + 6) / 3 = 6 and decoder
    // (2 + 4 + 3) / 3 = 3.
    EXPECT_FLOAT_EQ(report.latency.full, 36.0f);
    EXPECT_FLOAT_EQ(report.latency.server, 20.0f);
    EXPECT_FLOAT_EQ(report.latency.encoder, 6.0f);
    EXPECT_FLOAT_EQ(report.latency.decoder, 3.0f);
    EXPECT_FLOAT_EQ(report.latency.client, 3.0f);
    // 36 - 20 - 3 = 13 ms. The encoder's 6 ms are not taken off as well.
    EXPECT_FLOAT_EQ(report.latency.network, 13.0f) << "what the server and the client do not account for";
    EXPECT_EQ(report.latency.decoderQueue, 2);
    EXPECT_FLOAT_EQ(report.latency.framesPerSecond, 6.0f);
}

// With no frames there is nothing to divide by. The report must hold plain zeros; a NaN from 0 / 0
// would fail these comparisons.
TEST(HeadsetStreamTest, APeriodWithoutFramesReportsNoRateAndNoLatency) {
    const HeadsetStream::Report report = HeadsetStream::Summarize({}, ClientMedia::Stats{}, std::chrono::seconds(1));
    EXPECT_EQ(report.framesTimed, 0u);
    EXPECT_EQ(report.latency.full, 0.0f);
    EXPECT_EQ(report.latency.network, 0.0f);
    EXPECT_EQ(report.latency.framesPerSecond, 0.0f);
}

using tarn::test::LoopbackNetworkServer;

// The pose messages the server received: their time and frame identifier.
std::vector<std::pair<int64_t, int64_t>> PosesReceived(LoopbackNetworkServer& server) {
    std::vector<std::pair<int64_t, int64_t>> poses;
    for (const LoopbackNetworkServer::Received& message : server.Messages()) {
        // The test for empty data comes before data[0] is read. Other channels and opcodes are
        // passed over.
        if (message.channel != tarn::CHANNEL_SENSORS_IN || message.data.empty() ||
            message.data[0] != tarn::SENSOR_OP_CODE_DEVICE_EVENT) {
            continue;
        }
        // Byte 0 is the opcode, so parsing begins after it. Malformed JSON throws and fails the
        // test.
        const nlohmann::json event = nlohmann::json::parse(message.data.begin() + 1, message.data.end());
        const nlohmann::json& data = event["events"][0]["data"][0];
        poses.emplace_back(data["time"].get<int64_t>(), data["val"]["frmIdx"].get<int64_t>());
    }
    return poses;
}

// Goes through all recorded messages and keeps the last match. No match gives nullopt, while a
// message of just the opcode gives an empty object, so a caller can tell that it arrived.
std::optional<nlohmann::json> LatestOnService(LoopbackNetworkServer& server, uint8_t opcode) {
    std::optional<nlohmann::json> found;
    for (const LoopbackNetworkServer::Received& message : server.Messages()) {
        if (message.channel == tarn::CHANNEL_SERVICE && !message.data.empty() && message.data[0] == opcode) {
            found = message.data.size() > 1 ? nlohmann::json::parse(message.data.begin() + 1, message.data.end())
                                            : nlohmann::json::object();
        }
    }
    return found;
}

TEST(HeadsetStreamTest, AStreamingHeadsetAcknowledgesDecodesAndReportsToTheServer) {
    const EncodedStream encoded = EncodeAvc(8);
    if (encoded.frames.empty()) {
        GTEST_SKIP() << "libavcodec has no libx264 encoder here";
    }
    LoopbackNetworkServer server;
    ASSERT_TRUE(server.Start());
    tarn::client::ClientConfig config;
    config.port = server.Port();
    tarn::client::HeadsetClient client(config);
    ASSERT_TRUE(client.Connect(tarn::client::ClientTransport::Udp));
    ASSERT_EQ(client.Hello(std::chrono::seconds(3)).kind, tarn::client::HelloOutcome::Kind::Accepted);

    HeadsetStream::Options options;
    // The short periods keep the test quick: eight poses take about 40 ms, and a report is due
    // every 50 ms.
    options.posePeriod = std::chrono::milliseconds(5);
    options.reportPeriod = std::chrono::milliseconds(50);
    std::atomic<int> reports{0};
    // The stream is declared after the client and the counter it refers to, so it is destroyed
    // before them, also when an ASSERT leaves the test early.
    HeadsetStream stream(client, options, [&](const HeadsetStream::Report&) { reports.fetch_add(1); });
    ASSERT_TRUE(stream.Start());
    ASSERT_TRUE(server.WaitUntil([&] { return LatestOnService(server, tarn::SERVICE_OP_CODE_START).has_value(); },
                                 std::chrono::seconds(5)));
    // There must be at least as many poses as the eight frames asked of the encoder, because frame
    // i takes the time of poses[i] below.
    ASSERT_TRUE(server.WaitUntil([&] { return PosesReceived(server).size() >= 8; }, std::chrono::seconds(5)));

    const std::vector<uint8_t> init = InitMessage(77, encoded.header);
    ASSERT_TRUE(server.Send(tarn::CHANNEL_VIDEO_OUT, init));
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            for (const LoopbackNetworkServer::Received& message : server.Messages()) {
                if (message.channel == tarn::CHANNEL_VIDEO_OUT && !message.data.empty() &&
                    message.data[0] == tarn::VIDEO_OP_CODE_INIT_ACK) {
                    // The acknowledgement must name the ID that was sent, 77. One without an ID
                    // falls back to 0 and does not match.
                    return nlohmann::json::parse(message.data.begin() + 1, message.data.end()).value("ID", 0) == 77;
                }
            }
            return false;
        },
        std::chrono::seconds(5)))
        << "the init is acknowledged";
    // Each frame rendered with one of the poses the server received.
    const std::vector<std::pair<int64_t, int64_t>> poses = PosesReceived(server);
    for (size_t i = 0; i < encoded.frames.size(); ++i) {
        // The pose time travels with the frame, which lets the stream measure the latency from
        // pose to decoded picture.
        const std::vector<uint8_t> data = DataMessage(encoded.frames[i], encoded.keys[i], poses[i].first,
                                                      static_cast<int64_t>(i));
        ASSERT_TRUE(server.Send(tarn::CHANNEL_VIDEO_OUT, data));
    }
    ASSERT_TRUE(server.WaitUntil(
        [&] { return stream.Media().GetStats().framesDecoded == encoded.frames.size(); }, std::chrono::seconds(5)));
    // A report of a period with frames: their rate and latency.
    ASSERT_TRUE(server.WaitUntil(
        [&] {
            // The latest report may cover a period in which no frame was decoded and then has a
            // rate of 0, so the wait goes on until one has a positive rate.
            const auto report = LatestOnService(server, tarn::SERVICE_OP_CODE_STAT_LATENCY);
            return report && report->value("FpsR", 0.0) > 0;
        },
        std::chrono::seconds(5)));
    // Stopping first keeps a new report from arriving between the reads of the two counters
    // compared below.
    stream.Stop();
    EXPECT_GE(reports.load(), 1);
    EXPECT_EQ(stream.ReportsSent(), static_cast<uint64_t>(reports.load()));
    EXPECT_TRUE(server.WaitUntil([&] { return LatestOnService(server, tarn::SERVICE_OP_CODE_STOP).has_value(); },
                                 std::chrono::seconds(5)));
    EXPECT_EQ(stream.Media().GetStats().decodeErrors, 0u);
    EXPECT_TRUE(stream.Media().GetStats().firstFrameWasKey);
    // The lookup takes the exact pose time: the fourth pose gives its frame identifier back, and
    // one tick later gives -1. It still answers after Stop.
    EXPECT_EQ(stream.FrameOfPoseTime(poses[3].first), poses[3].second);
    EXPECT_EQ(stream.FrameOfPoseTime(poses[3].first + 1), -1);
    client.Close();
    server.Stop();
}

}  // namespace
